/*
 * Holds the command-line handling shared by zentro-sim's commands: the usage text, the --help and
 * --version check, and options whose values come from files. HandleInfoArgument looks at the first
 * argument alone and needs nothing parsed. ExpandFileOptions works on the option multimap a
 * command has already parsed. It rewrites --secret-file and --fields @F in place, so later code
 * reads only --secret and --fields.
 */
#include "cli_options.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace zentro_sim {

// The text holds no conversion specifiers, so it can be passed as the format string with no
// arguments.
void PrintUsage(FILE* out) {
  std::fprintf(
      out,
      "usage:\n"
      "  zentro-sim serve (--secret LINE | --secret-file F) [--port N] [--canned FILE]\n"
      "                   [--access-token T] [--fault PATH_OR_API=KIND[:ARG]]...\n"
      "                   [--until-stdin-eof] [--inspect [ADDR:]PORT [--inspect-allow-remote]]\n"
      "                   [--inspect-keep N] [--record FILE] [--quiet] [--cert-host NAME]\n"
      "                   [--ca-out FILE] [--via-proxy [--proxy-require-auth USER:PASSWORD]]\n"
      "  zentro-sim callback --url URL [--secret LINE | --secret-file F]\n"
      "                   --fields (JSON | @FILE) [--req-id ID] [--method M] [--fault F]\n"
      "                   [--ts-offset S [--expect-status Z]] [--replay]\n"
      "  zentro-sim callback --targets URL,URL,... (--secret LINE | --secret-file F)\n"
      "                   --fields (JSON | @FILE) [--count N] [--concurrency N]\n"
      "                   [--replay-share P] [--inspector URL [--inspector-token-file F]]\n"
      "  zentro-sim run [--port N] [--secret-file F] [--canned FILE]\n"
      "                   [--inspect [ADDR:]PORT [--inspect-allow-remote]] [--inspect-keep N]\n"
      "                   [--via-proxy [--proxy-require-auth USER:PASSWORD]] -- PROGRAM [ARGS...]\n"
      "  zentro-sim proxy [--port N] [--listen ADDR] [--require-auth USER:PASSWORD]\n"
      "                   [--fault none|407|403|close|stall] [--record FILE]\n"
      "  zentro-sim --help | --version\n"
      "serve writes one line per request with the verdict of every check (--quiet:\n"
      "none).\n"
      "A secret is one line \"version,signing key,AES key,program id\"; --secret-file\n"
      "reads it from the first line of F, out of sight of the process list.\n"
      "--canned FILE: a JSON object from API name (or server path) to answer; a\n"
      "string is sent as it is, any other value as its compact JSON; an API without\n"
      "an entry is answered with the request's own envelope.\n"
      "--cert-host NAME: the host name the gateway's certificate is issued for\n"
      "(default localhost); --ca-out FILE: where to write the issuing authority's\n"
      "certificate (PEM) for clients that verify the gateway.\n"
      "--inspect [ADDR:]PORT: the inspector page on 127.0.0.1:PORT; another ADDR\n"
      "needs --inspect-allow-remote, and every request then needs the access token\n"
      "printed at start. --record FILE: every entry as a JSON line (a new file, or\n"
      "the user's own with mode 0600).\n"
      "proxy: a CONNECT proxy on ADDR (default 127.0.0.1; ::1 for IPv6) that prints\n"
      "one line per tunnel: what the CONNECT asked, whether it carried\n"
      "Proxy-Authorization (never its value), the answer, and whether any tunnel\n"
      "byte looked like clear-text HTTP; --record FILE appends the same as JSON.\n"
      "--fault 407|403 refuses every CONNECT, close hangs up after it, stall never\n"
      "answers it.\n"
      "callback without a secret takes the key of the one zentro-sim run of this user\n"
      "that is going. Its fields: corpid, data, job_info, ability_id, notify_id (JSON\n"
      "strings), agentid, call_type (whole numbers 0..4294967295), is_async (true or\n"
      "false), all optional; a field of another form is reported, since the receiver\n"
      "skips it.\n"
      "serve faults: none status:N wrong-version leading-zero-version upper-version-name\n"
      "  bad-signature missing-signature upper-signature garbage-body wrong-length-body\n"
      "  empty-body drop delay:MS replay recased-timestamp ts-offset:[-]S no-timestamp\n"
      "callback faults: none wrong-version bad-signature garbage-body non-object-json\n"
      "  recased-timestamp\n"
      "callback --targets: N callbacks to the replicas of one program, P per cent of\n"
      "them exact replays sent to another replica; counts what the replies accepted\n"
      "and refused, and exits 0 when each distinct callback was accepted once. With\n"
      "--inspector URL (what serve --inspect or run --inspect printed) that simulator\n"
      "sends them with its own secret, and its inspector shows every delivery; beyond\n"
      "loopback --inspector-token-file F holds its access token.\n"
      "--via-proxy (serve, run): a CONNECT proxy in front of the gateway; run gives\n"
      "the program https_proxy (a program that turns on use_environment_proxy takes\n"
      "it) and no no_proxy; the inspector lists the tunnels.\n"
      "recased-timestamp: the signed zt-timestamp an hour old, and an unsigned\n"
      "Zt-Timestamp with the current time ahead of it.\n");
}

// Whole-argument matches only: "--Help" or "--help=x" return false and leave |*exit_code| alone.
bool HandleInfoArgument(const char* first, int* exit_code) {
  if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0 ||
      std::strcmp(first, "help") == 0) {
    PrintUsage(stdout);
    *exit_code = 0;
    return true;
  }
  if (std::strcmp(first, "--version") == 0) {
    // Printed through %s, so ZENTRO_SIM_VERSION must expand to a C string.
    std::printf("zentro-sim %s\n", ZENTRO_SIM_VERSION);
    *exit_code = 0;
    return true;
  }
  return false;
}

namespace {

// Binary mode keeps line endings and NUL bytes as they are in the file. An empty file yields an
// empty text and true; a missing or unopenable one yields false with |*text| unchanged.
bool ReadWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return !in.bad();
}

}  // namespace

bool ExpandFileOptions(std::multimap<std::string, std::string>* opts, std::string* error) {
  auto file = opts->find("--secret-file");
  if (file != opts->end()) {
    if (opts->count("--secret") != 0) {
      *error = "give --secret or --secret-file, not both";
      return false;
    }
    std::string text;
    if (!ReadWhole(file->second, &text)) {
      *error = "cannot read the secret file " + file->second;
      return false;
    }
    // Keeps the text up to the first CR or LF, so "v,k,a,p\r\n" becomes "v,k,a,p". With no line
    // break, find_first_of gives npos and the whole text stays.
    text = text.substr(0, text.find_first_of("\r\n"));
    // Erased before the emplace, so the map ends with a single --secret; the check above ensured
    // none was given beside the file.
    opts->erase(file);
    opts->emplace("--secret", text);
  }
  auto fields = opts->find("--fields");
  // Only a value starting with '@' is touched; an empty value or plain JSON stays as given.
  if (fields != opts->end() && !fields->second.empty() && fields->second[0] == '@') {
    // An escaped "@@x" loses its first '@' and stays the literal text "@x"; no file is read.
    if (fields->second.compare(0, 2, "@@") == 0) {
      fields->second.erase(0, 1);
    } else {
      std::string text;
      if (!ReadWhole(fields->second.substr(1), &text)) {
        *error = "cannot read the fields file " + fields->second.substr(1);
        return false;
      }
      // The value becomes the whole file, trailing newline included, unlike the secret file, of
      // which only the first line is kept.
      fields->second = text;
    }
  }
  return true;
}

}  // namespace zentro_sim
