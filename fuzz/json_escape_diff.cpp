// The request envelope against RapidJSON's Writer: the envelope's own
// escaper writes the request text (the one large value) and must produce
// exactly the bytes the Writer produces for the same object, whatever the
// identity and request bytes (control bytes, quotes, backslashes, NULs,
// bytes above 0x7F, runs across the eight-byte steps). A difference is a
// crash. The envelope must also parse back to the request, NULs included.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "client/spec_sdk_impl.h"

namespace zt = Velmora::Zentro;

namespace {

void WriteString(rapidjson::Writer<rapidjson::StringBuffer>* writer,
                 const std::string& value) {
  writer->String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

std::string WriterEnvelope(const std::string& corpid, uint32_t agentid,
                           const std::string& ability_id,
                           const std::string& job_info,
                           const std::string& request) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("corpid");
  WriteString(&writer, corpid);
  writer.Key("agentid");
  writer.Uint(agentid);
  writer.Key("ability_id");
  WriteString(&writer, ability_id);
  writer.Key("job_info");
  WriteString(&writer, job_info);
  writer.Key("data");
  WriteString(&writer, request);
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zt::SpecEnv* env = zentro_fuzz::TestEnv();
  FuzzedDataProvider fdp(data, size);
  const std::string corpid = fdp.ConsumeRandomLengthString(24);
  const uint32_t agentid = fdp.ConsumeIntegral<uint32_t>();
  const std::string ability_id = fdp.ConsumeRandomLengthString(24);
  const std::string job_info = fdp.ConsumeRandomLengthString(24);
  const std::string request = fdp.ConsumeRemainingBytesAsString();

  const zt::SpecSDKImpl handle(env, &env->normal_slot(), corpid, agentid,
                               ability_id, job_info, "fuzz-req-id");
  const std::string envelope = handle.BuildPlainEnvelope(request);
  FUZZ_CHECK(envelope == WriterEnvelope(corpid, agentid, ability_id, job_info, request));

  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(envelope.data(), envelope.size());
  FUZZ_CHECK(!doc.HasParseError() && doc.IsObject() && doc.HasMember("data"));
  const rapidjson::Value& value = doc["data"];
  FUZZ_CHECK(value.IsString());
  FUZZ_CHECK(std::string(value.GetString(), value.GetStringLength()) == request);
  return 0;
}
