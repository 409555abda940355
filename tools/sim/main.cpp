// zentro-sim: the platform simulator as a program.
//
//   zentro-sim serve --secret LINE [--port N] [--canned FILE] [--access-token T]
//                    [--fault PATH_OR_API=KIND[:ARG]]... [--until-stdin-eof]
//                    [--inspect [ADDR:]PORT [--inspect-allow-remote]]
//                    [--inspect-keep N] [--record FILE]
//                    [--cert-host NAME] [--ca-out FILE]
//   zentro-sim callback --url URL [--secret LINE] --fields JSON
//                    [--req-id ID] [--method M] [--fault F]
//                    [--ts-offset S [--expect-status Z]] [--replay]
//   zentro-sim callback --targets URL,URL,... --secret LINE --fields JSON
//                    [--count N] [--concurrency N] [--replay-share P]
//   zentro-sim callback --targets URL,URL,... --inspector URL
//                    [--inspector-token-file F] --fields JSON [...as above]
//   zentro-sim run [--port N] [--secret-file F] [--canned FILE] -- PROGRAM ARGS...
//   zentro-sim proxy [--port N] [--listen ADDR] [--require-auth USER:PASSWORD]
//                    [--fault none|407|403|close|stall] [--record FILE]
//
// "proxy" is a CONNECT proxy: it prints "zentro-sim proxy listening on
// ADDR:N", then one line per tunnel once it ends (what the CONNECT asked,
// whether it carried Proxy-Authorization, the answer, and whether any byte
// of the tunnel looked like clear-text HTTP), until SIGINT or SIGTERM.
//
// --ts-offset shifts the callback's signed timestamp by S seconds (negative:
// older); --expect-status names the "zt-status" the receiver should answer.
// --replay sends the very same request a second time, whose reply must be
// "2" (a receiver that rejects replays).
//
// The default port of "serve" and "run" is the development runtime's
// (ZENTRO_SIM_DEFAULT_PORT); --port 0 takes any free port.
// "serve" prints "zentro-sim listening on 127.0.0.1:N" once it accepts
// connections (with --inspect, then "zentro-sim inspector on URL") and runs
// until SIGINT or SIGTERM (or, with --until-stdin-eof, until its standard
// input closes); it exits 0 after a clean stop, saying how many connections
// it accepted. Its certificate names --cert-host (default localhost) and is
// issued by a certificate authority made at start, written as PEM to
// --ca-out for clients that verify the gateway.
// "callback" prints what the reply held and exits 0 when the reply is what
// the platform expects for the request sent, 1 when it is not (also when a
// field was of a form the receiver skips), 2 on a usage error. Without a
// secret it takes the key of the one "zentro-sim run" of this user that is
// going.
// With --targets, "callback" delivers N callbacks (default 1) to the replicas
// of one program, N at a time (--concurrency, default 1), P per cent of them
// exact replays sent to another replica than the original (--replay-share,
// default 0); it prints how many the replicas' replies accepted and refused,
// in all and per replica, and exits 0 when every distinct callback was
// accepted once and every replay refused. With --inspector URL (what
// "serve --inspect" printed) the serving simulator sends them, with its own
// secret, and its inspector shows every delivery.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "callback_fields.h"
#include "connect_proxy.h"
#include "cli_options.h"
#include "inspector_setup.h"
#include "request_log.h"
#include "platform_sim.h"
#include "run_command.h"
#include "run_folders.h"

namespace {

int Usage() {
  zentro_sim::PrintUsage(stderr);
  return 2;
}

// Options as (name, value) pairs; flags without a value get "".
bool ParseOptions(int argc, char** argv, const std::vector<std::string>& flags,
                  std::multimap<std::string, std::string>* out) {
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    if (name.compare(0, 2, "--") != 0) return false;
    bool is_flag = false;
    for (const auto& f : flags) is_flag = is_flag || f == name;
    if (is_flag) {
      out->emplace(name, "");
      continue;
    }
    if (i + 1 >= argc) return false;
    out->emplace(name, argv[++i]);
  }
  return true;
}

std::string Opt(const std::multimap<std::string, std::string>& opts, const std::string& name) {
  auto it = opts.find(name);
  return it == opts.end() ? "" : it->second;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && written;
}

// SIGINT and SIGTERM, to be taken synchronously by sigwait: blocked before
// any thread starts so every thread inherits the mask. A background job of a
// script may have them ignored, which would discard them: the default action
// is restored first. A client that hangs up mid-answer must not kill the
// server, so SIGPIPE is ignored.
sigset_t BlockStopSignals() {
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return set;
}

int Serve(int argc, char** argv) {
  std::multimap<std::string, std::string> opts;
  if (!ParseOptions(argc, argv,
                    {"--until-stdin-eof", "--quiet", "--inspect-allow-remote", "--via-proxy"},
                    &opts)) {
    return Usage();
  }
  if (std::string error; !zentro_sim::ExpandFileOptions(&opts, &error)) {
    std::fprintf(stderr, "zentro-sim: %s\n", error.c_str());
    return 2;
  }
  const zentro_sim::SimSecret secret = zentro_sim::SimSecret::Parse(Opt(opts, "--secret"));
  if (!secret.Complete()) {
    std::fprintf(stderr, "zentro-sim serve: %s\n",
                 zentro_sim::SecretLineProblem(Opt(opts, "--secret")).c_str());
    return 2;
  }
  const std::string port_text = Opt(opts, "--port");
  if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) {
    return Usage();
  }
  const int port = port_text.empty() ? ZENTRO_SIM_DEFAULT_PORT : std::stoi(port_text);

  const sigset_t set = BlockStopSignals();

  // Declared first so that it outlives the gateway that reports to it.
  zentro_sim::InspectorSetup inspection;
  std::string error;
  const std::string inspect = Opt(opts, "--inspect");
  if (!inspection.Configure(opts.count("--inspect") != 0 ? &inspect : nullptr,
                            Opt(opts, "--inspect-keep"), Opt(opts, "--record"),
                            opts.count("--inspect-allow-remote") != 0, &error)) {
    std::fprintf(stderr, "zentro-sim: %s\n", error.c_str());
    return 2;
  }
  const std::string proxy_auth = Opt(opts, "--proxy-require-auth");
  if (!inspection.ConfigureProxy(opts.count("--via-proxy") != 0,
                                 opts.count("--proxy-require-auth") != 0 ? &proxy_auth : nullptr,
                                 &error)) {
    std::fprintf(stderr, "zentro-sim: %s\n", error.c_str());
    return 2;
  }
  zentro_sim::PlatformSim sim;
  sim.KeepRequests(false);  // nothing reads them here; the inspector keeps its own ring
  std::function<void(const zentro_sim::RecordedRequest&)> log_line;
  if (opts.count("--quiet") == 0) {
    log_line = [](const zentro_sim::RecordedRequest& r) {
      // One write per line, so lines of concurrent requests never mix.
      const std::string line = "zentro-sim: " + zentro_sim::RequestLogLine(r) + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    };
  }
  if (!inspection.Attach(&sim, &error, log_line)) {
    std::fprintf(stderr, "zentro-sim: %s\n", error.c_str());
    return 1;
  }
  sim.SetAccessToken(Opt(opts, "--access-token"));
  for (auto it = opts.lower_bound("--fault"); it != opts.upper_bound("--fault"); ++it) {
    const size_t eq = it->second.find('=');
    zentro_sim::Fault fault;
    if (eq == std::string::npos || !zentro_sim::ParseFault(it->second.substr(eq + 1), &fault) ||
        !sim.SetFault(it->second.substr(0, eq), fault)) {
      std::fprintf(stderr, "zentro-sim: bad --fault %s\n", it->second.c_str());
      return 2;
    }
  }
  if (opts.count("--cert-host") != 0) sim.SetCertificateHost(Opt(opts, "--cert-host"));
  if (!sim.Start(port, secret, Opt(opts, "--canned"))) {
    std::fprintf(stderr, "zentro-sim: cannot start: %s\n", sim.StartError().c_str());
    return 1;
  }
  if (opts.count("--ca-out") != 0 && !WriteFile(Opt(opts, "--ca-out"), sim.CaPem())) {
    std::fprintf(stderr, "zentro-sim: cannot write %s\n", Opt(opts, "--ca-out").c_str());
    return 1;
  }
  if (!inspection.StartProxy(&error) || !inspection.StartInspector(secret, sim.port(), &error)) {
    std::fprintf(stderr, "zentro-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("zentro-sim listening on 127.0.0.1:%d\n", sim.port());
  if (inspection.proxy() != nullptr) {
    std::printf("zentro-sim proxy on %s (in front of the gateway)\n",
                inspection.ProxyUrl(false).c_str());
  }
  if (inspection.inspecting()) {
    std::printf("zentro-sim inspector on %s\n%s", inspection.Url().c_str(),
                inspection.AccessLines().c_str());
  }
  std::fflush(stdout);

  if (opts.count("--until-stdin-eof") != 0) {
    std::thread([] {
      char buf[256];
      while (read(STDIN_FILENO, buf, sizeof(buf)) > 0) {
      }
      kill(getpid(), SIGTERM);
    }).detach();
  }
  int sig = 0;
  sigwait(&set, &sig);
  sim.Stop();
  std::printf("zentro-sim stopped (%zu connections accepted)\n", sim.AcceptedConnections());
  std::fflush(stdout);
  return 0;
}

int PrintReply(const zentro_sim::CallbackReply& r);

// --ts-offset S (a signed whole number of seconds) and --expect-status Z.
bool ParseCallbackTimestamp(const std::multimap<std::string, std::string>& opts,
                            zentro_sim::CallbackOptions* options) {
  options->expect_status = Opt(opts, "--expect-status");
  if (opts.count("--ts-offset") == 0) return true;
  const std::string text = Opt(opts, "--ts-offset");
  const std::string digits = !text.empty() && text[0] == '-' ? text.substr(1) : text;
  if (digits.empty() || digits.size() > 12 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  options->timestamp_offset_s = std::stoll(text);
  return true;
}

// Plain decimal, 1 to 9 digits.
bool ParseCount(const std::string& text, size_t* out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *out = std::stoul(text);
  return true;
}

// The first line of |path|, without its line end.
bool ReadFirstLine(const std::string& path, std::string* line) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  char buf[512];
  const bool got = std::fgets(buf, sizeof(buf), f) != nullptr;
  std::fclose(f);
  if (!got) return false;
  *line = buf;
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return true;
}

// callback --targets URL,URL,... [--count N] [--concurrency N] [--replay-share P]
//          [--inspector URL [--inspector-token-file F]]
int CallbackFanOut(const std::multimap<std::string, std::string>& opts,
                   const zentro_sim::SimSecret& secret) {
  // The counts say what replicas sharing their memory must answer; a fault
  // or a single replay of the one-target form would muddle them.
  for (const char* single : {"--url", "--replay", "--fault", "--expect-status"}) {
    if (opts.count(single) != 0) return Usage();
  }
  zentro_sim::FanOutOptions fan;
  const std::string targets = Opt(opts, "--targets");
  for (size_t start = 0; start <= targets.size();) {
    const size_t comma = std::min(targets.find(',', start), targets.size());
    if (comma == start) return Usage();
    fan.targets.push_back(targets.substr(start, comma - start));
    start = comma + 1;
  }
  if ((opts.count("--count") != 0 && !ParseCount(Opt(opts, "--count"), &fan.count)) ||
      (opts.count("--concurrency") != 0 &&
       !ParseCount(Opt(opts, "--concurrency"), &fan.concurrency)) ||
      (opts.count("--replay-share") != 0 &&
       !ParseCount(Opt(opts, "--replay-share"), &fan.replay_percent)) ||
      fan.count == 0 || fan.concurrency == 0 || fan.concurrency > 1024 ||
      fan.replay_percent > 99) {
    return Usage();
  }
  zentro_sim::CallbackOptions options;
  options.req_id = Opt(opts, "--req-id");
  if (opts.count("--method") != 0) options.method = Opt(opts, "--method");
  if (!ParseCallbackTimestamp(opts, &options)) return Usage();
  signal(SIGPIPE, SIG_IGN);
  zentro_sim::FanOutReport r;
  if (opts.count("--inspector") != 0) {
    // The serving simulator sends them, so that its inspector shows each.
    std::string token, error;
    if (opts.count("--inspector-token-file") != 0 &&
        !ReadFirstLine(Opt(opts, "--inspector-token-file"), &token)) {
      std::fprintf(stderr, "zentro-sim callback: cannot read %s\n",
                   Opt(opts, "--inspector-token-file").c_str());
      return 2;
    }
    if (!zentro_sim::FanOutThroughInspector(Opt(opts, "--inspector"), token,
                                            Opt(opts, "--fields"), options, fan, &r, &error)) {
      std::fprintf(stderr, "zentro-sim callback: %s\n", error.c_str());
      return 1;
    }
  } else {
    r = zentro_sim::FanOutCallbacks(secret, Opt(opts, "--fields"), options, fan);
  }
  std::printf("sent: %zu (%zu distinct, %zu replays to another replica)\n",
              r.distinct + r.replays, r.distinct, r.replays);
  std::printf("accepted: %zu\nrefused: %zu\nfailed: %zu\n", r.accepted, r.refused, r.failed);
  for (const auto& t : r.targets) {
    std::printf("target %s: accepted %zu, refused %zu, failed %zu\n", t.url.c_str(),
                t.accepted, t.refused, t.failed);
  }
  std::printf("result: %s%s%s\n", r.as_expected() ? "as expected" : "NOT as expected",
              r.as_expected() ? "" : ": ", r.problem.c_str());
  return r.as_expected() ? 0 : 1;
}

// A usage error of "callback": what is missing, and where to read more.
int CallbackUsage(const std::string& problem) {
  std::fprintf(stderr, "zentro-sim callback: %s\n(zentro-sim --help lists every option)\n",
               problem.c_str());
  return 2;
}

// The port of "http://HOST:PORT/...", 0 when it names none.
int UrlPort(const std::string& url) {
  const size_t start = url.find("://");
  if (start == std::string::npos) return 0;
  const std::string authority = url.substr(start + 3, url.find('/', start + 3) - start - 3);
  const size_t colon = authority.rfind(':');
  const std::string digits = colon == std::string::npos ? "" : authority.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  return std::stoi(digits);
}

// Without a secret, the key of the "zentro-sim run" of this user whose
// program the callback goes to: the one whose program listens on the URL's
// port, or else the only run that is going.
bool FindRunSecret(const std::string& url, std::multimap<std::string, std::string>* opts,
                   std::string* error) {
  if (opts->count("--secret") != 0 || opts->count("--secret-file") != 0) return true;
  std::vector<zentro_sim::LiveRun> runs = zentro_sim::LiveRuns();
  if (runs.size() > 1 && UrlPort(url) != 0) {
    std::vector<zentro_sim::LiveRun> listening;
    for (const auto& r : runs) {
      if (zentro_sim::RunProgramListensOn(r.pid, UrlPort(url))) listening.push_back(r);
    }
    if (listening.size() == 1) runs = listening;
  }
  if (runs.empty()) {
    *error = "no secret: give --secret-file F (or --secret LINE) with the secret of the "
             "program, or run the program under \"zentro-sim run\", whose key this finds "
             "by itself";
    return false;
  }
  if (runs.size() > 1) {
    *error = "no secret, and " + std::to_string(runs.size()) +
             " runs of \"zentro-sim run\" are going: give --secret-file with the key file of "
             "the run whose program gets this callback:";
    for (const auto& r : runs) {
      *error += "\n  " + r.key_file + "  (zentro-sim run, pid " + std::to_string(r.pid) + ")";
    }
    return false;
  }
  std::fprintf(stderr, "zentro-sim callback: the secret of zentro-sim run (pid %d), %s\n",
               static_cast<int>(runs[0].pid), runs[0].key_file.c_str());
  opts->emplace("--secret-file", runs[0].key_file);
  return true;
}

int Callback(int argc, char** argv) {
  std::multimap<std::string, std::string> opts;
  if (!ParseOptions(argc, argv, {"--replay"}, &opts)) return Usage();
  // With --targets the first replica stands for the program when its run's
  // secret is looked up.
  const bool fan_out = opts.count("--targets") != 0;
  if (fan_out && opts.count("--url") != 0) {
    return CallbackUsage("--url and --targets exclude each other");
  }
  const std::string url =
      fan_out ? Opt(opts, "--targets").substr(0, Opt(opts, "--targets").find(','))
              : Opt(opts, "--url");
  if (url.empty()) {
    return CallbackUsage("--url is missing: where the program's web server takes callbacks, "
                         "e.g. --url http://127.0.0.1:8080/callback");
  }
  if (opts.count("--fields") == 0) {
    return CallbackUsage("--fields is missing: the callback's JSON fields, e.g. --fields "
                         "'{\"corpid\":\"c1\",\"agentid\":1,\"data\":\"{}\"}' or --fields @FILE");
  }
  if (opts.count("--inspector") != 0) {
    if (!fan_out) return CallbackUsage("--inspector goes with --targets");
    if (opts.count("--secret") != 0 || opts.count("--secret-file") != 0) {
      return CallbackUsage("with --inspector the serving simulator sends the callbacks with "
                           "its own secret: leave out --secret and --secret-file");
    }
    if (std::string error; !zentro_sim::ExpandFileOptions(&opts, &error)) {
      return CallbackUsage(error);
    }
    return CallbackFanOut(opts, zentro_sim::SimSecret());
  }
  if (opts.count("--inspector-token-file") != 0) {
    return CallbackUsage("--inspector-token-file goes with --inspector");
  }
  if (std::string error;
      !FindRunSecret(url, &opts, &error) || !zentro_sim::ExpandFileOptions(&opts, &error)) {
    return CallbackUsage(error);
  }
  const zentro_sim::SimSecret secret = zentro_sim::SimSecret::Parse(Opt(opts, "--secret"));
  if (!secret.Complete()) {
    return CallbackUsage(zentro_sim::SecretLineProblem(Opt(opts, "--secret")));
  }
  if (fan_out) return CallbackFanOut(opts, secret);
  zentro_sim::CallbackOptions options;
  options.req_id = Opt(opts, "--req-id");
  if (opts.count("--method") != 0) options.method = Opt(opts, "--method");
  if (opts.count("--fault") != 0 &&
      !zentro_sim::ParseCallbackFault(Opt(opts, "--fault"), &options.fault)) {
    return CallbackUsage("unknown --fault " + Opt(opts, "--fault"));
  }
  if (!ParseCallbackTimestamp(opts, &options)) {
    return CallbackUsage("--ts-offset takes a whole number of seconds");
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string fields = Opt(opts, "--fields");
  // Fields the receiver cannot read make an otherwise right reply wrong: the
  // program answered without seeing them. A fault sends a broken callback
  // on purpose, whose fields nobody reads.
  std::vector<std::string> unread;
  if (options.fault == zentro_sim::CallbackFault::kNone) {
    unread = zentro_sim::CallbackFieldProblems(fields);
  }
  for (const std::string& u : unread) std::printf("field: %s\n", u.c_str());
  const zentro_sim::CallbackRequest request =
      zentro_sim::CraftCallback(secret, fields, options);
  zentro_sim::CallbackReply r = zentro_sim::SendCraftedCallback(url, secret, options, request);
  if (!unread.empty() && r.as_expected) {
    r.as_expected = false;
    r.problem = "the receiver could not read every field (see the field: lines)";
  }
  const int first = PrintReply(r);
  if (opts.count("--replay") == 0) return first;
  options.expect_status = "2";
  return PrintReply(zentro_sim::SendCraftedCallback(url, secret, options, request)) | first;
}

int PrintReply(const zentro_sim::CallbackReply& r) {
  if (r.responded) {
    std::printf("http-status: %d\nzt-status: %s\n", r.http_status, r.zt_status.c_str());
    if (r.zt_status == "0") {
      std::printf("version: %s\nsignature: %s\nbody: %s (%zu bytes)\n",
                  r.version_ok ? "ok" : "BAD", r.signature_ok ? "ok" : "BAD",
                  r.body_ok ? "ok" : "BAD", r.plain.size());
      // The simulator stands for the platform, which reads the reply.
      if (r.body_ok) std::printf("reply: %s\n", r.plain.c_str());
    } else if (r.zt_status == "1") {
      std::printf("zt-secret-ver-expected: %s\n", r.expected_version.c_str());
    }
  }
  std::printf("result: %s%s%s\n", r.as_expected ? "as expected" : "NOT as expected",
              r.as_expected ? "" : ": ", r.problem.c_str());
  return r.as_expected ? 0 : 1;
}

int Proxy(int argc, char** argv) {
  std::multimap<std::string, std::string> opts;
  if (!ParseOptions(argc, argv, {}, &opts)) return Usage();
  const std::string port_text = Opt(opts, "--port");
  if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) {
    return Usage();
  }
  zentro_sim::ProxyFault fault = zentro_sim::ProxyFault::kNone;
  if (opts.count("--fault") != 0 && !zentro_sim::ParseProxyFault(Opt(opts, "--fault"), &fault)) {
    return Usage();
  }
  const std::string address = opts.count("--listen") != 0 ? Opt(opts, "--listen") : "127.0.0.1";
  const sigset_t set = BlockStopSignals();

  zentro_sim::ConnectProxy proxy;
  if (opts.count("--require-auth") != 0) proxy.RequireAuth(Opt(opts, "--require-auth"));
  proxy.SetFault(fault);
  proxy.RecordTo(Opt(opts, "--record"));
  proxy.ReportTo(stdout);
  if (!proxy.Start(address, port_text.empty() ? 0 : std::stoi(port_text))) {
    std::fprintf(stderr, "zentro-sim proxy: cannot listen on %s:%s\n", address.c_str(),
                 port_text.empty() ? "0" : port_text.c_str());
    return 1;
  }
  std::printf("zentro-sim proxy listening on %s:%d\n", address.c_str(), proxy.port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  proxy.Stop();
  std::printf("zentro-sim proxy stopped after %llu tunnels\n",
              static_cast<unsigned long long>(proxy.TunnelCount()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (int code = 0; zentro_sim::HandleInfoArgument(argv[1], &code)) return code;
  if (std::strcmp(argv[1], "serve") == 0) return Serve(argc, argv);
  if (std::strcmp(argv[1], "callback") == 0) return Callback(argc, argv);
  if (std::strcmp(argv[1], "run") == 0) return zentro_sim::RunCommand(argc, argv);
  if (std::strcmp(argv[1], "proxy") == 0) return Proxy(argc, argv);
  return Usage();
}
