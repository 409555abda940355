// The HTTPS POST of one API call. Every call has its own client, headers and
// signer; nothing is kept between calls.
#include "ZentroSpecSdk.h"
#include "message_stamp.h"
#include "random_ids.h"
#include "spec_config.h"
#include "spec_log.h"
#include "spec_sdk_impl.h"

namespace Velmora {
namespace Zentro {
namespace {

constexpr const char* kDebugTransPathPrefix =
    "/cgi-bin/chatdata/sdk_debug_trans?access_token=";
constexpr time_t kReadTimeoutSeconds = 30;

}  // namespace

int32_t SpecSDKImpl::CommonPost(const SecretInfo& secret,
                                const std::string& api_name,
                                const std::string& path,
                                const std::string& request,
                                std::string* response) const {
  std::string body;
  if (BuildHttpRequestBody(secret, request, &body) != 0) return kSpecErrSecret;

  httplib::Headers headers;
  headers.emplace("zt-status", "0");
  headers.emplace("zt-program-id", secret.program_id);
  StampAndSign(secret, "POST", body, &headers);
  const std::string nonce = headers.find("zt-nonce")->second;
  const std::string req_id = req_id_.empty() ? GenRandomId() : req_id_;
  headers.emplace("zt-req-id", req_id);
  headers.emplace("zt-spec-sdk-version", kSdkVersionHeader);

  // The debug flag is read once, so host, path and header of one request
  // always agree even if debug mode is opened meanwhile.
  const bool debug = env_->debug_loaded();
  httplib::SSLClient client(debug ? kDebugHostName : kApiHostName, kApiPort);
  client.enable_server_certificate_verification(false);
  client.set_read_timeout(kReadTimeoutSeconds, 0);

  std::string request_path;
  if (debug) {
    request_path = kDebugTransPathPrefix + env_->debug_access_token();
    headers.emplace("zt-spec-trans-api", path);
  } else {
    request_path = path;
  }
  httplib::Result result = client.Post(request_path.c_str(), headers, body.data(),
                                       body.size(), "text/plain");

  if (!result) {
    ZT_LOG_ID(req_id, LOG_INFO,
              "TRACE invoke:debug=%d,api_name=%s,nonce=%s,error=%d", debug ? 1 : 0,
              api_name.c_str(), nonce.c_str(), static_cast<int>(result.error()));
    return kSpecErrNoResponse;
  }
  ZT_LOG_ID(req_id, LOG_INFO,
            "TRACE invoke:debug=%d,api_name=%s,nonce=%s,status=%d", debug ? 1 : 0,
            api_name.c_str(), nonce.c_str(), result->status);
  if (result->status == 200) {
    return ParseResponse(secret, result->headers, result->body, response);
  }
  if (debug) {
    for (const auto& header : result->headers) {
      ZT_LOG_ID(req_id, LOG_ERR, "RSP_HEADER %s: %s", header.first.c_str(),
                header.second.c_str());
    }
    ZT_LOG_ID(req_id, LOG_ERR, "BODY: %s", result->body.c_str());
  }
  return kSpecErrHttpStatus;
}

}  // namespace Zentro
}  // namespace Velmora
