/*
 * Checks a callback's fields JSON against the table of fields the receiver decodes and turns each
 * mismatch into a sentence. The text is parsed once, and each top-level member is looked up by
 * name in kFields. A set of names already seen catches repeats. A known name whose value fails
 * Readable is described through TypeName and WantedForm.
 */
#include "callback_fields.h"

#include <rapidjson/document.h>

#include <set>

namespace zentro_sim {
namespace {

enum class Kind { kString, kUint32, kBool };

// One field the receiver reads: its JSON name, the getter quoted in problem sentences, and the
// JSON form it must have.
struct Field {
  const char* name;
  const char* getter;
  Kind kind;
};

const Field kFields[] = {
    {"corpid", "GetCorpId()", Kind::kString},
    {"agentid", "GetAgentId()", Kind::kUint32},
    {"data", "GetData()", Kind::kString},
    {"call_type", "GetCallType()", Kind::kUint32},
    {"is_async", "GetIsAsync()", Kind::kBool},
    {"job_info", "GetJobInfo()", Kind::kString},
    {"ability_id", "GetAbilityId()", Kind::kString},
    {"notify_id", "GetNotifyId()", Kind::kString},
};

// The order of tests matters: IsUint comes first, so 7 reads as a whole number, 5000000000 as
// above 4294967295, and -1 (Int64 only) as negative, while 1.5 falls through to the last line.
const char* TypeName(const rapidjson::Value& v) {
  if (v.IsObject()) return "an object";
  if (v.IsArray()) return "an array";
  if (v.IsString()) return "a string";
  if (v.IsBool()) return "true or false";
  if (v.IsNull()) return "null";
  if (v.IsUint()) return "a whole number";
  if (v.IsUint64()) return "a number above 4294967295";
  if (v.IsInt64()) return "a negative number";
  return "a number with a fraction or exponent";
}

const char* WantedForm(Kind kind) {
  switch (kind) {
    case Kind::kString: return "a JSON string";
    case Kind::kUint32: return "a whole number from 0 to 4294967295, without fraction or exponent";
    case Kind::kBool: return "true or false";
  }
  return "";
}

// A kUint32 field takes only what rapidjson flags as unsigned 32-bit, so 1.0, -1 and 4294967296
// all fail.
bool Readable(Kind kind, const rapidjson::Value& v) {
  switch (kind) {
    case Kind::kString: return v.IsString();
    case Kind::kUint32: return v.IsUint();
    case Kind::kBool: return v.IsBool();
  }
  return false;
}

std::string Quoted(const rapidjson::Value& name) {
  return "\"" + std::string(name.GetString(), name.GetStringLength()) + "\"";
}

}  // namespace

std::vector<std::string> CallbackFieldProblems(const std::string& fields_json) {
  std::vector<std::string> problems;
  rapidjson::Document doc;
  // The decoder reads the text up to its first NUL, as this does.
  doc.Parse(fields_json.c_str());
  // Text that does not parse, or parses to an array, string or number, gives this one problem and
  // no per-field ones.
  if (doc.HasParseError() || !doc.IsObject()) {
    problems.push_back("the fields are not a JSON object: the receiver rejects the callback "
                       "as a whole (-10009)");
    return problems;
  }
  std::string known;
  for (const Field& f : kFields) known += std::string(known.empty() ? "" : ", ") + f.name;
  std::set<std::string> seen;
  for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m) {
    const std::string name(m->name.GetString(), m->name.GetStringLength());
    const Field* field = nullptr;
    for (const Field& f : kFields) {
      if (name == f.name) field = &f;
    }
    if (field == nullptr) {
      problems.push_back(Quoted(m->name) + " is no callback field; the receiver ignores it (" +
                         "the fields: " + known + ")");
      continue;
    }
    // Only known names reach this check; a second occurrence is reported without checking its
    // type, since only the first is read.
    if (!seen.insert(name).second) {
      problems.push_back(Quoted(m->name) + " appears more than once; the receiver takes the first");
      continue;
    }
    if (!Readable(field->kind, m->value)) {
      problems.push_back(Quoted(m->name) + " is " + TypeName(m->value) +
                         "; the receiver skips it and " + field->getter +
                         " does not hold it: it must be " + WantedForm(field->kind) +
                         (field->kind == Kind::kString && (m->value.IsObject() || m->value.IsArray())
                              ? " (structured data goes in as JSON text inside the string)"
                              : ""));
    }
  }
  return problems;
}

}  // namespace zentro_sim
