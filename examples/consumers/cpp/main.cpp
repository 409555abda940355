// A first C++ program with the SDK: one API call, then a web server (the
// cpp-httplib library of Debian's libcpp-httplib-dev) that answers the
// platform's callbacks on http://127.0.0.1:PORT/callback. It answers one
// callback and stops, so that a script can run it to the end.
//
//   g++ -std=c++17 -o app main.cpp $(pkg-config --cflags --libs zentro-spec-sdk cpp-httplib)
//   zentro-sim run --secret-file secret.txt -- ./app 8080
//   zentro-sim callback --url http://127.0.0.1:8080/callback
//     --secret-file secret.txt --fields '{"corpid":"corp-1","data":"hello"}'
//
// Outside the sandbox the program runs under `zentro-sim run`, which plays the
// platform: an API without a canned answer answers with the request it got.
#include <cstdlib>

// [readme: cpp-call]
#include <ZentroSpecSdk.h>
#include <httplib.h>

#include <cstdio>
#include <map>
#include <string>

using Velmora::Zentro::SpecCallbackSDK;
using Velmora::Zentro::SpecSDK;
using Velmora::Zentro::SpecStatusText;

// One call: an identity (corporation id, agent id, ability id, job info),
// an API name and its JSON request.
bool CallOnce() {
  SpecSDK sdk("corp-1", 1000001, "ability-1", "job-info");
  std::string answer;
  const int32_t rc = sdk.Invoke("sync_msg", R"({"cursor":""})", &answer);
  if (rc != 0) {
    std::fprintf(stderr, "sync_msg failed: %d %s\n", rc, SpecStatusText(rc));
    return false;
  }
  std::printf("sync_msg answered: %s\n", answer.c_str());
  return true;
}
// [end]

// [readme: cpp-callback]
// One callback: verify and decode it, act on it, and reply with the library's
// body and its "zt-" headers (the server sets Content-Length and -Type).
void OnCallback(const httplib::Request& request, httplib::Response& response) {
  std::map<std::string, std::string> headers(request.headers.begin(),
                                             request.headers.end());
  SpecCallbackSDK callback(request.method, headers, request.body);
  if (callback.IsOk()) {
    std::printf("callback from %s: %s\n", callback.GetCorpId().c_str(),
                callback.GetData().c_str());
    SpecSDK as_sender(callback);  // calls made for this callback
    as_sender.Invoke("sync_msg", "{}", nullptr);
  } else {
    std::printf("callback refused: %s\n", SpecStatusText(callback.GetStatus()));
  }
  std::map<std::string, std::string> reply_headers;
  std::string reply_body;
  callback.BuildResponseHeaderBody(R"({"errcode":0})", &reply_headers, &reply_body);
  for (const auto& h : reply_headers) {
    if (h.first.compare(0, 3, "zt-") == 0) response.set_header(h.first, h.second);
  }
  response.set_content(reply_body, "text/plain");
}
// [end]

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 8080;
  if (!CallOnce()) return 1;
  httplib::Server server;
  bool answered = false;
  server.Post("/callback", [&](const httplib::Request& req, httplib::Response& res) {
    OnCallback(req, res);
    answered = true;
    server.stop();  // the reply still goes out; then listen returns
  });
  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                              : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("callback server listening on 127.0.0.1:%d\n", bound);
  std::fflush(stdout);
  server.listen_after_bind();
  return answered ? 0 : 1;
}
