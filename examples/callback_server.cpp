// A minimal web server of a program: it hands every callback to the SDK,
// answers it, and for an accepted callback calls one API under the callback's
// identity and request id.
//
//   callback_server PORT [MAX_REQUESTS]
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "ZentroSpecSdk.h"

using Velmora::Zentro::SpecCallbackSDK;
using Velmora::Zentro::SpecSDK;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [MAX_REQUESTS]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int max_requests = argc > 2 ? std::atoi(argv[2]) : 0;
  std::atomic<int> handled{0};

  httplib::Server server;
  server.Post("/callback", [&](const httplib::Request& req, httplib::Response& res) {
    // The SDK finds the protocol's header names in any letter case.
    std::map<std::string, std::string> headers;
    for (const auto& h : req.headers) headers.emplace(h.first, h.second);
    SpecCallbackSDK callback(req.method, headers, req.body);

    std::string answer = R"({"errcode":0,"errmsg":"ok"})";
    if (callback.IsOk()) {
      std::printf("callback accepted: req_id=%s corpid=%s agentid=%u call_type=%u data=%s\n",
                  callback.GetReqId().c_str(), callback.GetCorpId().c_str(),
                  callback.GetAgentId(), callback.GetCallType(),
                  callback.GetData().c_str());
      SpecSDK sdk(callback);
      std::string api_answer;
      const int32_t rc = sdk.Invoke("knowledge_base_list", R"({"offset":0})", &api_answer);
      std::printf("api call under req_id=%s -> %d %s\n", sdk.GetReqId().c_str(), rc,
                  rc == 0 ? api_answer.c_str() : "");
      answer = std::string(R"({"errcode":0,"errmsg":"ok","api_ret":)") +
               std::to_string(rc) + "}";
    } else {
      std::printf("callback rejected: req_id=%s\n", callback.GetReqId().c_str());
    }
    std::fflush(stdout);

    std::map<std::string, std::string> reply_headers;
    std::string reply_body;
    callback.BuildResponseHeaderBody(answer, &reply_headers, &reply_body);
    for (const auto& h : reply_headers) {
      // The HTTP library writes its own length and type from the content.
      if (h.first == "Content-Length" || h.first == "Content-Type") continue;
      res.set_header(h.first.c_str(), h.second);
    }
    res.set_content(reply_body, "text/plain");
    if (max_requests > 0 && ++handled >= max_requests) server.stop();
  });

  std::printf("callback_server listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  return server.listen("127.0.0.1", port) ? 0 : 1;
}
