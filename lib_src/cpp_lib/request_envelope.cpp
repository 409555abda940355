// The request envelope: identity and request text as one compact JSON
// object, encrypted with the record's AES key. The request text travels as a
// JSON string value, never parsed.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "ZentroSpecSdk.h"
#include "message_cipher.h"
#include "spec_sdk_impl.h"

namespace Velmora {
namespace Zentro {
namespace {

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
  WriteString(&writer, request);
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
