// zentro-docgen: the README's generated parts, from the library's own tables
// and the example programs.
//
//   zentro-docgen print api-names|status-table|c-status-enum
//   zentro-docgen check SOURCE_DIR    fails when README.md or the status enum
//                                     of ZentroSpecSdk_C.h is stale, or when a
//                                     status constant of the C++, C or Java
//                                     surface is missing, undocumented or
//                                     not in the list of codes
//   zentro-docgen update SOURCE_DIR   rewrites the generated parts of both
//
// A generated part sits between "<!-- generated: NAME -->" and
// "<!-- end of generated: NAME -->" (in the C header "/* generated: NAME */"
// and "/* end of generated: NAME */"); everything else is written by hand.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api_routes.h"

namespace {

struct Status {
  int32_t code;
  const char* cpp;
  const char* c;
  const char* java;
  const char* text;
  const char* meaning;
  const char* action;
};

const Status kStatuses[] = {
#define ZT_STATUS(code, cpp, c, java, text, meaning, action) \
  {code, #cpp, #c, #java, text, meaning, action},
#include "status_codes.inc"
#undef ZT_STATUS
};

std::string ApiNames() {
  size_t count = 0;
  const Velmora::Zentro::ApiRoute* routes = Velmora::Zentro::ApiRoutes(&count);
  std::ostringstream out;
  out << "| API name | Server path |\n|---|---|\n";
  for (size_t i = 0; i < count; ++i) {
    out << "| `" << routes[i].api_name << "` | `" << routes[i].path << "` |\n";
  }
  return out.str();
}

std::string StatusTable() {
  std::ostringstream out;
  out << "| Code | C++ / C / Java constant | SpecStatusText | Meaning | What the "
         "caller should do |\n|---|---|---|---|---|\n";
  for (const Status& s : kStatuses) {
    out << "| " << s.code << " | `" << s.cpp << "`<br>`" << s.c
        << "`<br>`SpecStatus." << s.java << "` | " << s.text << " | "
        << s.meaning << " | " << s.action << " |\n";
  }
  return out.str();
}

// |text| as the lines of a C comment block of at most 80 columns, each
// starting with |first| on the first line and |rest| on the others.
std::string WrapComment(const std::string& text, const std::string& first,
                        const std::string& rest) {
  std::istringstream words(text);
  std::string out, line = first, word;
  bool empty = true;
  while (words >> word) {
    if (!empty && line.size() + 1 + word.size() > 76) {
      out += line + "\n";
      line = rest;
      empty = true;
    }
    line += (empty ? "" : " ") + word;
    empty = false;
  }
  return out + line + " */\n";
}

// The entries of the C header's enum SpecStatusC: each constant after a
// comment that gives its short text and its meaning, as the README does.
std::string CStatusEnum() {
  std::ostringstream out;
  bool java_started = false;
  out << "  /* Codes of the library. */\n";
  const size_t count = sizeof(kStatuses) / sizeof(kStatuses[0]);
  for (size_t i = 0; i < count; ++i) {
    const Status& s = kStatuses[i];
    if (s.code <= -900000 && !java_started) {
      out << "  /* Codes of the Java classes. */\n";
      java_started = true;
    }
    out << WrapComment(std::string("\"") + s.text + "\": " + s.meaning, "  /** ", "   * ");
    out << "  " << s.c << " = " << s.code << (i + 1 < count ? "," : "") << "\n";
  }
  return out.str();
}

// The source folder, for the parts taken from the example programs.
std::string g_source_dir = ".";

bool ReadFile(const std::string& path, std::string* text);

// The README's first steps show pieces of the example programs, so that what
// a reader copies is what the tests build and run. A piece is the lines
// between "[readme: NAME]" and "[end]" in its program, less their common
// indentation, as a fenced code block.
std::string ExamplePiece(const std::string& name) {
  struct Example {
    const char* prefix;
    const char* file;
    const char* fence;
  };
  static const Example kExamples[] = {
      {"cpp-", "examples/consumers/cpp/main.cpp", "cpp"},
      {"c-", "examples/consumers/c/consumer.c", "c"},
      {"java-", "examples/consumers/java/Consumer.java", "java"},
  };
  for (const Example& e : kExamples) {
    if (name.rfind(e.prefix, 0) != 0) continue;
    std::string text;
    if (!ReadFile(g_source_dir + "/" + e.file, &text)) return "";
    std::istringstream lines(text);
    std::vector<std::string> piece;
    bool inside = false;
    size_t indent = std::string::npos;
    for (std::string line; std::getline(lines, line);) {
      if (!inside) {
        inside = line.find("[readme: " + name + "]") != std::string::npos;
        continue;
      }
      if (line.find("[end]") != std::string::npos) {
        std::string out = std::string("```") + e.fence + "\n";
        for (const std::string& l : piece) {
          out += (l.size() > indent ? l.substr(indent) : std::string()) + "\n";
        }
        return out + "```\n";
      }
      const size_t first = line.find_first_not_of(' ');
      if (first != std::string::npos) indent = std::min(indent, first);
      piece.push_back(line);
    }
  }
  return "";
}

std::string Generated(const std::string& name) {
  if (name == "api-names") return ApiNames();
  if (name == "status-table") return StatusTable();
  if (name == "c-status-enum") return CStatusEnum();
  return ExamplePiece(name);
}

// How a file marks its generated parts: README.md in HTML comments, the C
// header in C comments. |open| and |close| surround the part's name.
struct Markers {
  const char* open;
  const char* close;
};
const Markers kMarkdown = {"<!-- ", " -->"};
const Markers kC = {"/* ", " */"};

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

// Replaces every generated part of |text|; names the parts it found, and the
// stale ones.
std::string Regenerate(const std::string& text, const Markers& markers,
                       std::vector<std::string>* found,
                       std::vector<std::string>* stale,
                       std::vector<std::string>* problems) {
  const auto quoted = [](const std::string& t) {
    return std::regex_replace(t, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  };
  const std::regex begin(quoted(markers.open) + "generated: ([a-z-]+)" +
                         quoted(markers.close) + "\n");
  std::string out;
  std::smatch m;
  std::string rest = text;
  while (std::regex_search(rest, m, begin)) {
    const std::string name = m[1];
    const size_t body_start = static_cast<size_t>(m.position(0) + m.length(0));
    const std::string end_marker =
        std::string(markers.open) + "end of generated: " + name + markers.close;
    const size_t body_end = rest.find(end_marker, body_start);
    if (body_end == std::string::npos) {
      problems->push_back("no \"" + end_marker + "\"");
      break;
    }
    const std::string fresh = Generated(name);
    if (fresh.empty()) {
      problems->push_back("unknown generated part \"" + name + "\"");
    }
    found->push_back(name);
    if (rest.compare(body_start, body_end - body_start, fresh) != 0) {
      stale->push_back(name);
    }
    out += rest.substr(0, body_start) + fresh + end_marker;
    rest = rest.substr(body_end + end_marker.size());
  }
  return out + rest;
}

// Every constant defined in |text| by |pattern| (name, value).
std::map<std::string, int32_t> Constants(const std::string& text,
                                         const std::regex& pattern) {
  std::map<std::string, int32_t> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    found[(*it)[1]] = static_cast<int32_t>(std::stol((*it)[2]));
  }
  return found;
}

// One surface's constants against the list: each listed code has its
// constant with its value and a doc comment, and nothing else is there.
void CheckSurface(const std::string& what, const std::string& text,
                  const std::regex& all, const std::string& prefix,
                  const char* Status::*name, const std::string& doc_before,
                  const std::string& doc_after,
                  std::vector<std::string>* problems) {
  std::map<std::string, int32_t> defined = Constants(text, all);
  std::set<std::string> listed;
  for (const Status& s : kStatuses) {
    const std::string n = prefix + (s.*name);
    listed.insert(n);
    auto it = defined.find(n);
    if (it == defined.end()) {
      problems->push_back(what + ": no constant " + n + " for " + std::to_string(s.code));
      continue;
    }
    if (it->second != s.code) {
      problems->push_back(what + ": " + n + " is " + std::to_string(it->second) +
                          ", the list says " + std::to_string(s.code));
    }
    const std::regex documented(doc_before + "\\b" + n + " = " +
                                std::to_string(s.code) + "[,;]?" + doc_after);
    if (!std::regex_search(text, documented)) {
      problems->push_back(what + ": " + n + " has no documentation comment");
    }
  }
  for (const auto& d : defined) {
    if (listed.count(d.first) == 0) {
      problems->push_back(what + ": " + d.first + " = " + std::to_string(d.second) +
                          " is not in lib_src/cpp_lib/status_codes.inc");
    }
  }
}

int Check(const std::string& src, bool update) {
  std::vector<std::string> problems;
  // Each file with generated parts, and the parts it must have.
  struct Target {
    const char* file;
    Markers markers;
    std::vector<const char*> parts;
  };
  g_source_dir = src;
  const Target targets[] = {
      {"README.md", kMarkdown,
       {"cpp-call", "cpp-callback", "c-call", "c-callback", "java-call", "java-callback",
        "api-names", "status-table"}},
      {"include/ZentroSpecSdk_C.h", kC, {"c-status-enum"}},
  };
  for (const Target& t : targets) {
    const std::string path = src + "/" + t.file;
    std::string text;
    if (!ReadFile(path, &text)) {
      std::cerr << "cannot read " << path << "\n";
      return 2;
    }
    std::vector<std::string> found, stale;
    const std::string fresh = Regenerate(text, t.markers, &found, &stale, &problems);
    for (const char* part : t.parts) {
      bool present = false;
      for (const std::string& f : found) present = present || f == part;
      if (!present) problems.push_back(std::string(t.file) + " has no generated part " + part);
    }
    if (update) {
      if (fresh != text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << fresh;
        std::cout << "updated " << path << "\n";
      }
    } else {
      for (const std::string& s : stale) {
        problems.push_back(std::string(t.file) + ": the generated part " + s +
                           " is stale; run the target update_readme");
      }
    }
  }

  std::string cpp, c, java;
  if (!ReadFile(src + "/include/ZentroSpecSdk.h", &cpp) ||
      !ReadFile(src + "/include/ZentroSpecSdk_C.h", &c) ||
      !ReadFile(src + "/bindings/java/src/com/velmora/zentro/SpecStatus.java", &java)) {
    std::cerr << "cannot read the headers or SpecStatus.java under " << src << "\n";
    return 2;
  }
  CheckSurface("ZentroSpecSdk.h", cpp, std::regex("\\b(kSpec\\w+) = (-?\\d+)"), "",
               &Status::cpp, "", ",?\\s*///<", &problems);
  CheckSurface("ZentroSpecSdk_C.h", c, std::regex("\\b(SPEC_\\w+) = (-?\\d+)"), "",
               &Status::c, "\\*/\\s*", "", &problems);
  CheckSurface("SpecStatus.java", java,
               std::regex("public static final int (\\w+) = (-?\\d+);"), "",
               &Status::java, "\\*/\\s*public static final int ", "", &problems);

  for (const std::string& p : problems) std::cout << "FAIL: " << p << "\n";
  if (problems.empty()) {
    std::cout << "README.md, the C header's status enum and the status constants are current\n";
  }
  return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage =
      "usage: zentro-docgen print api-names|status-table|c-status-enum\n"
      "       zentro-docgen check|update SOURCE_DIR\n";
  if (argc == 3 && std::string(argv[1]) == "print") {
    const std::string text = Generated(argv[2]);
    if (text.empty()) {
      std::cerr << usage;
      return 2;
    }
    std::cout << text;
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "check") return Check(argv[2], false);
  if (argc == 3 && std::string(argv[1]) == "update") return Check(argv[2], true);
  std::cerr << usage;
  return 2;
}
