// Replay store URLs: what is accepted and how it reads, what is refused, and
// that the password shows up in no text made from a URL, accepted or not.
#include <gtest/gtest.h>

#include <string>

#include "ZentroSpecSdk.h"
#include "callback/replay_store.h"
#include "callback/replay_store_url.h"
#include "common/spec_options.h"

namespace {

namespace zt = Velmora::Zentro;

// Each accepted URL is checked field by field and by its redacted text; the cases expect a missing
// port to read as 6379 and a missing path as database 0, while a Unix URL leaves host empty, port
// at 6379 and takes its database from "?db=N".
TEST(ReplayStoreUrlTest, AcceptedUrls) {
  struct Case {
    const char* name;
    const char* url;
    const char* host;
    int port;
    const char* socket_path;
    const char* password;
    uint32_t database;
    const char* redacted;
  };
  const Case kCases[] = {
      {"host_only", "redis://127.0.0.1", "127.0.0.1", 6379, "", "", 0,
       "redis://127.0.0.1:6379/0"},
      {"host_port_db", "redis://cache.internal:6380/3", "cache.internal", 6380, "", "", 3,
       "redis://cache.internal:6380/3"},
      {"trailing_slash_is_db_0", "redis://h:1/", "h", 1, "", "", 0, "redis://h:1/0"},
      {"password", "redis://:s3cret@10.0.0.5:7000/2", "10.0.0.5", 7000, "", "s3cret", 2,
       "redis://:***@10.0.0.5:7000/2"},
      // Reserved characters of a password arrive %-escaped; the last '@'
      // ends it.
      {"escaped_password", "redis://:p%40ss%3Aw%2Fd@h", "h", 6379, "", "p@ss:w/d", 0,
       "redis://:***@h:6379/0"},
      {"raw_at_in_password", "redis://:a@b@h:1", "h", 1, "", "a@b", 0,
       "redis://:***@h:1/0"},
      {"ipv6", "redis://[::1]:6390/1", "::1", 6390, "", "", 1, "redis://[::1]:6390/1"},
      {"ipv6_no_port", "redis://:pw@[fe80::2]", "fe80::2", 6379, "", "pw", 0,
       "redis://:***@[fe80::2]:6379/0"},
      {"scheme_any_case", "REDIS://h:2", "h", 2, "", "", 0, "redis://h:2/0"},
      {"max_port", "redis://h:65535", "h", 65535, "", "", 0, "redis://h:65535/0"},
      {"unix", "unix:///run/redis/redis.sock", "", 6379, "/run/redis/redis.sock", "", 0,
       "unix:///run/redis/redis.sock"},
      {"unix_db", "unix:///tmp/r.sock?db=5", "", 6379, "/tmp/r.sock", "", 5,
       "unix:///tmp/r.sock?db=5"},
      {"unix_escaped_path", "unix:///tmp/my%20dir/r.sock", "", 6379, "/tmp/my dir/r.sock", "",
       0, "unix:///tmp/my dir/r.sock"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    zt::ReplayStoreAddress a;
    // Starts non-null so that the check below shows the parser clears it on success instead of
    // leaving it as it was.
    const char* reason = "unset";
    ASSERT_TRUE(zt::ParseReplayStoreUrl(c.url, &a, &reason)) << reason;
    EXPECT_EQ(reason, nullptr);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.socket_path, c.socket_path);
    EXPECT_EQ(a.password, c.password);
    EXPECT_EQ(a.database, c.database);
    EXPECT_EQ(a.Redacted(), c.redacted);
  }
}

// Every refused URL must fail, set a reason holding the expected phrase, keep "pw-secret" out of
// that reason, and leave the address it was given unchanged.
TEST(ReplayStoreUrlTest, RefusedUrlsSayWhyWithoutQuotingThem) {
  struct Case {
    const char* name;
    // A std::string rather than a C string, so nul_in_url keeps the bytes after its embedded NUL
    // (length 21 covers the whole URL) and unix_too_long can build a 110-character path.
    std::string url;
    const char* reason_part;
  };
  const Case kCases[] = {
      {"empty_scheme", "127.0.0.1:6379", "must start with"},
      {"http", "http://h", "must start with"},
      {"tls", "rediss://:pw-secret@h", "TLS"},
      {"user_name", "redis://admin:pw-secret@h", "user names"},
      {"user_only", "redis://admin@h", "user names"},
      {"empty_password", "redis://:@h", "empty password"},
      {"bad_escape", "redis://:pw-secret%4@h", "%-escape"},
      {"bad_escape_hex", "redis://:pw-secret%zz@h", "%-escape"},
      {"no_host", "redis://", "no host"},
      {"no_host_with_port", "redis://:6379", "no host"},
      {"password_no_host", "redis://:pw-secret@", "no host"},
      {"empty_port", "redis://h:", "empty port"},
      {"port_zero", "redis://h:0", "port"},
      {"port_too_big", "redis://h:65536", "port"},
      {"port_sign", "redis://h:+80", "port"},
      {"port_six_digits", "redis://h:000080", "port"},
      {"two_colons", "redis://h:1:2", "port"},
      {"db_text", "redis://h/zero", "database"},
      {"db_negative", "redis://h/-1", "database"},
      {"db_huge", "redis://h/99999999999", "database"},
      {"db_path", "redis://h/1/2", "database"},
      {"query", "redis://h?db=1", "no parameters"},
      {"fragment", "redis://h#x", "no parameters"},
      {"bad_host_char", "redis://h%41", "host"},
      {"ipv6_unclosed", "redis://[::1", "unclosed"},
      {"ipv6_junk", "redis://[::1]x", "after the IPv6"},
      {"ipv6_bad", "redis://[g::1]", "IPv6"},
      {"blank", "redis://h :1", "blank"},
      {"line_feed_in_password", "redis://:pw-secret\n@h", "control"},
      {"nul_in_url", std::string("redis://:pw-secret\0@h", 21), "control"},
      {"non_ascii", "redis://h\xc3\xa9", "non-ASCII"},
      {"unix_with_host", "unix://localhost/tmp/r.sock", "names no host"},
      {"unix_relative", "unix://r.sock", "names no host"},
      {"unix_root_only", "unix:///", "socket path"},
      {"unix_folder", "unix:///tmp/", "socket path"},
      {"unix_too_long", "unix:///" + std::string(110, 'a'), "socket path"},
      {"unix_unknown_param", "unix:///tmp/r.sock?password=pw-secret", "db=N"},
      {"unix_two_params", "unix:///tmp/r.sock?db=1&db=2", "db=N"},
      {"unix_db_text", "unix:///tmp/r.sock?db=x", "db=N"},
      {"unix_escaped_control", "unix:///tmp/r%0A.sock", "control"},
      {"unix_fragment", "unix:///tmp/r.sock#x", "fragment"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    zt::ReplayStoreAddress a;
    // Preset so the check at the end shows a failed parse writes nothing into the address, not
    // even partly.
    a.host = "untouched";
    // Starts null so the ASSERT_NE below shows a failure always sets a reason.
    const char* reason = nullptr;
    EXPECT_FALSE(zt::ParseReplayStoreUrl(c.url, &a, &reason));
    ASSERT_NE(reason, nullptr);
    EXPECT_NE(std::string(reason).find(c.reason_part), std::string::npos) << reason;
    // Many refused URLs hold "pw-secret" where a password would stand; the reason may name the
    // fault but never quote the text.
    EXPECT_EQ(std::string(reason).find("pw-secret"), std::string::npos) << reason;
    EXPECT_EQ(a.host, "untouched");
    // The configuration check refuses it with the options' status.
    zt::ReplayStoreConfig config;
    config.url = c.url;
    // The same URLs go through the configuration check, which must refuse with the options'
    // status, and through DescribeReplayStore, which must not leak the password even for a URL it
    // could not parse.
    EXPECT_EQ(zt::ValidateReplayStoreConfig(config, &reason), zt::kSpecErrInvalidOptions);
    EXPECT_EQ(zt::DescribeReplayStore(config).find("pw-secret"), std::string::npos);
  }
}

// Walks the four configuration shapes: nothing set is valid and named "memory", a URL alone is
// valid and named by its redacted form, a URL with a function is refused, and a function alone is
// valid and named "function".
TEST(ReplayStoreUrlTest, ConfigurationsAndTheirNamesInLogLines) {
  // Only its presence in the configuration matters here; it returns 0 for any call.
  const auto function = [](const char*, size_t, uint32_t, void*) { return 0; };
  zt::ReplayStoreConfig config;
  // Non-null again so the next line shows a valid configuration clears the reason.
  const char* reason = "unset";
  EXPECT_EQ(zt::ValidateReplayStoreConfig(config, &reason), 0);
  EXPECT_EQ(reason, nullptr);
  EXPECT_EQ(zt::DescribeReplayStore(config), "memory");

  config.url = "redis://:pw-secret@127.0.0.1:6000/1";
  EXPECT_EQ(zt::ValidateReplayStoreConfig(config, &reason), 0);
  EXPECT_EQ(zt::DescribeReplayStore(config), "redis://:***@127.0.0.1:6000/1");

  // A URL and a function of the program's own: which one was meant?
  config.function = function;
  // Both a URL and a function set: refused with the options' status; the reason text is not
  // checked here.
  EXPECT_EQ(zt::ValidateReplayStoreConfig(config, &reason), zt::kSpecErrInvalidOptions);
  config.url.clear();
  EXPECT_EQ(zt::ValidateReplayStoreConfig(config, &reason), 0);
  EXPECT_EQ(zt::DescribeReplayStore(config), "function");
}

// The "options set" line shows a text option through this mask: the password
// goes, whatever it holds, and text without one stays as it is.
TEST(ReplayStoreUrlTest, OptionsLineMasksThePasswordOnly) {
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } kCases[] = {
      {"password", "redis://:pw-secret@10.0.0.5:6379/0", "redis://:***@10.0.0.5:6379/0"},
      {"user_and_password", "redis://u:pw-secret@h", "redis://u:***@h"},
      {"escaped_at", "redis://:pw%40secret@h:1/2", "redis://:***@h:1/2"},
      {"raw_at_and_colon", "redis://:pw@se:cret@h", "redis://:***@h"},
      {"no_password", "redis://10.0.0.5:6379/0", "redis://10.0.0.5:6379/0"},
      {"user_only", "redis://u@h:1", "redis://u@h:1"},
      {"at_in_socket_path", "unix:///run/a:b@c/r.sock?db=1", "unix:///run/a:b@c/r.sock?db=1"},
      {"not_a_url", "/etc/ssl/certs:x@y", "/etc/ssl/certs:x@y"},
      {"empty", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Exact equality, so any change beyond the password, such as an added ":6379/0", fails the
    // case.
    EXPECT_EQ(zt::MaskUrlPassword(c.text), c.shown);
  }
}

}  // namespace
