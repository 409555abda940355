// Random identifiers: nonces, request ids and notify ids. Every draw seeds a
// fresh MT19937 from the kernel's generator (a newly opened
// std::random_device where that fails), whose bytes each thread draws in
// blocks and uses once; no state is shared between threads, nor with a
// forked child.
#ifndef ZENTRO_RANDOM_IDS_H_
#define ZENTRO_RANDOM_IDS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace Velmora {
namespace Zentro {

// The first |count| (1 or 2) outputs of std::mt19937 seeded with |seed|.
void Mt19937FirstOutputs(uint32_t seed, uint32_t* out, int count);
// out[i] = the first output of std::mt19937 seeded with seeds[i], for each
// of the |count| seeds.
void Mt19937FirstOutputOfEach(const uint32_t* seeds, uint32_t* out, size_t count);

// One random unsigned 32-bit number (the nonce of every signed message).
uint32_t GenRandomNumber();

// A 16-character request id from [0-9a-zA-Z].
std::string GenRandomId();

// The text a notify id digests: "%lld_%lld" of the random value (as signed)
// and the nanosecond clock. Split out so the format can be tested.
std::string NotifyIdSource(uint64_t random_value, int64_t nanoseconds);

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_RANDOM_IDS_H_
