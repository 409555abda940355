// A program for "zentro-sim run" tests, linked against the shipped library
// (the run puts the development runtime in front). It waits until the file
// GO exists, so that a test can have several runs going before any program
// reads its key; calls one API; then serves one callback on a free port and
// exits 0 when both went through. With --environment-proxy it first turns
// on use_environment_proxy, as a program in a corporate network would.
//   run_probe GO [--environment-proxy]
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "ZentroSpecSdk.h"

using Velmora::Zentro::SpecCallbackSDK;
using Velmora::Zentro::SpecSDK;

int main(int argc, char** argv) {
  const bool environment_proxy = argc == 3 && std::strcmp(argv[2], "--environment-proxy") == 0;
  if (argc != 2 && !environment_proxy) {
    std::fprintf(stderr, "usage: run_probe GO [--environment-proxy]\n");
    return 2;
  }
  if (environment_proxy) {
    Velmora::Zentro::SpecOptions options;
    options.set_use_environment_proxy(true);
    if (Velmora::Zentro::SpecUpdateOptions(options) != 0) return 6;
  }
  for (int i = 0; access(argv[1], F_OK) != 0; ++i) {
    if (i == 600) return 3;  // 60 s
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string answer;
  const int32_t rc = SpecSDK("probe-corp", 1, "probe-ability", "probe-job")
                         .Invoke("sync_msg", "{}", &answer);
  std::printf("invoke -> %d\n", rc);
  std::fflush(stdout);

  std::mutex mu;
  std::condition_variable answered_cv;
  bool answered = false;
  bool accepted = false;
  httplib::Server server;
  server.Post("/callback", [&](const httplib::Request& req, httplib::Response& res) {
    std::map<std::string, std::string> headers;
    for (const auto& h : req.headers) headers.emplace(h.first, h.second);
    SpecCallbackSDK callback(req.method, headers, req.body);
    accepted = callback.IsOk();
    std::printf("callback -> %s\n", accepted ? "accepted" : "rejected");
    std::map<std::string, std::string> reply_headers;
    std::string reply_body;
    callback.BuildResponseHeaderBody("{\"errcode\":0}", &reply_headers, &reply_body);
    for (const auto& h : reply_headers) {
      if (h.first != "Content-Length" && h.first != "Content-Type") {
        res.set_header(h.first.c_str(), h.second);
      }
    }
    res.set_content(reply_body, "text/plain");
    std::lock_guard<std::mutex> lock(mu);
    answered = true;
    answered_cv.notify_all();
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 4;
  std::thread listener([&server] { server.listen_after_bind(); });
  std::printf("listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  {
    // One callback, then the program ends (stop() lets the reply go out;
    // the loop runs, since it handed over the callback).
    std::unique_lock<std::mutex> lock(mu);
    if (!answered_cv.wait_for(lock, std::chrono::seconds(60), [&] { return answered; })) {
      std::fprintf(stderr, "run_probe: no callback within 60 s\n");
      std::_Exit(5);
    }
  }
  server.stop();
  listener.join();
  return rc == 0 && accepted ? 0 : 1;
}
