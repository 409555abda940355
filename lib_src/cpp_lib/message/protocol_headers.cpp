// One pass over a message's headers for the protocol's own names.
#include "message/protocol_headers.h"

#include <cstddef>

namespace Velmora {
namespace Zentro {
namespace {

// The names looked for, in the order in which a repeat is reported; the
// first four are those the signature stands on.
constexpr const char* kNames[] = {"zt-timestamp", "zt-nonce",  "zt-secret-ver",
                                  "zt-signature", "zt-req-id", "zt-program-id"};
constexpr size_t kSignatureNames = 4;
constexpr size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Whether |name| equals the lower-case |lower| ignoring ASCII case; whether
// it does byte for byte goes to |*exact|.
bool SameName(const std::string& name, const char* lower, bool* exact) {
  size_t i = 0;
  bool same_bytes = true;
  for (; i < name.size() && lower[i] != '\0'; ++i) {
    if (LowerAscii(name[i]) != lower[i]) return false;
    same_bytes = same_bytes && name[i] == lower[i];
  }
  if (i != name.size() || lower[i] != '\0') return false;
  *exact = same_bytes;
  return true;
}

bool HasProtocolPrefix(const std::string& name) {
  return name.size() >= 3 && LowerAscii(name[0]) == 'z' && LowerAscii(name[1]) == 't' &&
         name[2] == '-';
}

template <typename HeaderSet>
ProtocolHeaders Read(const HeaderSet& headers) {
  ProtocolHeaders found;
  std::string* const values[kNameCount] = {&found.timestamp, &found.nonce,
                                           &found.secret_ver, &found.signature,
                                           &found.req_id, &found.program_id};
  size_t seen[kNameCount] = {};
  bool exact_taken[kNameCount] = {};
  for (const auto& header : headers) {
    if (!HasProtocolPrefix(header.first)) continue;
    found.any_protocol_header = true;
    for (size_t k = 0; k < kNameCount; ++k) {
      bool exact = false;
      if (!SameName(header.first, kNames[k], &exact)) continue;
      // The exact lower-case spelling wins over another one; otherwise the
      // first stays.
      if (seen[k] == 0 || (exact && !exact_taken[k])) {
        *values[k] = header.second;
        exact_taken[k] = exact;
      }
      ++seen[k];
      break;
    }
  }
  for (size_t k = 0; k < kSignatureNames; ++k) {
    if (seen[k] > 1) {
      found.repeated = kNames[k];
      break;
    }
  }
  return found;
}

}  // namespace

std::map<std::string, std::string> ProtocolHeaders::SignedNamesLowerCase() const {
  return {{"zt-timestamp", timestamp}, {"zt-nonce", nonce}, {"zt-secret-ver", secret_ver}};
}

ProtocolHeaders ReadProtocolHeaders(const httplib::Headers& headers) { return Read(headers); }

ProtocolHeaders ReadProtocolHeaders(const std::map<std::string, std::string>& headers) {
  return Read(headers);
}

}  // namespace Zentro
}  // namespace Velmora
