// What the library keeps of a fork(): the child has one thread, the one that
// forked, and a copy of the parent's memory, with its connections and locks.
//
//  - Connections: the child must never use a connection it inherited (both
//    processes would write with one TLS state), nor shut one down (that
//    would end the parent's). Each connection notes the fork generation it
//    was made in; one found in a later generation is dropped by closing the
//    child's descriptor alone.
//  - Locks: a lock that one of the parent's other threads held at the
//    moment of the fork stays held for ever in the child. Locks held only
//    for a few instructions are taken around the fork (the fork waits for
//    them); locks held across the program's code (the log sink's, the
//    options writer's) are made anew in the child. Each module registers
//    its own handlers with pthread_atfork when it is loaded.
#ifndef ZENTRO_FORK_SAFETY_H_
#define ZENTRO_FORK_SAFETY_H_

#include <cstdint>

namespace Velmora {
namespace Zentro {

// How many forks lie between the process that loaded the library and this
// one: 0 there, one more in each child. Thread-safe.
uint64_t ForkGeneration();

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_FORK_SAFETY_H_
