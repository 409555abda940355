// A minimal web server of a program: it hands every callback to the SDK,
// answers it, and for an accepted callback calls one API under the callback's
// identity and request id.
//
//   callback_server PORT [MAX_REQUESTS] [--replay-store URL [--replay-store-fail-open]]
//
// PORT 0 takes a free port; the line "callback_server listening on
// 127.0.0.1:N" names it. With --replay-store, callbacks seen before are
// refused, and the memory of what was seen is the Redis server at URL
// (redis://[:PASSWORD@]HOST[:PORT][/DB] or unix:///PATH[?db=N]), shared with
// every other replica of the program that names the same server: run as many
// of these as you like behind one load balancer. --replay-store-fail-open
// accepts callbacks as unseen while that server does not answer, instead of
// refusing them.
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ZentroSpecSdk.h"

using Velmora::Zentro::SpecCallbackSDK;
using Velmora::Zentro::SpecSDK;

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s PORT [MAX_REQUESTS] [--replay-store URL [--replay-store-fail-open]]\n",
               program);
  return 2;
}

int main(int argc, char** argv) {
  std::vector<const char*> positional;
  const char* replay_store = nullptr;
  bool fail_open = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--replay-store") == 0 && i + 1 < argc) {
      replay_store = argv[++i];
    } else if (std::strcmp(argv[i], "--replay-store-fail-open") == 0) {
      fail_open = true;
    } else if (argv[i][0] == '-') {
      return Usage(argv[0]);
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.empty() || positional.size() > 2 || (fail_open && replay_store == nullptr)) {
    return Usage(argv[0]);
  }
  const int port = std::atoi(positional[0]);
  const int max_requests = positional.size() > 1 ? std::atoi(positional[1]) : 0;

  if (replay_store != nullptr) {
    // Replays are refused for as long as a callback passes its age check;
    // the replicas remember accepted callbacks in one Redis server.
    Velmora::Zentro::SpecOptions options;
    options.set_callback_max_age_seconds(300)
        .set_reject_replayed_callbacks(true)
        .set_replay_store(replay_store)
        .set_replay_store_fail_open(fail_open);
    const int32_t rc = Velmora::Zentro::SpecUpdateOptions(options);
    if (rc != 0) {
      std::fprintf(stderr, "%s: replay store refused: %d %s\n", argv[0], rc,
                   Velmora::Zentro::SpecStatusText(rc));
      return 2;
    }
  }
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
      std::printf("callback rejected: req_id=%s status=%d\n", callback.GetReqId().c_str(),
                  callback.GetStatus());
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

  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                              : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "%s: cannot listen on 127.0.0.1:%d\n", argv[0], port);
    return 1;
  }
  std::printf("callback_server listening on 127.0.0.1:%d\n", bound);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
