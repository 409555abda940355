// The secret store: parsing of the key file's first line, the one-time load
// under concurrent construction, the choice between the normal and the debug
// record, and debug mode replacing the record while other threads read it.
#include "common/spec_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZentroSpecSdk.h"
#include "iBase64.h"
#include "callback/callback_sdk_impl.h"
#include "platform_sim.h"
#include "client/spec_sdk_impl.h"

namespace {

namespace zt = Velmora::Zentro;

// Standard Base64 of the bytes 0..31 without its "=".
const std::string kAes43 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
const std::string kGoodLine = "7,signkey," + kAes43 + ",p1\n";

std::string Base64(const std::string& bytes) {
  std::string text;
  Comm::EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), text,
                     static_cast<int>(bytes.size()));
  return text;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out) << path;
  out << content;
}

// A fresh folder per test for key files; removed afterwards.
class KeyDir {
 public:
  KeyDir() {
    char tmpl[] = "/tmp/zentro-secret-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) std::abort();
    dir_ = dir;
  }
  ~KeyDir() {
    std::remove(Path().c_str());
    rmdir(dir_.c_str());
  }
  std::string Path() const { return dir_ + "/secret_key"; }

 private:
  std::string dir_;
};

// A record that is filled before each parse, so "unchanged" is visible.
zt::SecretInfo Sentinel() {
  zt::SecretInfo s;
  s.secret_ver = 99;
  s.sign_key = "old-sign";
  s.aeskey = "old-aes";
  s.program_id = "old-prog";
  return s;
}

struct LineCase {
  const char* name;
  bool has_file;
  std::string content;
  bool complete;
  // Expected record afterwards; ver 99 with the "old-" texts is unchanged.
  uint32_t ver;
  std::string sign_key;
  std::string aeskey;
  std::string program_id;
};

std::vector<LineCase> LineCases() {
  const std::string long_prefix = "7,signkey," + kAes43 + ",";
  const std::string long_program(1500 - 1 - long_prefix.size(), 'P');
  const std::string old_sign = "old-sign";
  auto replaced = [](size_t at, const std::string& with) {
    std::string text = kAes43;
    return text.replace(at, with.size(), with);
  };
  const std::string url_safe = replaced(20, "-_");
  const std::string with_blank = replaced(10, " ");
  const std::string with_high = replaced(0, "\xc3");
  const std::string with_pad = replaced(41, "=");
  return {
      {"lf", true, kGoodLine, true, 7, "signkey", kAes43, "p1"},
      {"crlf", true, "7,signkey," + kAes43 + ",p1\r\n", true, 7, "signkey",
       kAes43, "p1"},
      {"no_line_feed", true, "7,signkey," + kAes43 + ",p1", true, 7, "signkey",
       kAes43, "p1"},
      {"trailing_blanks_of_program_id", true,
       "7,signkey," + kAes43 + ",p1 \t\v\f\r\n", true, 7, "signkey", kAes43,
       "p1"},
      {"only_first_line_counts", true, kGoodLine + "8,other," + kAes43 + ",p2\n",
       true, 7, "signkey", kAes43, "p1"},
      {"aes_key_44", true, "7,signkey," + kAes43 + "=,p1\n", false, 7,
       "signkey", kAes43 + "=", "p1"},
      {"aes_key_42", true, "7,signkey," + kAes43.substr(1) + ",p1\n", false, 7,
       "signkey", kAes43.substr(1), "p1"},
      // 43 characters, but not all of the Base64 alphabet: the decoder would
      // read the foreign one as "A" and encrypt under another key.
      {"aes_key_43_url_safe_alphabet", true, "7,signkey," + url_safe + ",p1\n",
       false, 7, "signkey", url_safe, "p1"},
      {"aes_key_43_with_blank", true, "7,signkey," + with_blank + ",p1\n", false,
       7, "signkey", with_blank, "p1"},
      {"aes_key_43_with_high_byte", true, "7,signkey," + with_high + ",p1\n",
       false, 7, "signkey", with_high, "p1"},
      {"aes_key_43_padding_inside", true, "7,signkey," + with_pad + ",p1\n",
       false, 7, "signkey", with_pad, "p1"},
      {"version_0", true, "0,signkey," + kAes43 + ",p1\n", false, 0, "signkey",
       kAes43, "p1"},
      {"version_no_digits", true, "abc,signkey," + kAes43 + ",p1\n", false, 0,
       "signkey", kAes43, "p1"},
      {"version_12abc", true, "12abc,signkey," + kAes43 + ",p1\n", true, 12,
       "signkey", kAes43, "p1"},
      {"version_low_32_bits", true, "4294967297,signkey," + kAes43 + ",p1\n",
       true, 1, "signkey", kAes43, "p1"},
      {"version_2pow32_is_0", true, "4294967296,signkey," + kAes43 + ",p1\n",
       false, 0, "signkey", kAes43, "p1"},
      {"empty_field_between_commas", true, "7,,signkey,," + kAes43 + ",p1\n",
       true, 7, "signkey", kAes43, "p1"},
      {"leading_and_trailing_comma", true, ",7,signkey," + kAes43 + ",p1,\n",
       true, 7, "signkey", kAes43, "p1"},
      {"four_commas_three_fields", true, "7,,signkey,," + kAes43 + "\n", false,
       99, old_sign, "old-aes", "old-prog"},
      {"space_before_aes_key", true, "7,signkey, " + kAes43 + ",p1\n", false, 7,
       "signkey", " " + kAes43, "p1"},
      {"program_id_only_blanks", true, "7,signkey," + kAes43 + ", \t\r\n",
       false, 7, "signkey", kAes43, ""},
      {"five_fields", true, "7,signkey," + kAes43 + ",p1,extra\n", true, 7,
       "signkey", kAes43, "p1"},
      {"line_of_1500_bytes_read_as_1023", true,
       long_prefix + long_program + "\n", true, 7, "signkey", kAes43,
       std::string(1023 - long_prefix.size(), 'P')},
      {"empty_file", true, "", false, 99, old_sign, "old-aes", "old-prog"},
      {"only_line_feed", true, "\n", false, 99, old_sign, "old-aes", "old-prog"},
      {"missing_file", false, "", false, 99, old_sign, "old-aes", "old-prog"},
  };
}

TEST(SecretStoreTest, KeyFileLines) {
  for (const LineCase& c : LineCases()) {
    SCOPED_TRACE(c.name);
    KeyDir dir;
    if (c.has_file) WriteFile(dir.Path(), c.content);
    zt::SecretInfo s = Sentinel();
    EXPECT_EQ(s.LoadFromFile(dir.Path().c_str()), c.complete);
    EXPECT_EQ(s.IsComplete(), c.complete);
    EXPECT_EQ(s.secret_ver, c.ver);
    EXPECT_EQ(s.sign_key, c.sign_key);
    EXPECT_EQ(s.aeskey, c.aeskey);
    EXPECT_EQ(s.program_id, c.program_id);
  }
}

// Handed over as a text, the line is not limited to 1023 bytes.
TEST(SecretStoreTest, LoadFromLineHasNoLengthLimit) {
  const std::string program(5000, 'P');
  zt::SecretInfo s;
  EXPECT_TRUE(s.LoadFromLine(("7,signkey," + kAes43 + "," + program).c_str()));
  EXPECT_EQ(s.program_id, program);
}

TEST(SecretStoreTest, DecodedAesKeyIs32Bytes) {
  zt::SecretInfo s;
  ASSERT_TRUE(s.LoadFromLine(kGoodLine.c_str()));
  std::string expected(32, '\0');
  for (int i = 0; i < 32; ++i) expected[i] = static_cast<char>(i);
  EXPECT_EQ(s.GetDecodedAeskey(), expected);

  // A random 32-byte key survives the key file's "="-less form.
  std::string key(32, '\0');
  for (int i = 0; i < 32; ++i) key[i] = static_cast<char>(0xF0 ^ (i * 37));
  const std::string text = Base64(key);
  ASSERT_EQ(text.size(), 44u);
  ASSERT_TRUE(s.LoadFromLine(("1,k," + text.substr(0, 43) + ",p").c_str()));
  EXPECT_EQ(s.GetDecodedAeskey(), key);
}

// Many threads make handles at once against one environment: the key file
// is read exactly once and every handle binds to the same record.
TEST(SecretStoreTest, ConcurrentHandlesReadTheKeyFileOnce) {
  KeyDir dir;
  WriteFile(dir.Path(), kGoodLine);
  zt::SpecEnv env(dir.Path());
  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<zt::SecretSnapshot> bound(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      const zt::SpecSDKImpl impl(&env, "ww1", 1, "", "", "");
      bound[t] = impl.secret();
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true);
  for (auto& th : threads) th.join();

  EXPECT_EQ(env.key_file_reads(), 1);
  EXPECT_TRUE(env.normal_loaded());
  EXPECT_FALSE(env.debug_loaded());
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(bound[t], env.normal_slot().Get()) << t;
  }
  EXPECT_EQ(env.normal_slot().Get()->secret_ver, 7u);
  EXPECT_EQ(env.normal_slot().Get()->program_id, "p1");

  // Later handles do not read again, even after the file changed.
  WriteFile(dir.Path(), "8,other," + kAes43 + ",p2\n");
  const zt::SpecSDKImpl later(&env, "ww1", 1, "", "", "");
  EXPECT_EQ(env.key_file_reads(), 1);
  EXPECT_EQ(later.secret()->program_id, "p1");
}

// A missing key file is read (tried) once too; handles still construct and
// their requests are refused as an incomplete secret.
TEST(SecretStoreTest, MissingKeyFileIsTriedOnce) {
  KeyDir dir;
  zt::SpecEnv env(dir.Path());
  const zt::SpecSDKImpl first(&env, "ww1", 1, "", "", "");
  WriteFile(dir.Path(), kGoodLine);  // too late: not retried
  const zt::SpecSDKImpl second(&env, "ww1", 1, "", "", "");
  EXPECT_EQ(env.key_file_reads(), 1);
  EXPECT_FALSE(second.secret()->IsComplete());
  std::string response = "untouched";
  EXPECT_EQ(second.Invoke("no_such_api", "{}", &response), zt::kSpecErrSecret);
  EXPECT_EQ(response, "untouched");
}

// A refused call says why, in terms a user can act on: the key file's path
// and, when it is missing, how to get one on a developer's machine; for a
// bad line the field and the form it must have. Key texts never show.
TEST(SecretStoreTest, RefusedCallLogsWhyTheRecordIsIncomplete) {
  const std::string padded = kAes43.substr(0, 42) + "Q=";  // what openssl prints
  struct Case {
    const char* name;
    bool has_file;
    std::string content;
    std::vector<std::string> said;  // each must be in the log line
  };
  const std::vector<Case> cases = {
      {"missing_file", false, "",
       {"secret key file ", "No such file or directory",
        "`zentro-sim run -- PROGRAM`"}},
      {"empty_file", true, "", {"secret key file ", " is empty"}},
      {"three_fields", true, "7,signkey," + kAes43 + "\n",
       {"3 comma-separated fields", "version,signing key,AES key,program id"}},
      {"aes_key_with_padding", true, "7,signkey," + padded + ",p1\n",
       {"AES key (third field) has 44 characters and ends in \"=\"",
        "43-character Base64 form", "drop the \"=\""}},
      {"aes_key_short", true, "7,signkey," + kAes43.substr(3) + ",p1\n",
       {"AES key (third field) has 40 characters"}},
      {"aes_key_foreign_char", true,
       "7,signkey," + kAes43.substr(0, 9) + "-" + kAes43.substr(10) + ",p1\n",
       {"outside the Base64 alphabet", "position 10"}},
      {"version_0", true, "0,signkey," + kAes43 + ",p1\n",
       {"version (first field) must be a decimal number above 0"}},
      {"program_id_blank", true, "7,signkey," + kAes43 + ", \n",
       {"program id (fourth field) is empty"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDir dir;
    if (c.has_file) WriteFile(dir.Path(), c.content);
    zt::SpecEnv env(dir.Path());
    const zt::SpecSDKImpl impl(&env, "ww1", 1, "", "", "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(impl.Invoke("sync_msg", "{}", nullptr), zt::kSpecErrSecret);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(",ERR,"), std::string::npos) << out;
    EXPECT_NE(out.find("secret record incomplete"), std::string::npos) << out;
    EXPECT_NE(out.find("secret key file " + dir.Path()), std::string::npos) << out;
    for (const std::string& s : c.said) EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
    EXPECT_EQ(out.find("signkey"), std::string::npos) << out;
    EXPECT_EQ(out.find(kAes43.substr(0, 8)), std::string::npos) << out;
  }

  // A debug token and a handle of a rejected callback say what they are.
  KeyDir dir;
  zt::SpecEnv env(dir.Path());
  ASSERT_TRUE(env.OpenDebugMode("5,dsign5," + kAes43 + ",dprog5", "tok"));
  EXPECT_FALSE(env.OpenDebugMode("7,signkey," + padded + ",p1", "tok"));
  const zt::SpecSDKImpl debug(&env, "ww1", 1, "", "", "");
  testing::internal::CaptureStdout();
  EXPECT_EQ(debug.Invoke("sync_msg", "{}", nullptr), zt::kSpecErrSecret);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("debug token: the AES key (third field) has 44"), std::string::npos) << out;

  zt::SpecCallbackSDK rejected("POST", {}, "");
  zt::SpecSDK from_rejected(rejected);
  testing::internal::CaptureStdout();
  EXPECT_EQ(from_rejected.Invoke("sync_msg", "{}", nullptr), zt::kSpecErrSecret);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("made from a rejected callback"), std::string::npos) << out;
}

// The same through the public constructors and the process-wide environment
// of the local variant, whose key file is ZENTRO_TEST_KEY_FILE.
TEST(SecretStoreTest, PublicHandlesOnTheProcessEnvironment) {
  const std::string path = ZENTRO_TEST_KEY_FILE;
  mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
  WriteFile(path, kGoodLine);

  constexpr int kThreads = 16;
  std::atomic<bool> go{false};
  std::vector<int32_t> codes(kThreads, 1);
  std::vector<std::string> req_ids(kThreads, "x");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      zt::SpecSDK sdk("ww1", 1000002, "ability", "job");
      req_ids[t] = sdk.GetReqId();
      std::string response;
      // A complete record gets past the secret check to the route lookup,
      // which refuses the unknown name without any network use.
      codes[t] = sdk.Invoke("no_such_api", "{}", &response);
    });
  }
  go.store(true);
  for (auto& th : threads) th.join();

  zt::SpecEnv* env = zt::SpecEnv::Instance();
  EXPECT_EQ(env, zt::SpecEnv::Instance());
  EXPECT_EQ(env->key_file_reads(), 1);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(codes[t], zt::kSpecErrUnknownApi) << t;
    EXPECT_EQ(req_ids[t], "") << t;
  }
}

// ---------------------------------------------------------------------------
// Debug record choice

std::string DebugLine(int n) {
  return std::to_string(n) + ",dsign" + std::to_string(n) + "," + kAes43 +
         ",dprog" + std::to_string(n);
}

TEST(SecretStoreTest, DebugModeBeforeConstructionBindsTheDebugRecord) {
  KeyDir dir;
  WriteFile(dir.Path(), kGoodLine);
  zt::SpecEnv env(dir.Path());
  ASSERT_TRUE(env.OpenDebugMode(DebugLine(5), "tok"));
  const zt::SpecSDKImpl impl(&env, "ww1", 1, "", "", "");
  EXPECT_EQ(impl.secret(), env.debug_slot().Get());
  EXPECT_EQ(impl.secret()->program_id, "dprog5");
  // The key file is not needed, so it is not read.
  EXPECT_EQ(env.key_file_reads(), 0);
  EXPECT_FALSE(env.normal_loaded());
}

TEST(SecretStoreTest, HandleMadeBeforeDebugModeKeepsTheNormalRecord) {
  KeyDir dir;
  WriteFile(dir.Path(), kGoodLine);
  zt::SpecEnv env(dir.Path());
  const zt::SpecSDKImpl before(&env, "ww1", 1, "", "", "");
  ASSERT_TRUE(env.OpenDebugMode(DebugLine(5), "tok"));
  const zt::SpecSDKImpl after(&env, "ww1", 1, "", "", "");

  EXPECT_EQ(before.secret()->program_id, "p1");
  EXPECT_EQ(before.secret(), env.normal_slot().Get());
  // Debug mode wins over an already loaded normal record.
  EXPECT_EQ(after.secret()->program_id, "dprog5");
  EXPECT_EQ(after.secret(), env.debug_slot().Get());
  EXPECT_EQ(env.key_file_reads(), 1);
}

// A handle bound to the debug slot sees every later debug record, since the
// slot (not the record) is what it holds.
TEST(SecretStoreTest, DebugHandleFollowsLaterDebugRecords) {
  KeyDir dir;
  zt::SpecEnv env(dir.Path());
  ASSERT_TRUE(env.OpenDebugMode(DebugLine(5), "tok5"));
  const zt::SpecSDKImpl impl(&env, "ww1", 1, "", "", "");
  ASSERT_TRUE(env.OpenDebugMode(DebugLine(6), "tok6"));
  EXPECT_EQ(impl.secret()->program_id, "dprog6");
  EXPECT_EQ(env.debug_access_token(), "tok6");
}

// Every SpecOpenDebugMode publishes a new record. A record that no call and
// no callback object can see any more is freed; one that is still held stays
// whole until it is released.
TEST(SecretStoreTest, SupersededDebugRecordsAreFreedOnceUnseen) {
  KeyDir dir;
  zt::SpecEnv env(dir.Path());
  ASSERT_TRUE(env.OpenDebugMode(DebugLine(1), "tok1"));
  zt::SecretSnapshot held = env.debug_slot().Get();
  const std::weak_ptr<const zt::SecretInfo> first = held;
  ASSERT_TRUE(env.OpenDebugMode(DebugLine(2), "tok2"));
  const std::weak_ptr<const zt::SecretInfo> second = env.debug_slot().Get();
  for (int n = 3; n < 1000; ++n) {
    ASSERT_TRUE(env.OpenDebugMode(DebugLine(n), "tok" + std::to_string(n)));
  }
  EXPECT_TRUE(second.expired()) << "nobody held the second record";
  ASSERT_FALSE(first.expired());
  EXPECT_EQ(held->program_id, "dprog1");
  EXPECT_EQ(held->sign_key, "dsign1");
  held.reset();
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(env.debug_slot().Get()->program_id, "dprog999");
  // Only the current record and the slot's own reference remain.
  EXPECT_EQ(env.debug_slot().Get().use_count(), 2);
}

// A callback object keeps the record it was decoded with, also after debug
// mode replaced (and freed) every other record: its reply is signed and
// encrypted with the secrets that checked the request.
TEST(SecretStoreTest, CallbackKeepsItsRecordAcrossLaterDebugRecords) {
  KeyDir dir;
  zt::SpecEnv env(dir.Path());
  const zentro_sim::SimSecret first = zentro_sim::SimSecret::Parse(DebugLine(41));
  ASSERT_TRUE(env.OpenDebugMode(DebugLine(41), "tok"));
  const zentro_sim::CallbackOptions options;
  const zentro_sim::CallbackRequest request =
      zentro_sim::CraftCallback(first, R"({"corpid":"ww1"})", options);
  std::map<std::string, std::string> headers(request.headers.begin(),
                                             request.headers.end());
  auto cb = std::make_unique<zt::SpecCallbackSDKImpl>(&env, request.method,
                                                      headers, request.body);
  ASSERT_TRUE(cb->IsOk());
  const std::weak_ptr<const zt::SecretInfo> record = env.debug_slot().Get();
  for (int n = 42; n < 100; ++n) {
    ASSERT_TRUE(env.OpenDebugMode(DebugLine(n), "tok"));
  }
  EXPECT_FALSE(record.expired());

  std::map<std::string, std::string> reply_headers;
  std::string reply_body;
  ASSERT_EQ(cb->BuildResponseHeaderBody(R"({"ok":1})", &reply_headers, &reply_body), 0);
  const zentro_sim::CallbackReply reply = zentro_sim::CheckCallbackReply(
      first, options, 200,
      zentro_sim::HeaderList(reply_headers.begin(), reply_headers.end()), reply_body);
  EXPECT_TRUE(reply.as_expected) << reply.problem;
  EXPECT_EQ(reply.plain, R"({"ok":1})");
  cb.reset();
  EXPECT_TRUE(record.expired());
}

// ---------------------------------------------------------------------------
// SpecOpenDebugMode on the process environment. These cases rely on each test
// running in its own process (as ctest runs them), so the singleton starts
// fresh: no key file read, debug mode off.

std::string Token(const std::string& line) { return Base64(line); }

TEST(SpecOpenDebugModeTest, EmptyAccessTokenChangesNothing) {
  zt::SpecEnv* env = zt::SpecEnv::Instance();
  EXPECT_FALSE(zt::SpecOpenDebugMode(Token(DebugLine(5)), ""));
  EXPECT_FALSE(env->debug_loaded());
  EXPECT_EQ(env->debug_access_token(), "");
  EXPECT_EQ(env->debug_slot().Get()->secret_ver, 0u);
  EXPECT_EQ(env->debug_slot().Get()->program_id, "");
}

TEST(SpecOpenDebugModeTest, InvalidTokenIsRefusedButAccessTokenStored) {
  struct Case {
    const char* name;
    std::string debug_token;
  };
  const Case kCases[] = {
      {"empty", ""},
      {"three_fields", Token("5,dsign," + kAes43)},
      {"not_base64", "!!!not base64!!!"},
      {"incomplete_record", Token("0,dsign," + kAes43 + ",dprog")},
  };
  zt::SpecEnv* env = zt::SpecEnv::Instance();
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string access = "access-" + std::to_string(++n);
    EXPECT_FALSE(zt::SpecOpenDebugMode(c.debug_token, access));
    EXPECT_FALSE(env->debug_loaded());
    EXPECT_EQ(env->debug_access_token(), access);
  }
}

TEST(SpecOpenDebugModeTest, SecondCallReplacesRecordAndToken) {
  zt::SpecEnv* env = zt::SpecEnv::Instance();
  ASSERT_TRUE(zt::SpecOpenDebugMode(Token(DebugLine(5)), "tok5"));
  EXPECT_TRUE(env->debug_loaded());
  ASSERT_TRUE(zt::SpecOpenDebugMode(Token(DebugLine(6)), "tok6"));
  EXPECT_EQ(env->debug_slot().Get()->secret_ver, 6u);
  EXPECT_EQ(env->debug_slot().Get()->sign_key, "dsign6");
  EXPECT_EQ(env->debug_slot().Get()->program_id, "dprog6");
  EXPECT_EQ(env->debug_access_token(), "tok6");

  // A handle made now uses the debug record (complete: the unknown name is
  // what refuses the call) and the key file is never read.
  zt::SpecSDK sdk("ww1", 1, "", "");
  std::string response;
  EXPECT_EQ(sdk.Invoke("no_such_api", "{}", &response), zt::kSpecErrUnknownApi);
  EXPECT_EQ(env->key_file_reads(), 0);

  // A later token with too few fields keeps the record, replaces the token
  // and leaves debug mode on.
  EXPECT_FALSE(zt::SpecOpenDebugMode(Token("7,x"), "tok7"));
  EXPECT_TRUE(env->debug_loaded());
  EXPECT_EQ(env->debug_slot().Get()->program_id, "dprog6");
  EXPECT_EQ(env->debug_access_token(), "tok7");

  // One with four fields but an incomplete record replaces the record; debug
  // mode stays on and handles bound to the debug slot are then refused.
  EXPECT_FALSE(zt::SpecOpenDebugMode(Token("8,dsign8,short,dprog8"), "tok8"));
  EXPECT_TRUE(env->debug_loaded());
  EXPECT_EQ(env->debug_slot().Get()->program_id, "dprog8");
  EXPECT_EQ(sdk.Invoke("no_such_api", "{}", &response), zt::kSpecErrSecret);
}

// SpecOpenDebugMode may run while other threads make handles and read the
// debug record and token. Every snapshot a reader takes must be one whole
// record as published (version, signing key and program id of one line),
// never a mix. Run under ThreadSanitizer this also proves the publication
// race-free.
TEST(SpecOpenDebugModeTest, ConcurrentOpenWhileReadersTakeSnapshots) {
  constexpr int kWriters = 2;
  constexpr int kOpensPerWriter = 200;
  constexpr int kReaders = 4;
  zt::SpecEnv* env = zt::SpecEnv::Instance();
  ASSERT_TRUE(zt::SpecOpenDebugMode(Token(DebugLine(1)), "tok1"));

  std::atomic<int> writers_done{0};
  std::atomic<int> torn{0};
  std::atomic<long> snapshots{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      do {
        zt::SpecSDK sdk("ww1", 1, "", "");
        const zt::SecretSnapshot snapshot = env->debug_slot().Get();
        const zt::SecretInfo& s = *snapshot;
        const std::string n = std::to_string(s.secret_ver);
        if (s.sign_key != "dsign" + n || s.program_id != "dprog" + n ||
            s.aeskey != kAes43) {
          torn.fetch_add(1);
        }
        const std::string token = env->debug_access_token();
        if (token.compare(0, 3, "tok") != 0) torn.fetch_add(1);
        std::string response;
        if (sdk.Invoke("no_such_api", "{}", &response) !=
            zt::kSpecErrUnknownApi) {
          torn.fetch_add(1);
        }
        snapshots.fetch_add(1);
      } while (writers_done.load() < kWriters);
    });
  }
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kOpensPerWriter; ++i) {
        const int n = 2 + w * kOpensPerWriter + i;
        if (!zt::SpecOpenDebugMode(Token(DebugLine(n)),
                                   "tok" + std::to_string(n))) {
          torn.fetch_add(1);
        }
      }
      writers_done.fetch_add(1);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GE(snapshots.load(), kReaders);
  EXPECT_TRUE(env->debug_loaded());
  EXPECT_EQ(env->key_file_reads(), 0);
}

}  // namespace
