// zentro-docgen: the generated parts of the README, the public headers and
// the Java options class, from the library's own tables and the example
// programs.
//
//   zentro-docgen print PART          prints one part (see Generated)
//   zentro-docgen check SOURCE_DIR    fails when a generated part is stale,
//                                     or when a status constant of the C++,
//                                     C or Java surface is missing,
//                                     undocumented or not in the list of
//                                     codes
//   zentro-docgen update SOURCE_DIR   rewrites the generated parts
//
// A generated part starts after the line holding "<!-- generated: NAME -->"
// and ends before the line holding "<!-- end of generated: NAME -->" (in a
// source file the markers sit in comments); everything else is prose.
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

#include "client/api_routes.h"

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
#include "common/status_codes.inc"
#undef ZT_STATUS
};

struct Option {
  const char* kind;  // TEXT, BOOL, UINT32, LEVEL or FUNCTION
  const char* name;
  const char* c_name;
  const char* java_name;  // null for a function
  const char* default_value;
  const char* doc;
  const char* function_type;  // for a function: its C++ type
  const char* c_param;        // and its C parameter
};

const Option kOptions[] = {
#define ZT_OPTION(kind, name, c_name, java_name, log_key, default_value, doc) \
  {#kind, #name, #c_name, #java_name, #default_value, doc, nullptr, nullptr},
#define ZT_OPTION_FUNCTION(name, type, c_name, c_param, log_key, doc) \
  {"FUNCTION", #name, #c_name, nullptr, "nullptr", doc, #type, c_param},
#include "common/spec_options.inc"
#undef ZT_OPTION
#undef ZT_OPTION_FUNCTION
};

bool Is(const Option& o, const char* kind) { return std::string(o.kind) == kind; }

// |text| as comment lines of at most |width| columns, each starting with
// |prefix|.
std::string Wrap(const std::string& text, const std::string& prefix, size_t width = 80) {
  std::istringstream words(text);
  std::string out, line, word;
  while (words >> word) {
    if (!line.empty() && prefix.size() + line.size() + 1 + word.size() > width) {
      out += prefix + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += prefix + line + "\n";
  return out;
}

// A declaration on one line, or broken after its "(" when it is too long.
std::string Declaration(const std::string& indent, const std::string& head,
                        const std::string& params) {
  const std::string one = indent + head + "(" + params + ");";
  if (one.size() <= 80) return one + "\n";
  return indent + head + "(\n" + indent + "    " + params + ");\n";
}

std::string DefaultText(const Option& o) {
  if (Is(o, "BOOL")) return std::string(o.default_value) == "true" ? "on" : "off";
  if (Is(o, "TEXT")) return std::string(o.default_value) == "\"\"" ? "empty" : o.default_value;
  if (Is(o, "FUNCTION")) return "none";
  return o.default_value;
}

std::string CppAccessors() {
  std::ostringstream out;
  for (const Option& o : kOptions) {
    const std::string name = o.name;
    std::string doc = std::string(o.doc) + " Default: " + DefaultText(o) + ".";
    out << "  ///@{\n" << Wrap(doc, "  /// ");
    if (Is(o, "FUNCTION")) {
      out << Declaration("  ", "SpecOptions& set_" + name,
                         std::string(o.function_type) + " function, void* context")
          << "  " << o.function_type << " " << name << "() const;\n"
          << "  void* " << name << "_context() const;\n";
    } else {
      const std::map<std::string, std::pair<std::string, std::string>> kTypes = {
          {"TEXT", {"const std::string&", "value"}},
          {"BOOL", {"bool", "on"}},
          {"UINT32", {"uint32_t", "value"}},
          {"LEVEL", {"LogLevel", "level"}}};
      const auto& t = kTypes.at(o.kind);
      out << Declaration("  ", "SpecOptions& set_" + name, t.first + " " + t.second)
          << "  " << t.first << " " << name << "() const;\n";
    }
    out << "  ///@}\n";
  }
  return out.str();
}

std::string CSetters() {
  std::ostringstream out;
  for (const Option& o : kOptions) {
    std::string doc = std::string("Sets ") + o.name + ": " + o.doc;
    std::string params = "SpecOptionsC* options, ";
    if (Is(o, "TEXT")) {
      doc += " A null text counts as empty.";
      params += "const char* text";
    } else if (Is(o, "BOOL")) {
      doc += " Non-zero turns it on.";
      params += "int on";
    } else if (Is(o, "UINT32")) {
      params += "uint32_t value";
    } else if (Is(o, "LEVEL")) {
      doc += " 'E', 'I' or 'D' (the default); any other character makes "
             "SpecApplyOptions and SpecUpdateOptionsC refuse the record.";
      params += "char level";
    } else {
      doc += " |context| is passed to each call.";
      params += std::string(o.c_param) + ", void* context";
    }
    // One column less: the first line opens with "/** ".
    std::string comment = Wrap(doc, " * ", 79);
    comment.replace(0, 3, "/** ");
    comment.insert(comment.size() - 1, " */");
    out << comment
        << Declaration("", std::string("ZENTRO_EXPORT void SpecOptionsSet") + o.c_name, params);
  }
  return out.str();
}

// `code` in a doc text, as Javadoc writes it.
std::string JavadocCode(const std::string& text) {
  return std::regex_replace(text, std::regex("`([^`]*)`"), "{@code $1}");
}

std::string JavaFields() {
  std::ostringstream out;
  for (const Option& o : kOptions) {
    if (Is(o, "FUNCTION")) continue;
    std::string doc = JavadocCode(o.doc), type, value = o.default_value;
    if (Is(o, "TEXT")) {
      doc += " Null counts as empty.";
      type = "String";
    } else if (Is(o, "BOOL")) {
      type = "boolean";
    } else if (Is(o, "UINT32")) {
      doc += " A negative value is refused.";
      type = "int";
    } else {
      doc += " 'E', 'I' or 'D' (the default).";
      type = "char";
      const std::map<std::string, std::string> kLevels = {
          {"LOG_ERR", "'E'"}, {"LOG_INFO", "'I'"}, {"LOG_DBG", "'D'"}};
      value = kLevels.at(o.default_value);
    }
    std::string comment = Wrap(doc, "   * ");
    out << "  /**\n" << comment << "   */\n"
        << "  public " << type << " " << o.java_name << " = " << value << ";\n";
  }
  return out.str();
}

std::string OptionsTable() {
  std::ostringstream out;
  out << "| Option | C++ setter<br>C setter<br>Java field | Effect | Default |\n"
         "|---|---|---|---|\n";
  for (const Option& o : kOptions) {
    out << "| `" << o.name << "` | `set_" << o.name << "`<br>`SpecOptionsSet" << o.c_name
        << "`<br>" << (o.java_name != nullptr ? "`" + std::string(o.java_name) + "`" : "(none)")
        << " | " << o.doc << " | " << DefaultText(o) << " |\n";
  }
  return out.str();
}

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
  if (name == "options-table") return OptionsTable();
  if (name == "options-cpp") return CppAccessors();
  if (name == "options-c") return CSetters();
  if (name == "options-java") return JavaFields();
  if (name == "c-status-enum") return CStatusEnum();
  return ExamplePiece(name);
}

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
std::string Regenerate(const std::string& text,
                       std::vector<std::string>* found,
                       std::vector<std::string>* stale,
                       std::vector<std::string>* problems) {
  static const std::regex kBegin("<!-- generated: ([a-z-]+) -->[^\\n]*\\n");
  std::string out;
  std::smatch m;
  std::string rest = text;
  while (std::regex_search(rest, m, kBegin)) {
    const std::string name = m[1];
    const size_t body_start = static_cast<size_t>(m.position(0) + m.length(0));
    const std::string end_marker = "<!-- end of generated: " + name + " -->";
    const size_t marker = rest.find(end_marker, body_start);
    if (marker == std::string::npos) {
      problems->push_back("no \"" + end_marker + "\"");
      break;
    }
    // The part ends where the end marker's line begins.
    const size_t body_end = rest.rfind('\n', marker) + 1;
    const std::string fresh = Generated(name);
    if (fresh.empty()) {
      problems->push_back("unknown generated part \"" + name + "\"");
    }
    found->push_back(name);
    if (body_end < body_start ||
        rest.compare(body_start, body_end - body_start, fresh) != 0) {
      stale->push_back(name);
    }
    const size_t after = marker + end_marker.size();
    out += rest.substr(0, body_start) + fresh +
           rest.substr(std::max(body_end, body_start), after - std::max(body_end, body_start));
    rest = rest.substr(after);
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
                          " is not in lib_src/cpp_lib/common/status_codes.inc");
    }
  }
}

// Each file with generated parts, and the parts it must have.
struct GeneratedFile {
  const char* path;  // under the source folder
  std::vector<std::string> parts;
};

const GeneratedFile kGeneratedFiles[] = {
    {"README.md",
     {"cpp-call", "cpp-callback", "c-call", "c-callback", "java-call", "java-callback",
      "api-names", "status-table", "options-table"}},
    {"include/ZentroSpecSdk.h", {"options-cpp"}},
    {"include/ZentroSpecSdk_C.h", {"c-status-enum", "options-c"}},
    {"bindings/java/src/com/velmora/zentro/SpecOptions.java", {"options-java"}},
};

int Check(const std::string& src, bool update) {
  std::vector<std::string> problems;
  g_source_dir = src;
  for (const GeneratedFile& file : kGeneratedFiles) {
    const std::string path = src + "/" + file.path;
    std::string text;
    if (!ReadFile(path, &text)) {
      std::cerr << "cannot read " << path << "\n";
      return 2;
    }
    std::vector<std::string> found, stale;
    const std::string fresh = Regenerate(text, &found, &stale, &problems);
    for (const std::string& part : file.parts) {
      bool present = false;
      for (const std::string& f : found) present = present || f == part;
      if (!present) problems.push_back(std::string(file.path) + " has no generated part " + part);
    }
    if (update) {
      if (fresh != text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << fresh;
        std::cout << "updated " << path << "\n";
      }
    } else {
      for (const std::string& part : stale) {
        problems.push_back(std::string(file.path) + ": the generated part " + part +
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
  // The report fields (SPEC_REPORT_*) share the prefix but are no status.
  CheckSurface("ZentroSpecSdk_C.h", c, std::regex("\\b(SPEC_(?!REPORT_)\\w+) = (-?\\d+)"),
               "",
               &Status::c, "\\*/\\s*", "", &problems);
  CheckSurface("SpecStatus.java", java,
               std::regex("public static final int (\\w+) = (-?\\d+);"), "",
               &Status::java, "\\*/\\s*public static final int ", "", &problems);

  for (const std::string& p : problems) std::cout << "FAIL: " << p << "\n";
  if (problems.empty()) std::cout << "the generated parts and the status constants are current\n";
  return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage =
      "usage: zentro-docgen print api-names|status-table|c-status-enum|\n"
      "                           options-table|options-cpp|options-c|\n"
      "                           options-java|cpp-call|cpp-callback|c-call|\n"
      "                           c-callback|java-call|java-callback\n"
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
