// Wire-format primitives of the simulator: secrets, Base64, MD5, the signing
// rule, the message cipher, the route table and request crafting. Written
// directly over OpenSSL and RapidJSON on purpose (see platform_sim.h).
#include "platform_sim.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sim_internal.h"

namespace zentro_sim {

// Prefix of the debug path: CraftApiRequest appends the token straight after "access_token=", so
// the token must already be fit for a query string.
const char kDebugTransPrefix[] = "/cgi-bin/chatdata/sdk_debug_trans?access_token=";

// Exact, case-sensitive name match; the first header with that name wins, and "" comes back both
// when it is absent and when its value is empty.
std::string FindHeader(const HeaderList& headers, const std::string& name) {
  for (const auto& h : headers) {
    if (h.first == name) return h.second;
  }
  return "";
}

// ---------------------------------------------------------------------------
// Secrets

SimSecret SimSecret::Parse(const std::string& line) {
  // Splits on commas but drops empty pieces, so "1,,a,b,c" yields four fields and two commas in a
  // row never make an empty field; fields after the fourth are ignored.
  std::vector<std::string> fields;
  size_t start = 0;
  // The <= bound lets the last piece after the final comma be taken; a trailing comma ends the
  // loop with start at size()+1.
  while (start <= line.size()) {
    size_t comma = line.find(',', start);
    if (comma == std::string::npos) comma = line.size();
    if (comma > start) fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  SimSecret s;
  // Any failure returns a default SimSecret whose version stays 0, which Complete() and
  // SecretLineProblem() rely on.
  if (fields.size() < 4) return s;
  const std::string& ver = fields[0];
  // At most ten decimal digits keeps strtoull far from overflow; the range check below then limits
  // the value to what fits in uint32_t.
  if (ver.empty() || ver.size() > 10 ||
      ver.find_first_not_of("0123456789") != std::string::npos) {
    return s;
  }
  unsigned long long v = std::strtoull(ver.c_str(), nullptr, 10);
  if (v == 0 || v > 0xffffffffULL) return s;
  std::string program_id = fields[3];
  // Only the program id, the last field used, loses trailing whitespace, such as the newline of a
  // line read from a file.
  while (!program_id.empty() && std::strchr(" \t\n\v\f\r", program_id.back()) != nullptr) {
    program_id.pop_back();
  }
  s.version = static_cast<uint32_t>(v);
  s.sign_key = fields[1];
  s.aes_key_b64_43 = fields[2];
  s.program_id = program_id;
  return s;
}

bool SimSecret::Complete() const {
  // The 43 characters plus the "=" that AesKey() adds make 44, which decode to 33 bytes minus one
  // padding byte: exactly 32.
  return version != 0 && !sign_key.empty() && !program_id.empty() &&
         aes_key_b64_43.size() == 43 && AesKey().size() == 32;
}

// Returns "" for a usable line, otherwise one sentence naming the first problem found; fields are
// counted with the same empty-piece rule as Parse.
std::string SecretLineProblem(const std::string& line) {
  const SimSecret s = SimSecret::Parse(line);
  if (s.Complete()) return "";
  const char kForm[] = "\"version,signing key,AES key,program id\"";
  size_t fields = 0;
  for (size_t start = 0; start <= line.size();) {
    size_t comma = line.find(',', start);
    if (comma == std::string::npos) comma = line.size();
    if (comma > start) ++fields;
    start = comma + 1;
  }
  if (line.find_first_not_of(" \t\r\n") == std::string::npos) {
    return std::string("the secret line is empty; it must be ") + kForm;
  }
  if (fields < 4) {
    return "the secret line has " + std::to_string(fields) + " of its 4 fields " + kForm;
  }
  // Version 0 here also covers non-digits and values above 32 bits, since Parse leaves version 0
  // for all of them.
  if (s.version == 0) {
    return "the version (first field) must be a whole number from 1 to 4294967295";
  }
  // An empty signing key cannot reach this point: with four or more fields, Parse only keeps
  // non-empty pieces.
  if (s.program_id.empty()) return "the program id (fourth field) is empty";
  const std::string& aes = s.aes_key_b64_43;
  std::string raw;
  // Catches the common case of a key pasted with its padding: 44 characters that decode cleanly to
  // 32 bytes.
  if (aes.size() == 44 && aes.back() == '=' && Base64Decode(aes, &raw) && raw.size() == 32) {
    return "the AES key (third field) has 44 characters and ends in \"=\": write it as the 43 "
           "Base64 characters of its 32 bytes without the padding \"=\" (drop the last "
           "character)";
  }
  // Reached when only the AES key is left to blame, including a 43-character key with a character
  // outside Base64.
  return "the AES key (third field) has " + std::to_string(aes.size()) +
         " characters; it must be the 43 Base64 characters of a 32-byte key, without the "
         "padding \"=\" (as from: openssl rand -base64 32 | tr -d =)";
}

std::string SimSecret::AesKey() const {
  std::string raw;
  // The stored form omits the single "=" that 32 bytes need; adding it back makes the text a
  // multiple of 4 for Base64Decode. Returns "" when the key does not decode.
  if (!Base64Decode(aes_key_b64_43 + "=", &raw)) return "";
  return raw;
}

std::string SimSecret::Line() const {
  return std::to_string(version) + "," + sign_key + "," + aes_key_b64_43 + "," +
         program_id + "\n";
}

std::string SimSecret::DebugToken() const {
  // Line() ends in "\n"; the token is the Base64 of the comma-separated line without it.
  std::string line = Line();
  line.pop_back();
  return Base64Encode(line);
}

// ---------------------------------------------------------------------------
// Primitives

std::string ToHex(const unsigned char* data, size_t len, bool upper) {
  // High nibble first, two characters per byte, so a 16-byte MD5 gives 32 characters.
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0x0f]);
  }
  return out;
}

std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  return ToHex(digest, len, false);
}

std::string Base64Encode(const std::string& data) {
  // EVP_EncodeBlock writes a terminating NUL, hence the extra byte; for 5 input bytes the buffer
  // is 9 and n is 8.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool Base64Decode(const std::string& text, std::string* out) {
  // Only padded Base64 is accepted: length a multiple of 4, at most two "=", and only at the end.
  if (text.size() % 4 != 0) return false;
  size_t pad = 0;
  if (!text.empty() && text[text.size() - 1] == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  // Every character before the padding must be in the standard alphabet, so an "=" in the middle,
  // whitespace or URL-safe "-" and "_" are refused before OpenSSL sees the text.
  for (size_t i = 0; i < text.size() - pad; ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  if (text.empty()) {
    out->clear();
    return true;
  }
  // For "QQ==", raw is 3 bytes, n is 3 and pad is 2, leaving the single decoded byte.
  std::string raw(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&raw[0]),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0 || static_cast<size_t>(n) < pad) return false;
  // EVP_DecodeBlock counts the bytes that the "=" padding stands for.
  raw.resize(static_cast<size_t>(n) - pad);
  *out = std::move(raw);
  return true;
}

std::string CanonicalText(const std::string& method, const HeaderList& headers,
                          const std::string& body) {
  // Lines are sorted afterwards, so the order of headers in the list does not change the text; for
  // POST it reads body-md5, method, zt-nonce, zt-secret-ver, zt-timestamp, each followed by a
  // newline.
  std::vector<std::string> lines;
  lines.push_back("body-md5=" + Md5Hex(body));
  if (!method.empty()) lines.push_back("method=" + method);
  for (const auto& h : headers) {
    if (h.second.empty()) continue;
    // Names must match exactly, in lower case; headers with empty values are left out, and a
    // repeated signed header appears once per copy.
    if (h.first == "zt-timestamp" || h.first == "zt-nonce" || h.first == "zt-secret-ver") {
      lines.push_back(h.first + "=" + h.second);
    }
  }
  // std::string compares as unsigned bytes (char_traits<char>::compare).
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& l : lines) {
    text += l;
    text += '\n';
  }
  return text;
}

std::string Sign(const std::string& sign_key, const std::string& method,
                 const HeaderList& headers, const std::string& body) {
  const std::string text = CanonicalText(method, headers, body);
  // A one-byte object gives HMAC a non-null key pointer when the key is empty; the length passed
  // stays 0.
  static const unsigned char kNoKey = 0;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(),
       sign_key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(sign_key.data()),
       static_cast<int>(sign_key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac, &len);
  return ToHex(mac, len, false);
}

bool SignatureMatches(const std::string& expected, const std::string& got) {
  // Unequal lengths return at once; equal-length strings are compared by CRYPTO_memcmp, whose time
  // does not depend on where they differ.
  return expected.size() == got.size() &&
         CRYPTO_memcmp(expected.data(), got.data(), expected.size()) == 0;
}

namespace {

// Key cut or zero-filled to 32 bytes; the IV is its first 16 bytes.
void KeyBlock(const std::string& aes_key, unsigned char key[32], unsigned char iv[16]) {
  std::memset(key, 0, 32);
  std::memcpy(key, aes_key.data(), std::min<size_t>(aes_key.size(), 32));
  std::memcpy(iv, key, 16);
}

bool Cbc(bool encrypt, const std::string& aes_key, const std::string& in, std::string* out) {
  unsigned char key[32];
  unsigned char iv[16];
  KeyBlock(aes_key, key, iv);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  // Padding is turned off below, so the output is never longer than the input; the 32 extra bytes
  // are slack for the cipher calls.
  std::string buf(in.size() + 32, '\0');
  int n1 = 0;
  int n2 = 0;
  // With padding off, EVP_CipherFinal_ex fails unless the input is a whole number of 16-byte
  // blocks; Pack and Unpack keep it a multiple of 32.
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(&buf[0]), &n1,
                             reinterpret_cast<const unsigned char*>(in.data()),
                             static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(&buf[0]) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // Wipes the local copy of the key on every path after the context is freed.
  OPENSSL_cleanse(key, sizeof(key));
  if (!ok) return false;
  buf.resize(static_cast<size_t>(n1 + n2));
  *out = std::move(buf);
  return true;
}

}  // namespace

std::string Pack(const std::string& aes_key, const std::string& plain) {
  // Padding is always 1 to 32 bytes, each holding the pad length: 5 bytes of text get 27 bytes of
  // value 27, and 32 bytes get a full block of 32s.
  const size_t pad = 32 - plain.size() % 32;
  std::string padded = plain;
  padded.append(pad, static_cast<char>(pad));
  std::string cipher;
  // A cipher failure yields "" rather than a partial body.
  if (!Cbc(true, aes_key, padded, &cipher)) return "";
  return Base64Encode(cipher);
}

bool Unpack(const std::string& aes_key, const std::string& transport, std::string* plain) {
  std::string cipher;
  if (!Base64Decode(transport, &cipher)) return false;
  // Checked before decrypting so that padded.back() below never reads an empty string.
  if (cipher.empty() || cipher.size() % 32 != 0) return false;
  std::string padded;
  if (!Cbc(false, aes_key, cipher, &padded)) return false;
  const size_t pad = static_cast<unsigned char>(padded.back());
  if (pad < 1 || pad > 32) return false;
  // Every padding byte must equal the count, not just the last one; any mismatch rejects the whole
  // body.
  for (size_t i = padded.size() - pad; i < padded.size(); ++i) {
    if (static_cast<unsigned char>(padded[i]) != pad) return false;
  }
  padded.resize(padded.size() - pad);
  *plain = std::move(padded);
  return true;
}

// ---------------------------------------------------------------------------
// Route table

const std::vector<Route>& Routes() {
  // Built once on first call and shared by every caller; several API names map to the same path,
  // so lookups by path can match more than one entry.
  static const std::vector<Route> kRoutes = {
      {"program_async_job_call_back", "/cgi-bin/spec/program_async_job_call_back"},
      {"sync_msg", "/cgi-bin/chatdata/sync_msg"},
      {"get_msg_list_by_page_id", "/cgi-bin/chatdata/get_msg_list_by_page_id"},
      {"get_group_chat", "/cgi-bin/chatdata/groupchat/get"},
      {"get_agree_status_single", "/cgi-bin/chatdata/getagreestatus/single"},
      {"get_agree_status_room", "/cgi-bin/chatdata/getagreestatus/room"},
      {"set_hide_sensitiveinfo_config", "/cgi-bin/chatdata/set_hide_sensitiveinfo_config"},
      {"get_hide_sensitiveinfo_config", "/cgi-bin/chatdata/get_hide_sensitiveinfo_config"},
      {"search_chat", "/cgi-bin/chatdata/search_chat"},
      {"search_msg", "/cgi-bin/chatdata/search_msg"},
      {"create_rule", "/cgi-bin/chatdata/keyword/create_rule"},
      {"get_rule_list", "/cgi-bin/chatdata/keyword/get_rule_list"},
      {"get_rule_detail", "/cgi-bin/chatdata/keyword/get_rule_detail"},
      {"update_rule", "/cgi-bin/chatdata/keyword/update_rule"},
      {"delete_rule", "/cgi-bin/chatdata/keyword/delete_rule"},
      {"get_hit_msg_list", "/cgi-bin/chatdata/keyword/get_hit_msg_list"},
      {"create_sentiment_task", "/cgi-bin/chatdata/analyze/create_sentiment_task"},
      {"get_sentiment_result", "/cgi-bin/chatdata/analyze/get_sentiment_result"},
      {"create_summary_task", "/cgi-bin/chatdata/analyze/create_summary_task"},
      {"get_summary_result", "/cgi-bin/chatdata/analyze/get_summary_result"},
      {"create_customer_tag_task", "/cgi-bin/chatdata/analyze/create_customer_tag_task"},
      {"get_customer_tag_result", "/cgi-bin/chatdata/analyze/get_customer_tag_result"},
      {"create_recommend_dialog_task", "/cgi-bin/chatdata/analyze/create_recommend_dialog_task"},
      {"get_recommend_dialog_result", "/cgi-bin/chatdata/analyze/get_recommend_dialog_result"},
      {"create_private_task", "/cgi-bin/chatdata/analyze/create_model_task"},
      {"get_private_task_result", "/cgi-bin/chatdata/analyze/get_model_task_result"},
      {"create_model_task", "/cgi-bin/chatdata/analyze/create_model_task"},
      {"get_model_task_result", "/cgi-bin/chatdata/analyze/get_model_task_result"},
      {"document_list", "/cgi-bin/knowledgebase/list"},
      {"create_spam_task", "/cgi-bin/chatdata/analyze/create_spam_task"},
      {"get_spam_result", "/cgi-bin/chatdata/analyze/get_spam_result"},
      {"create_chatdata_export_job", "/cgi-bin/chatdata/export/create_job"},
      {"get_chatdata_export_job_status", "/cgi-bin/chatdata/export/get_job_status"},
      {"spec_notify_app", "/cgi-bin/chatdata/notifyapp"},
      {"create_program_task", "/cgi-bin/chatdata/analyze/create_program_task"},
      {"get_program_task_result", "/cgi-bin/chatdata/analyze/get_program_task_result"},
      {"knowledge_base_list", "/cgi-bin/knowledgebase/list"},
      {"knowledge_base_create", "/cgi-bin/knowledgebase/create"},
      {"knowledge_base_detail", "/cgi-bin/knowledgebase/detail"},
      {"knowledge_base_add_doc", "/cgi-bin/knowledgebase/add_document"},
      {"knowledge_base_remove_doc", "/cgi-bin/knowledgebase/remove_document"},
      {"knowledge_base_modify_name", "/cgi-bin/knowledgebase/rename"},
      {"knowledge_base_delete", "/cgi-bin/knowledgebase/delete"},
      {"search_contact_or_customer", "/cgi-bin/chatdata/search_contact_or_customer"},
      {"create_zt_model_task", "/cgi-bin/chatdata/analyze/create_zt_model_task"},
      {"get_zt_model_result", "/cgi-bin/chatdata/analyze/get_zt_model_result"},
  };
  return kRoutes;
}

bool IsRoutePath(const std::string& path) {
  for (const Route& r : Routes()) {
    // The path must match in full, with no query string.
    if (path == r.path) return true;
  }
  return false;
}

std::string PathOfApi(const std::string& api_name) {
  for (const Route& r : Routes()) {
    // First entry with that name; "" for an unknown name.
    if (api_name == r.api_name) return r.path;
  }
  return "";
}

// ---------------------------------------------------------------------------
// Crafting

std::string Envelope::ToJson() const {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  // Keys are always written in this order; agentid is a JSON number and every other field is a
  // string, escaped by RapidJSON.
  w.StartObject();
  w.Key("corpid");
  w.String(corpid.data(), static_cast<rapidjson::SizeType>(corpid.size()));
  w.Key("agentid");
  w.Uint(agentid);
  w.Key("ability_id");
  w.String(ability_id.data(), static_cast<rapidjson::SizeType>(ability_id.size()));
  w.Key("job_info");
  w.String(job_info.data(), static_cast<rapidjson::SizeType>(job_info.size()));
  w.Key("data");
  w.String(data.data(), static_cast<rapidjson::SizeType>(data.size()));
  w.EndObject();
  return std::string(sb.GetString(), sb.GetSize());
}

std::string RandomNonce() {
  uint32_t n = 0;
  // Decimal form of 32 random bits, so between 1 and 10 digits.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof(n)) != 1) n = 12345;
  return std::to_string(n);
}

std::string CorruptSignature(const std::string& signature) {
  // Toggling the first character between "0" and "1" always makes a result that differs from the
  // input; an empty signature becomes 64 characters that start with "1".
  std::string out = signature.empty() ? std::string(64, '0') : signature;
  out[0] = out[0] == '0' ? '1' : '0';
  return out;
}

std::string NowSeconds() { return std::to_string(static_cast<long long>(std::time(nullptr))); }

CraftedRequest CraftApiRequest(const SimSecret& secret, const std::string& api_path,
                               const std::string& plain_envelope,
                               const std::string& debug_token) {
  CraftedRequest req;
  req.body = Pack(secret.AesKey(), plain_envelope);
  // Only zt-timestamp, zt-nonce and zt-secret-ver from this list enter the signed text; zt-status
  // and zt-program-id are sent but not signed.
  req.headers = {
      {"zt-status", "0"},
      {"zt-secret-ver", std::to_string(secret.version)},
      {"zt-timestamp", NowSeconds()},
      {"zt-nonce", RandomNonce()},
      {"zt-program-id", secret.program_id},
  };
  // The signature is computed before it is appended, and the headers after it are not part of the
  // signed text.
  req.headers.emplace_back("zt-signature", Sign(secret.sign_key, "POST", req.headers, req.body));
  req.headers.emplace_back("zt-req-id", "simcraftedreq001");
  req.headers.emplace_back("Content-Type", "text/plain");
  if (debug_token.empty()) {
    req.path = api_path;
  } else {
    // In debug mode the real API path travels in zt-spec-trans-api, which the signature does not
    // cover.
    req.path = kDebugTransPrefix + debug_token;
    req.headers.emplace_back("zt-spec-trans-api", api_path);
  }
  return req;
}

ResponseCheck CheckApiResponse(const SimSecret& secret, const HeaderList& headers,
                               const std::string& body) {
  ResponseCheck check;
  // The three checks are independent: a response can decrypt yet fail the version or signature
  // check, and check.plain is filled only when body_ok is true.
  check.version_ok = FindHeaderNoCase(headers, "zt-secret-ver") == std::to_string(secret.version);
  check.signature_ok = SignatureMatches(Sign(secret.sign_key, "POST", headers, body),
                                        FindHeaderNoCase(headers, "zt-signature"));
  check.body_ok = Unpack(secret.AesKey(), body, &check.plain);
  return check;
}

namespace {

std::string LowerCase(std::string text) {
  // Casts to unsigned char first, because std::tolower is undefined for negative char values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string FindHeaderNoCase(const HeaderList& headers, const std::string& name) {
  const std::string wanted = LowerCase(name);
  for (const auto& h : headers) {
    // Compares ASCII case-insensitively and returns the first match; later copies of the same
    // header are never seen.
    if (LowerCase(h.first) == wanted) return h.second;
  }
  return "";
}

HeaderList WithLowerCaseNames(const HeaderList& headers) {
  HeaderList lowered;
  lowered.reserve(headers.size());
  // Values are kept as they are, so the result can be passed to Sign, whose names must be lower
  // case.
  for (const auto& h : headers) lowered.emplace_back(LowerCase(h.first), h.second);
  return lowered;
}

std::string RepeatedSignedName(const HeaderList& headers) {
  // Names are checked in this fixed order and the first one seen more than once is returned, case
  // ignored; CanonicalText keeps every copy while FindHeaderNoCase reads only the first.
  for (const char* name : {"zt-timestamp", "zt-nonce", "zt-secret-ver", "zt-signature"}) {
    size_t seen = 0;
    for (const auto& h : headers) {
      if (LowerCase(h.first) == name) ++seen;
    }
    if (seen > 1) return name;
  }
  return "";
}

}  // namespace zentro_sim
