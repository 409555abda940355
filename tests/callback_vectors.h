// Reads tests/data/callback_vectors.json (made by gen_callback_vectors.py, an
// implementation of the platform's callback sender in Python) and gives the
// callback tests a private environment bound to its secret line.
#ifndef ZENTRO_TESTS_CALLBACK_VECTORS_H_
#define ZENTRO_TESTS_CALLBACK_VECTORS_H_

#include <rapidjson/document.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/spec_env.h"

namespace cbvec {

using HeaderMap = std::map<std::string, std::string>;

// What an accepted callback must expose.
struct Fields {
  std::string corpid;
  uint32_t agentid = 0;
  std::string data;
  uint32_t call_type = 0;
  bool is_async = false;
  std::string job_info;
  std::string ability_id;
  std::string notify_id;
};

struct Vector {
  std::string name;
  std::string method;
  HeaderMap headers;
  std::string body;
  Fields fields;       // accepted only
  std::string req_id;  // "" when the library must generate one
  int32_t status = 0;  // rejected only
};

struct Vectors {
  std::string secret_line;
  std::vector<Vector> accepted;
  std::vector<Vector> rejected;

  const Vector& Accepted(const std::string& name) const { return Find(accepted, name); }
  const Vector& Rejected(const std::string& name) const { return Find(rejected, name); }

 private:
  static const Vector& Find(const std::vector<Vector>& list, const std::string& name) {
    for (const Vector& v : list) {
      if (v.name == name) return v;
    }
    throw std::runtime_error("no vector " + name);
  }
};

inline std::string Str(const rapidjson::Value& v) {
  return std::string(v.GetString(), v.GetStringLength());
}

inline std::vector<Vector> ReadList(const rapidjson::Value& list, bool accepted) {
  std::vector<Vector> out;
  for (const rapidjson::Value& c : list.GetArray()) {
    Vector v;
    v.name = Str(c["name"]);
    v.method = Str(c["method"]);
    for (const auto& h : c["headers"].GetObject()) v.headers[Str(h.name)] = Str(h.value);
    v.body = Str(c["body"]);
    if (accepted) {
      const rapidjson::Value& f = c["fields"];
      v.fields.corpid = Str(f["corpid"]);
      v.fields.agentid = f["agentid"].GetUint();
      v.fields.data = Str(f["data"]);
      v.fields.call_type = f["call_type"].GetUint();
      v.fields.is_async = f["is_async"].GetBool();
      v.fields.job_info = Str(f["job_info"]);
      v.fields.ability_id = Str(f["ability_id"]);
      v.fields.notify_id = Str(f["notify_id"]);
      v.req_id = Str(c["req_id"]);
    } else {
      v.status = c["status"].GetInt();
      const auto it = v.headers.find("zt-req-id");
      if (it != v.headers.end()) v.req_id = it->second;
    }
    out.push_back(std::move(v));
  }
  return out;
}

inline const Vectors& Load() {
  static const Vectors* const vectors = [] {
    const std::string path = std::string(ZENTRO_TEST_DATA_DIR) + "/callback_vectors.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream all;
    all << in.rdbuf();
    rapidjson::Document doc;
    doc.Parse(all.str().c_str());
    if (doc.HasParseError()) throw std::runtime_error("bad JSON in " + path);
    auto* v = new Vectors;
    v->secret_line = Str(doc["secret_line"]);
    v->accepted = ReadList(doc["accepted"], true);
    v->rejected = ReadList(doc["rejected"], false);
    return v;
  }();
  return *vectors;
}

// The fields of the secret line "ver,sign_key,aes_key_text,program_id".
struct Secret {
  uint32_t version;
  std::string sign_key;
  std::string aes_key_text;
  std::string program_id;
};

inline Secret ParseSecret(const std::string& line) {
  std::vector<std::string> parts;
  std::istringstream in(line);
  for (std::string p; std::getline(in, p, ',');) parts.push_back(p);
  if (parts.size() != 4) throw std::runtime_error("bad secret line");
  return Secret{static_cast<uint32_t>(std::stoul(parts[0])), parts[1], parts[2], parts[3]};
}

inline bool IsGeneratedReqId(const std::string& id) {
  if (id.size() != 16) return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A temporary folder holding a key file; removed with the object.
class TempKeyFile {
 public:
  // Writes |content| as the key file; with |create| false the file is not
  // made at all (a missing key file).
  explicit TempKeyFile(const std::string& content, bool create = true) {
    char dir[] = "/tmp/zentro_cb_XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    path_ = dir_ + "/secret_key";
    if (create) {
      std::ofstream out(path_, std::ios::binary);
      out << content;
    }
  }
  ~TempKeyFile() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  TempKeyFile(const TempKeyFile&) = delete;
  TempKeyFile& operator=(const TempKeyFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

// A private environment reading the vectors' secret line (or |content|).
class PrivateEnv {
 public:
  PrivateEnv() : PrivateEnv(Load().secret_line + "\n") {}
  explicit PrivateEnv(const std::string& content, bool create = true)
      : file_(content, create), env_(file_.path()) {}
  Velmora::Zentro::SpecEnv* get() { return &env_; }

 private:
  TempKeyFile file_;
  Velmora::Zentro::SpecEnv env_;
};

#ifdef ZENTRO_TEST_KEY_FILE
// Writes the vectors' secret line to the key file of the local library
// variant, which the public classes read on first use. Only the programs
// that take the local variant's lock may (tests/CMakeLists.txt).
inline void WriteLocalKeyFile(const std::string& line) {
  const std::string path = ZENTRO_TEST_KEY_FILE;
  const std::string dir = path.substr(0, path.rfind('/'));
  mkdir(dir.c_str(), 0755);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << line << "\n";
  if (!out) throw std::runtime_error("cannot write " + path);
}
#endif  // ZENTRO_TEST_KEY_FILE

}  // namespace cbvec

#endif  // ZENTRO_TESTS_CALLBACK_VECTORS_H_
