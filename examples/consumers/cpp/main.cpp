// Both roads of the SDK through its C++ interface: calls one server API, then
// serves one callback of the platform on 127.0.0.1 and calls one more API
// under the callback's identity. Against the simulator
//   zentro-sim run -- ./cpp_consumer
//   zentro-sim callback --url http://127.0.0.1:PORT/callback ...
// an API without a canned answer answers with the request envelope the
// gateway received, so each request's marker must come back.
#include <ZentroSpecSdk.h>

#include <cstdio>
#include <map>
#include <string>

#include "../common/one_request.h"

// The C interface (for the header array of the small HTTP reader) has a
// function named SpecCallbackSDK too, so the class is named in full.
using Velmora::Zentro::SpecSDK;

namespace {

bool CallApi(SpecSDK& sdk, const std::string& marker) {
  std::string answer;
  const int32_t rc = sdk.Invoke("sync_msg", "{\"cursor\":\"" + marker + "\"}", &answer);
  std::printf("sync_msg -> %d\n%s\n", rc, answer.c_str());
  return rc == 0 && answer.find(marker) != std::string::npos;
}

// Receives one callback, answers it and calls an API as its sender. The
// small HTTP reader hands over the headers as a C header array.
bool ServeCallback() {
  int port = 0;
  const int listener = OneRequestListen(0, &port);
  if (listener < 0) return false;
  std::printf("callback server listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  OneRequest request;
  bool ok = false;
  if (OneRequestRead(listener, &request) == 0) {
    std::map<std::string, std::string> headers;
    for (int32_t i = 0; i < SpecHeaderArrayCount(request.headers); ++i) {
      headers[SpecHeaderArrayKey(request.headers, i)] = SpecHeaderArrayValue(request.headers, i);
    }
    Velmora::Zentro::SpecCallbackSDK callback(request.method, headers, request.body);
    if (callback.IsOk()) {
      std::printf("callback from %s: %s\n", callback.GetCorpId().c_str(),
                  callback.GetData().c_str());
      SpecSDK sdk(callback);
      ok = CallApi(sdk, "cpp-consumer-callback");
    }
    std::map<std::string, std::string> reply_headers;
    std::string reply_body;
    callback.BuildResponseHeaderBody("{\"errcode\":0}", &reply_headers, &reply_body);
    SpecHeaderArray* reply = SpecHeaderArrayNew(static_cast<int32_t>(reply_headers.size()));
    int32_t i = 0;
    for (const auto& h : reply_headers) SpecHeaderArraySet(reply, i++, h.first.c_str(), h.second.c_str());
    OneRequestReply(&request, reply, reply_body.c_str());
    SpecHeaderArrayFree(reply);
  }
  OneRequestFree(&request);
  close(listener);
  return ok;
}

}  // namespace

int main() {
  bool ok = false;
  {
    SpecSDK sdk("consumer-corp", 1000001, "consumer-ability", "consumer-job");
    ok = CallApi(sdk, "cpp-consumer");
  }
  ok = ok && ServeCallback();
  if (!ok) {
    std::fprintf(stderr, "cpp_consumer: unexpected result\n");
    return 1;
  }
  return 0;
}
