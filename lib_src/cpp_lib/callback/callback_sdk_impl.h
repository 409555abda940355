// The callback object's implementation: verification, decryption and
// decoding of one callback request, and the reply.
#ifndef ZENTRO_CALLBACK_SDK_IMPL_H_
#define ZENTRO_CALLBACK_SDK_IMPL_H_

#include <cstdint>
#include <map>
#include <string>

#include "ZentroSpecSdk.h"
#include "message/protocol_headers.h"
#include "common/spec_env.h"
#include "common/spec_options.h"

namespace Velmora {
namespace Zentro {

class SpecCallbackSDKImpl {
 public:
  SpecCallbackSDKImpl(SpecEnv* env, const std::string& method,
                      const std::map<std::string, std::string>& headers,
                      const std::string& body);

  int32_t status() const { return status_; }
  bool IsOk() const { return status_ == 0; }
  const std::string& GetCorpId() const { return corpid_; }
  uint32_t GetAgentId() const { return agentid_; }
  uint32_t GetCallType() const { return call_type_; }
  const std::string& GetData() const { return data_; }
  bool GetIsAsync() const { return is_async_; }
  const std::string& GetJobInfo() const { return job_info_; }
  const std::string& GetAbilityId() const { return ability_id_; }
  const std::string& GetNotifyId() const { return notify_id_; }
  const std::string& GetReqId() const { return req_id_; }

  int BuildResponseHeaderBody(const std::string& response,
                              std::map<std::string, std::string>* headers,
                              std::string* body) const;

 private:
  int32_t _DecodeRequest(const OptionValues& options, const ProtocolHeaders& found,
                         const std::string& body);

  const std::string method_;
  // The record is snapshotted once: the whole exchange (request check and
  // reply) uses the same secrets, kept alive as long as this object.
  const SecretSnapshot secret_info_;
  int32_t status_ = 0;
  std::string corpid_;
  uint32_t agentid_ = 0;
  std::string data_;
  uint32_t call_type_ = 0;
  bool is_async_ = false;
  std::string job_info_;
  std::string ability_id_;
  std::string notify_id_;
  std::string req_id_;
};

}  // namespace Zentro
}  // namespace Velmora

#endif  // ZENTRO_CALLBACK_SDK_IMPL_H_
