// The request envelope: identity and request text as one compact JSON
// object, encrypted with the record's AES key. The request text travels as a
// JSON string value, never parsed.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <cstring>

#include "ZentroSpecSdk.h"
#include "message/message_cipher.h"
#include "client/spec_sdk_impl.h"

namespace Velmora {
namespace Zentro {
namespace {

// Escape of each byte inside a JSON string, as RapidJSON's Writer writes it:
// 0 for a byte copied as is, 'u' for the six-character \u00XX form (upper-case
// hex), else the letter after the backslash.
constexpr char EscapeOf(unsigned c) {
  return c == '"'    ? '"'
         : c == '\\' ? '\\'
         : c == 0x08 ? 'b'
         : c == 0x09 ? 't'
         : c == 0x0A ? 'n'
         : c == 0x0C ? 'f'
         : c == 0x0D ? 'r'
         : c < 0x20  ? 'u'
                     : 0;
}

struct EscapeTable {
  char of[256];
};

constexpr EscapeTable MakeEscapeTable() {
  EscapeTable t{};
  for (unsigned c = 0; c < 256; ++c) t.of[c] = EscapeOf(c);
  return t;
}

constexpr EscapeTable kEscape = MakeEscapeTable();

// True when one of the eight bytes of |w| needs an escape: a control byte,
// a quotation mark or a backslash.
inline bool WordNeedsEscape(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  const uint64_t q = w ^ (kOnes * '"');
  const uint64_t b = w ^ (kOnes * '\\');
  const uint64_t quote = (q - kOnes) & ~q & kHighs;
  const uint64_t backslash = (b - kOnes) & ~b & kHighs;
  return (below_space | quote | backslash) != 0;
}

void Append(rapidjson::StringBuffer* out, const char* bytes, size_t n) {
  if (n != 0) std::memcpy(out->Push(n), bytes, n);
}

// Appends the JSON string literal of |value|, quotes included, escaped exactly
// as RapidJSON's Writer does. The request text can be large and is mostly
// plain bytes, so runs without escapes are found eight bytes at a time and
// copied whole; the Writer's own loop handles one byte per step.
void AppendJsonStringLiteral(const std::string& value, rapidjson::StringBuffer* out) {
  out->Reserve(value.size() + value.size() / 8 + 2);
  Append(out, "\"", 1);
  const char* p = value.data();
  const char* const end = p + value.size();
  while (p < end) {
    const char* run = p;
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (WordNeedsEscape(w)) break;
      p += 8;
    }
    while (p < end && kEscape.of[static_cast<unsigned char>(*p)] == 0) ++p;
    Append(out, run, static_cast<size_t>(p - run));
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p++);
    const char e = kEscape.of[c];
    if (e == 'u') {
      static const char kHex[] = "0123456789ABCDEF";
      const char seq[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      Append(out, seq, 6);
    } else {
      const char seq[2] = {'\\', e};
      Append(out, seq, 2);
    }
  }
  Append(out, "\"", 1);
}

void WriteString(rapidjson::Writer<rapidjson::StringBuffer>* writer,
                 const std::string& value) {
  // By length, so a NUL inside the value is escaped instead of ending it.
  writer->String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

}  // namespace

std::string SpecSDKImpl::BuildPlainEnvelope(const std::string& request) const {
  rapidjson::StringBuffer buffer;
  // Room for the escaped request and the identity, in one allocation.
  buffer.Reserve(request.size() + request.size() / 8 + corpid_.size() +
                 ability_id_.size() + job_info_.size() + 96);
  // The Writer escapes the identity; the request text, the one large value,
  // takes the run-copying escaper below.
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("corpid");
  WriteString(&writer, corpid_);
  writer.Key("agentid");
  writer.Uint(agentid_);
  writer.Key("ability_id");
  WriteString(&writer, ability_id_);
  writer.Key("job_info");
  WriteString(&writer, job_info_);
  writer.Key("data");
  // An empty raw value lets the Writer place its separator and count the
  // member; the literal itself goes straight into the buffer after it.
  writer.RawValue("", 0, rapidjson::kStringType);
  AppendJsonStringLiteral(request, &buffer);
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

int32_t SpecSDKImpl::BuildHttpRequestBody(const SecretInfo& secret,
                                          const std::string& request,
                                          std::string* body) const {
  // RapidJSON counts string lengths in 32 bits.
  if (request.size() > 0x7fffffffu) return kSpecErrSecret;
  const std::string plain = BuildPlainEnvelope(request);
  if (_PackMsg(secret.GetDecodedAeskey(), plain, body) != 0) {
    return kSpecErrSecret;
  }
  return 0;
}

}  // namespace Zentro
}  // namespace Velmora
