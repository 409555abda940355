// One replica of a program's callback server, for the replica tests: it
// answers callbacks like the example server (without calling an API back),
// with replay rejection on and the replay memory at STORE_URL ("" for this
// process's memory), set through the library's internal configuration.
//
//   replica_server KEY_FILE STORE_URL [fail-open]
//
// Prints "replica listening on 127.0.0.1:PORT" (a port the system picks) and
// serves until it is killed.
#include <httplib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "ZentroSpecSdk.h"
#include "callback/callback_sdk_impl.h"
#include "callback/replay_store.h"
#include "common/spec_env.h"

namespace zt = Velmora::Zentro;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s KEY_FILE STORE_URL [fail-open]\n", argv[0]);
    return 2;
  }
  zt::SpecEnv env(argv[1]);
  zt::SpecOptions options;
  options.set_callback_max_age_seconds(300).set_reject_replayed_callbacks(true);
  // The outage lines are what the tests read; a trace line per callback
  // would only slow the replica down.
  options.set_log_min_level(zt::LOG_ERR);
  if (zt::SpecSetOptions(options) != 0) return 1;
  zt::ReplayStoreConfig store;
  store.url = argv[2];
  store.fail_open = argc > 3 && std::strcmp(argv[3], "fail-open") == 0;
  const char* reason = nullptr;
  if (zt::UseReplayStore(store, &reason) != 0) {
    std::fprintf(stderr, "replica: store refused: %s\n", reason);
    return 1;
  }

  httplib::Server server;
  server.set_tcp_nodelay(true);
  server.Post("/callback", [&](const httplib::Request& req, httplib::Response& res) {
    std::map<std::string, std::string> headers;
    for (const auto& h : req.headers) headers.emplace(h.first, h.second);
    zt::SpecCallbackSDKImpl callback(&env, req.method, headers, req.body);
    std::map<std::string, std::string> reply_headers;
    std::string reply_body;
    callback.BuildResponseHeaderBody(R"({"errcode":0})", &reply_headers, &reply_body);
    for (const auto& h : reply_headers) {
      if (h.first == "Content-Length" || h.first == "Content-Type") continue;
      res.set_header(h.first.c_str(), h.second);
    }
    res.set_content(reply_body, "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::printf("replica listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
