// The process-wide options: defaults, what is refused (and that a refusal
// changes nothing), the C record, the log's minimum level and sink, and
// options changed while other threads read them.
#include <printf.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZentroSpecSdk.h"
#include "ZentroSpecSdk_C.h"
#include "common/spec_log.h"
#include "common/spec_options.h"

namespace {

namespace zt = Velmora::Zentro;

const std::string kCaFile = std::string(ZENTRO_TEST_DATA_DIR) + "/options_ca.pem";

// Every option of the table, so that a comparison misses nothing, also of
// options added later.
void ExpectSame(const zt::SpecOptions& a, const zt::SpecOptions& b) {
#define ZT_OPTION(kind, name, ...) EXPECT_EQ(a.name(), b.name()) << #name;
#define ZT_OPTION_FUNCTION(name, ...)               \
  EXPECT_EQ(a.name(), b.name()) << #name;           \
  EXPECT_EQ(a.name##_context(), b.name##_context()) << #name;
#include "common/spec_options.inc"
#undef ZT_OPTION
#undef ZT_OPTION_FUNCTION
}

// A valid set in which every option but the sink differs from its default.
zt::SpecOptions AllChanged() {
  zt::SpecOptions o;
  o.set_verify_server_certificate(true)
      .set_ca_file(kCaFile)
      .set_ca_dir(ZENTRO_TEST_DATA_DIR)
      .set_connect_timeout_ms(1001)
      .set_read_timeout_ms(1002)
      .set_deadline_ms(1003)
      .set_answer_max_age_seconds(61)
      .set_callback_max_age_seconds(62)
      .set_reject_replayed_callbacks(true)
      .set_reuse_connections(true)
      .set_proxy("http://proxy.example:3128")
      .set_no_proxy(".internal.example")
      .set_use_environment_proxy(true)
      .set_log_min_level(zt::LOG_INFO);
  return o;
}

TEST(OptionsTest, DefaultsAreTheProtocol) {
  const zt::SpecOptions d;
  EXPECT_FALSE(d.verify_server_certificate());
  EXPECT_EQ(d.ca_file(), "");
  EXPECT_EQ(d.ca_dir(), "");
  EXPECT_EQ(d.connect_timeout_ms(), 0u);
  EXPECT_EQ(d.read_timeout_ms(), 0u);
  EXPECT_EQ(d.deadline_ms(), 0u);
  EXPECT_EQ(d.answer_max_age_seconds(), 0u);
  EXPECT_EQ(d.callback_max_age_seconds(), 0u);
  EXPECT_FALSE(d.reject_replayed_callbacks());
  EXPECT_FALSE(d.reuse_connections());
  EXPECT_EQ(d.proxy(), "");
  EXPECT_EQ(d.no_proxy(), "");
  EXPECT_FALSE(d.use_environment_proxy());
  EXPECT_EQ(d.log_min_level(), zt::LOG_DBG);
  EXPECT_EQ(d.log_sink(), nullptr);
  EXPECT_EQ(d.log_sink_context(), nullptr);
  // A process that never sets options runs with exactly these, and so does
  // one that applies a fresh C record.
  ExpectSame(zt::SpecGetOptions(), d);
  ASSERT_EQ(zt::SpecSetOptions(AllChanged()), 0);
  SpecOptionsC* fresh = SpecOptionsCreate();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(SpecApplyOptions(fresh), 0);
  SpecOptionsDestroy(fresh);
  ExpectSame(zt::SpecGetOptions(), d);
}

TEST(OptionsTest, SetThenGetRoundTrips) {
  const zt::SpecOptions o = AllChanged();
  ASSERT_EQ(zt::SpecSetOptions(o), 0);
  ExpectSame(zt::SpecGetOptions(), o);
}

TEST(OptionsTest, RefusedOptionsChangeNothing) {
  const std::string dir = testing::TempDir() + "/options_refusals_" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p " + dir + " && printf 'no pem here\\n' > " + dir +
                    "/garbage.pem && : > " + dir + "/unreadable.pem && chmod 000 " +
                    dir + "/unreadable.pem")
                       .c_str()),
            0);
  struct Case {
    const char* name;
    std::function<void(zt::SpecOptions*)> change;
  };
  const Case kCases[] = {
      {"replay_without_max_age",
       [](zt::SpecOptions* o) { o->set_callback_max_age_seconds(0); }},
      {"ca_file_missing", [&](zt::SpecOptions* o) { o->set_ca_file(dir + "/none.pem"); }},
      {"ca_file_is_folder", [&](zt::SpecOptions* o) { o->set_ca_file(dir); }},
      {"ca_file_without_certificate",
       [&](zt::SpecOptions* o) { o->set_ca_file(dir + "/garbage.pem"); }},
      {"ca_dir_missing", [&](zt::SpecOptions* o) { o->set_ca_dir(dir + "/none"); }},
      {"ca_dir_is_file", [&](zt::SpecOptions* o) { o->set_ca_dir(kCaFile); }},
      {"log_level_0", [](zt::SpecOptions* o) { o->set_log_min_level(zt::LogLevel(0)); }},
      {"log_level_4", [](zt::SpecOptions* o) { o->set_log_min_level(zt::LogLevel(4)); }},
      {"proxy_https_scheme", [](zt::SpecOptions* o) { o->set_proxy("https://proxy:3128"); }},
      {"proxy_socks_scheme", [](zt::SpecOptions* o) { o->set_proxy("socks5://proxy:1080"); }},
      {"proxy_without_scheme", [](zt::SpecOptions* o) { o->set_proxy("proxy:3128"); }},
      {"proxy_without_port", [](zt::SpecOptions* o) { o->set_proxy("http://proxy"); }},
      {"proxy_port_0", [](zt::SpecOptions* o) { o->set_proxy("http://proxy:0"); }},
      {"proxy_with_path", [](zt::SpecOptions* o) { o->set_proxy("http://proxy:3128/x"); }},
      {"proxy_broken_escape", [](zt::SpecOptions* o) { o->set_proxy("http://u:%zz@proxy:1"); }},
  };
  const zt::SpecOptions in_force = AllChanged();
  ASSERT_EQ(zt::SpecSetOptions(in_force), 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Replacing everything, and changing only the option at fault: the
    // update is checked as the whole it would put in force.
    zt::SpecOptions bad = in_force;
    c.change(&bad);
    zt::SpecOptions bad_change;
    c.change(&bad_change);
    for (const auto& attempt : {std::make_pair("set", &bad), std::make_pair("update", &bad_change)}) {
      SCOPED_TRACE(attempt.first);
      testing::internal::CaptureStdout();
      const int32_t status = attempt.first == std::string("set") ? zt::SpecSetOptions(*attempt.second)
                                                                 : zt::SpecUpdateOptions(*attempt.second);
      EXPECT_EQ(status, zt::kSpecErrInvalidOptions);
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_NE(out.find(",ERR,,spec_options.cpp,"), std::string::npos) << out;
      EXPECT_NE(out.find("options refused: "), std::string::npos) << out;
      ExpectSame(zt::SpecGetOptions(), in_force);
    }
  }
  // Root reads any file, so the mode proves nothing there.
  if (geteuid() != 0) {
    zt::SpecOptions bad = in_force;
    bad.set_ca_file(dir + "/unreadable.pem");
    EXPECT_EQ(zt::SpecSetOptions(bad), zt::kSpecErrInvalidOptions);
    ExpectSame(zt::SpecGetOptions(), in_force);
  }
  system(("chmod 600 " + dir + "/unreadable.pem; rm -rf " + dir).c_str());
}

// The C record: every setter lands in its field, null texts are empty, and
// what the C++ call refuses the C call refuses too, with nothing changed.
TEST(OptionsTest, CRecordMatchesTheStruct) {
  static int sink_context = 0;
  auto sink = [](const char*, size_t, void*) {};
  SpecOptionsC* c = SpecOptionsCreate();
  ASSERT_NE(c, nullptr);
  SpecOptionsSetVerifyServerCertificate(c, 7);
  SpecOptionsSetCaFile(c, kCaFile.c_str());
  SpecOptionsSetCaDir(c, ZENTRO_TEST_DATA_DIR);
  SpecOptionsSetConnectTimeoutMs(c, 1001);
  SpecOptionsSetReadTimeoutMs(c, 1002);
  SpecOptionsSetDeadlineMs(c, 1003);
  SpecOptionsSetAnswerMaxAgeSeconds(c, 61);
  SpecOptionsSetCallbackMaxAgeSeconds(c, 62);
  SpecOptionsSetRejectReplayedCallbacks(c, 1);
  SpecOptionsSetReuseConnections(c, 1);
  SpecOptionsSetProxy(c, "http://proxy.example:3128");
  SpecOptionsSetNoProxy(c, ".internal.example");
  SpecOptionsSetUseEnvironmentProxy(c, 2);
  SpecOptionsSetLogMinLevel(c, 'I');
  SpecOptionsSetLogSink(c, sink, &sink_context);
  ASSERT_EQ(SpecApplyOptions(c), 0);
  zt::SpecOptions expected = AllChanged();
  expected.set_log_sink(sink, &sink_context);
  ExpectSame(zt::SpecGetOptions(), expected);

  struct Case {
    const char* name;
    std::function<void(SpecOptionsC*)> change;
  };
  const Case kRefused[] = {
      {"replay_without_max_age", [](SpecOptionsC* o) { SpecOptionsSetCallbackMaxAgeSeconds(o, 0); }},
      {"level_W", [](SpecOptionsC* o) { SpecOptionsSetLogMinLevel(o, 'W'); }},
      {"level_lower_case", [](SpecOptionsC* o) { SpecOptionsSetLogMinLevel(o, 'i'); }},
      {"ca_file_missing", [](SpecOptionsC* o) { SpecOptionsSetCaFile(o, "/nonexistent/ca.pem"); }},
      {"proxy_https_scheme", [](SpecOptionsC* o) { SpecOptionsSetProxy(o, "https://proxy:3128"); }},
  };
  for (const Case& r : kRefused) {
    SCOPED_TRACE(r.name);
    SpecOptionsC* bad = SpecOptionsCreate();
    SpecOptionsSetRejectReplayedCallbacks(bad, 1);
    SpecOptionsSetCallbackMaxAgeSeconds(bad, 5);
    r.change(bad);
    EXPECT_EQ(SpecApplyOptions(bad), zt::kSpecErrInvalidOptions);
    SpecOptionsDestroy(bad);
    ExpectSame(zt::SpecGetOptions(), expected);
  }
  EXPECT_EQ(SpecApplyOptions(nullptr), zt::kSpecErrInvalidOptions);

  // Null texts are empty; a later valid level replaces a refused one.
  SpecOptionsSetCaFile(c, nullptr);
  SpecOptionsSetCaDir(c, nullptr);
  SpecOptionsSetLogMinLevel(c, 'x');
  SpecOptionsSetLogMinLevel(c, 'E');
  SpecOptionsSetLogSink(c, nullptr, nullptr);
  ASSERT_EQ(SpecApplyOptions(c), 0);
  expected.set_ca_file("").set_ca_dir("").set_log_min_level(zt::LOG_ERR).set_log_sink(nullptr, nullptr);
  ExpectSame(zt::SpecGetOptions(), expected);
  SpecOptionsDestroy(c);
  SpecOptionsDestroy(nullptr);

  // Setters on a null record do nothing.
  SpecOptionsSetCaFile(nullptr, "x");
  SpecOptionsSetLogMinLevel(nullptr, 'E');
  SpecOptionsSetDeadlineMs(nullptr, 1);
}

// ---- The log ----------------------------------------------------------------

// A printf conversion that counts how often it is formatted, so a test can
// tell a line that was dropped before formatting from one formatted and then
// thrown away.
std::atomic<int> g_formatted{0};

int PrintCounted(FILE* stream, const struct printf_info*, const void* const*) {
  g_formatted.fetch_add(1);
  return fprintf(stream, "counted");
}

int CountedArgInfo(const struct printf_info*, size_t n, int* types, int*) {
  if (n > 0) types[0] = PA_INT;
  return 1;
}

// Logs through the library with the counting conversion, which the
// compiler's format check does not know.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
void LogCounted(zt::LogLevel level) {
  zt::SpecLog(level, __FILE__, __LINE__, "counted=%W", 0);
}
#pragma GCC diagnostic pop

TEST(OptionsLogTest, MinimumLevelDropsLinesBeforeFormatting) {
  ASSERT_EQ(register_printf_specifier('W', PrintCounted, CountedArgInfo), 0);
  struct Case {
    zt::LogLevel min_level;
    int expected_formats;  // of the ERR, INFO, DBG and level-4 lines
    const char* expected_levels;
  };
  const Case kCases[] = {
      {zt::LOG_DBG, 4, "ERR INFO DBG UNKNOWN "},
      {zt::LOG_INFO, 2, "ERR INFO "},
      {zt::LOG_ERR, 1, "ERR "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.min_level);
    zt::SpecOptions o;
    o.set_log_min_level(c.min_level);
    testing::internal::CaptureStdout();
    ASSERT_EQ(zt::SpecSetOptions(o), 0);
    g_formatted = 0;
    for (int level : {1, 2, 3, 4}) LogCounted(zt::LogLevel(level));
    const int formatted = g_formatted.load();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(formatted, c.expected_formats);
    std::string levels;
    for (const char* name : {"ERR", "INFO", "DBG", "UNKNOWN"}) {
      if (out.find("," + std::string(name) + ",,options_test.cpp,") != std::string::npos) {
        levels += std::string(name) + " ";
      }
    }
    EXPECT_EQ(levels, c.expected_levels) << out;
  }
}

// Collects what a sink receives.
struct Collected {
  std::mutex mutex;
  std::vector<std::string> lines;
  bool nul_after_each = true;
};

void CollectLine(const char* line, size_t length, void* context) {
  auto* c = static_cast<Collected*>(context);
  std::lock_guard<std::mutex> lock(c->mutex);
  c->lines.emplace_back(line, length);
  if (line[length] != '\0') c->nul_after_each = false;
}

TEST(OptionsLogTest, SinkReceivesFinishedLinesInsteadOfStdout) {
  Collected got;
  zt::SpecOptions o;
  o.set_log_sink(CollectLine, &got);
  testing::internal::CaptureStdout();
  ASSERT_EQ(zt::SpecSetOptions(o), 0);
  zt::SpecLog("rid-7", zt::LOG_INFO, "/x/sink.cpp", 12, "to the sink %d", 1);
  SpecLogC('E', "c_file.c", 3, "from C");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  ASSERT_EQ(got.lines.size(), 3u);  // "options set", and the two lines
  EXPECT_NE(got.lines[0].find(",INFO,,spec_options.cpp,"), std::string::npos);
  EXPECT_NE(got.lines[0].find("options set: "), std::string::npos);
  EXPECT_EQ(got.lines[1].compare(0, 3, "1,<"), 0);
  EXPECT_NE(got.lines[1].find(",INFO,rid-7,sink.cpp,12,to the sink 1\n"), std::string::npos)
      << got.lines[1];
  EXPECT_NE(got.lines[2].find(",ERR,,c_file.c,3,from C\n"), std::string::npos);
  EXPECT_TRUE(got.nul_after_each);

  // Back to standard output.
  testing::internal::CaptureStdout();
  ASSERT_EQ(zt::SpecSetOptions(zt::SpecOptions()), 0);
  zt::SpecLog(zt::LOG_INFO, "f.cpp", 1, "on stdout");
  const std::string back = testing::internal::GetCapturedStdout();
  EXPECT_NE(back.find(",f.cpp,1,on stdout\n"), std::string::npos);
  EXPECT_EQ(got.lines.size(), 3u);
}

// A sink that logs or changes options must neither recurse nor deadlock: the
// sink runs with the options lock held shared, which every change takes
// exclusively, so a change from inside it is refused, on every surface.
struct Reentry {
  const char* name;
  int32_t (*change)();
};

const Reentry kReentries[] = {
    {"SpecSetOptions", [] { return zt::SpecSetOptions(zt::SpecOptions()); }},
    {"SpecUpdateOptions",
     [] { return zt::SpecUpdateOptions(zt::SpecOptions().set_deadline_ms(5)); }},
    {"SpecApplyOptions",
     [] {
       SpecOptionsC* c = SpecOptionsCreate();
       const int32_t status = SpecApplyOptions(c);
       SpecOptionsDestroy(c);
       return status;
     }},
    {"SpecUpdateOptionsC",
     [] {
       SpecOptionsC* c = SpecOptionsCreate();
       SpecOptionsSetLogSink(c, nullptr, nullptr);
       const int32_t status = SpecUpdateOptionsC(c);
       SpecOptionsDestroy(c);
       return status;
     }},
};

struct ReentryContext {
  Collected collected;
  const Reentry* reentry = nullptr;
};

void ReenteringSink(const char* line, size_t length, void* context) {
  auto* c = static_cast<ReentryContext*>(context);
  zt::SpecLog(zt::LOG_ERR, "inner.cpp", 1, "from inside the sink");
  const int32_t status = c->reentry->change();
  std::lock_guard<std::mutex> lock(c->collected.mutex);
  c->collected.lines.emplace_back(line, length);
  c->collected.lines.push_back("change=" + std::to_string(status));
}

TEST(OptionsLogTest, SinkThatLogsOrChangesOptions) {
  for (const Reentry& r : kReentries) {
    SCOPED_TRACE(r.name);
    ReentryContext got;
    got.reentry = &r;
    zt::SpecOptions o;
    o.set_log_sink(ReenteringSink, &got);
    testing::internal::CaptureStdout();
    ASSERT_EQ(zt::SpecSetOptions(o), 0);
    zt::SpecLog(zt::LOG_INFO, "outer.cpp", 2, "outer");
    ASSERT_EQ(zt::SpecSetOptions(zt::SpecOptions()), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("from inside the sink"), std::string::npos) << out;
    const std::vector<std::string>& lines = got.collected.lines;
    ASSERT_EQ(lines.size(), 4u);  // "options set" and "outer", each with its change
    EXPECT_NE(lines[2].find(",outer.cpp,2,outer\n"), std::string::npos);
    EXPECT_EQ(lines[1], "change=" + std::to_string(zt::kSpecErrInvalidOptions));
    EXPECT_EQ(lines[3], "change=" + std::to_string(zt::kSpecErrInvalidOptions));
  }
}

// ---- The options object ------------------------------------------------------

// The object's size never changes when options are added: programs built
// against one version keep working with the next.
static_assert(sizeof(zt::SpecOptions) == sizeof(void*),
              "SpecOptions must stay one pointer to its values");

TEST(OptionsObjectTest, CopiesAreDeepAndKeepWhatWasSet) {
  zt::SpecOptions a;
  a.set_ca_file(kCaFile).set_deadline_ms(7);
  zt::SpecOptions b = a;
  b.set_ca_file("elsewhere").set_deadline_ms(8);
  EXPECT_EQ(a.ca_file(), kCaFile);
  EXPECT_EQ(a.deadline_ms(), 7u);
  zt::SpecOptions c;
  c = b;
  b.set_ca_file("third");
  EXPECT_EQ(c.ca_file(), "elsewhere");
  c = c;  // self-assignment keeps the values
  EXPECT_EQ(c.deadline_ms(), 8u);

  // The copy carries which setters were called: an update with it changes
  // those two options and nothing else.
  ASSERT_EQ(zt::SpecSetOptions(AllChanged()), 0);
  zt::SpecOptions copy = a;
  ASSERT_EQ(zt::SpecUpdateOptions(copy), 0);
  zt::SpecOptions expected = AllChanged();
  expected.set_ca_file(kCaFile).set_deadline_ms(7);
  ExpectSame(zt::SpecGetOptions(), expected);

  // What SpecGetOptions returns counts as unset: updating with it changes
  // nothing, even when other options changed since it was read.
  const zt::SpecOptions read = zt::SpecGetOptions();
  ASSERT_EQ(zt::SpecUpdateOptions(zt::SpecOptions().set_read_timeout_ms(99)), 0);
  ASSERT_EQ(zt::SpecUpdateOptions(read), 0);
  EXPECT_EQ(zt::SpecGetOptions().read_timeout_ms(), 99u);
  ASSERT_EQ(zt::SpecSetOptions(zt::SpecOptions()), 0);
}

// An update that sets one option changes that one alone, for every option of
// the table, from C++ and from C alike.
TEST(OptionsObjectTest, UpdateChangesOnlyWhatWasSet) {
  static int context = 0;
  auto sink = [](const char*, size_t, void*) {};
  zt::SpecOptions all = AllChanged();
  all.set_log_sink(sink, &context);
  struct Row {
    const char* name;
    std::function<void(zt::SpecOptions*)> set;
  };
  const Row kRows[] = {
#define ZT_OPTION(kind, name, ...) \
  {#name, [&](zt::SpecOptions* o) { o->set_##name(all.name()); }},
#define ZT_OPTION_FUNCTION(name, ...) \
  {#name, [&](zt::SpecOptions* o) { o->set_##name(all.name(), all.name##_context()); }},
#include "common/spec_options.inc"
#undef ZT_OPTION
#undef ZT_OPTION_FUNCTION
  };
  // The callback max age comes first, so that replay rejection may follow.
  const zt::SpecOptions base = zt::SpecOptions().set_callback_max_age_seconds(5);
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    zt::SpecOptions expected = base;
    row.set(&expected);
    zt::SpecOptions change;
    row.set(&change);

    ASSERT_EQ(zt::SpecSetOptions(base), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zt::SpecUpdateOptions(change), 0);
    testing::internal::GetCapturedStdout();
    ExpectSame(zt::SpecGetOptions(), expected);
  }
  // The C record's update: only what its setters set.
  ASSERT_EQ(zt::SpecSetOptions(AllChanged()), 0);
  SpecOptionsC* c = SpecOptionsCreate();
  ASSERT_NE(c, nullptr);
  SpecOptionsSetDeadlineMs(c, 5);
  SpecOptionsSetLogSink(c, sink, &context);
  ASSERT_EQ(SpecUpdateOptionsC(c), 0);
  SpecOptionsDestroy(c);
  zt::SpecOptions expected = AllChanged();
  expected.set_deadline_ms(5).set_log_sink(sink, &context);
  ExpectSame(zt::SpecGetOptions(), expected);

  // An update is checked as the whole it puts in force: replay rejection is
  // refused while no callback max age is in force, or set with it.
  ASSERT_EQ(zt::SpecSetOptions(zt::SpecOptions()), 0);
  EXPECT_EQ(zt::SpecUpdateOptions(zt::SpecOptions().set_reject_replayed_callbacks(true)),
            zt::kSpecErrInvalidOptions);
  EXPECT_FALSE(zt::SpecGetOptions().reject_replayed_callbacks());
  EXPECT_EQ(SpecUpdateOptionsC(nullptr), zt::kSpecErrInvalidOptions);
  ASSERT_EQ(zt::SpecSetOptions(zt::SpecOptions()), 0);
}

// ---- Changes while other threads work ----------------------------------------

// Once SpecSetOptions has returned, the sink it replaced is never called
// again: a program may free that sink's context at once.
TEST(OptionsConcurrencyTest, ReplacedSinkIsNotCalledAfterReturn) {
  struct Counting {
    std::atomic<int> calls{0};
    std::atomic<bool> retired{false};
    std::atomic<int> calls_after_retired{0};
  };
  auto sink = [](const char*, size_t, void* context) {
    auto* c = static_cast<Counting*>(context);
    c->calls.fetch_add(1);
    if (c->retired.load()) c->calls_after_retired.fetch_add(1);
  };
  std::vector<Counting> sinks(40);
  std::atomic<bool> stop{false};
  std::atomic<long> logged{0};
  Counting first;
  zt::SpecOptions o;
  o.set_log_sink(sink, &first);
  ASSERT_EQ(zt::SpecSetOptions(o), 0);
  std::vector<std::thread> loggers;
  for (int t = 0; t < 3; ++t) {
    loggers.emplace_back([&stop, &logged] {
      while (!stop.load()) {
        zt::SpecLog(zt::LOG_INFO, "t.cpp", 1, "busy");
        ++logged;
      }
    });
  }
  // On a busy machine the loggers may start late.
  while (logged.load() < 30) std::this_thread::yield();
  for (Counting& c : sinks) {
    zt::SpecOptions o;
    o.set_log_sink(sink, &c);
    ASSERT_EQ(zt::SpecSetOptions(o), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The next change retires this sink; after it returns, no more calls.
    if (&c != &sinks.front()) (&c - 1)->retired.store(true);
  }
  stop.store(true);
  for (std::thread& t : loggers) t.join();
  ASSERT_EQ(zt::SpecSetOptions(zt::SpecOptions()), 0);
  int total = 0;
  for (Counting& c : sinks) {
    total += c.calls.load();
    EXPECT_EQ(c.calls_after_retired.load(), 0);
  }
  EXPECT_GT(total, 0);
}

// Readers never see a mixture of two option sets: each set written here has
// every number equal, so any reader that finds two different numbers saw
// half an update.
TEST(OptionsConcurrencyTest, ReadersSeeWholeSnapshots) {
  auto uniform = [](uint32_t k) {
    zt::SpecOptions o;
    o.set_connect_timeout_ms(k).set_read_timeout_ms(k).set_deadline_ms(k);
    o.set_answer_max_age_seconds(k).set_callback_max_age_seconds(k);
    o.set_reject_replayed_callbacks((k % 2) == 1);
    o.set_ca_dir((k % 2) == 1 ? ZENTRO_TEST_DATA_DIR : "");
    // Errors only, so the "options set" line of each change is not written.
    o.set_log_min_level(zt::LOG_ERR);
    return o;
  };
  ASSERT_EQ(zt::SpecSetOptions(uniform(1)), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const zt::OptionsSnapshot s = zt::CurrentOptions();
        const uint32_t k = s->connect_timeout_ms;
        const zt::SpecOptions copy = zt::SpecGetOptions();
        if (s->read_timeout_ms != k || s->deadline_ms != k ||
            s->answer_max_age_seconds != k || s->callback_max_age_seconds != k ||
            s->reject_replayed_callbacks != ((k % 2) == 1) ||
            s->ca_dir.empty() == ((k % 2) == 1) ||
            copy.read_timeout_ms() != copy.connect_timeout_ms()) {
          torn.fetch_add(1);
        }
        reads.fetch_add(1);
      }
    });
  }
  testing::internal::CaptureStdout();
  // At least 400 changes, and changes until the readers have had their
  // share of the processor (on a busy machine they may start late).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (uint32_t k = 2; k < 400 || (reads.load() < 2000 &&
                                   std::chrono::steady_clock::now() < give_up);
       ++k) {
    ASSERT_EQ(zt::SpecSetOptions(uniform(k)), 0);
  }
  stop.store(true);
  for (std::thread& t : readers) t.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GE(reads.load(), 2000);
}

// Two threads change different options at once: one keeps setting timeouts,
// the other keeps replacing the log sink and retiring the one it replaced, as
// a program that frees its context then would. Each update changes only its
// own options in one step, so no line reaches a retired sink (a reader that
// wrote back the whole set it had read would put a retired sink back), and
// each thread's last change is what stays in force.
TEST(OptionsConcurrencyTest, UpdatesOfDifferentOptionsDoNotUndoEachOther) {
  struct Context {
    std::atomic<bool> retired{false};
  };
  static std::atomic<long> lines{0};
  static std::atomic<long> late_lines{0};
  auto sink = [](const char*, size_t, void* context) {
    lines.fetch_add(1);
    if (static_cast<Context*>(context)->retired.load()) late_lines.fetch_add(1);
  };
  lines = 0;
  late_lines = 0;
  std::vector<std::unique_ptr<Context>> contexts;
  contexts.push_back(std::make_unique<Context>());
  ASSERT_EQ(zt::SpecSetOptions(zt::SpecOptions().set_log_sink(sink, contexts.back().get())), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  uint32_t last_deadline = 0;
  std::thread setter([&] {
    for (uint32_t k = 1; !stop.load(); ++k) {
      // Each change logs its "options set" line, through the sink in force.
      if (zt::SpecUpdateOptions(zt::SpecOptions().set_deadline_ms(k).set_reuse_connections(k % 2 == 0)) != 0) {
        failures.fetch_add(1);
      }
      last_deadline = k;
    }
  });
  std::thread swapper([&] {
    // At least a second, so that a busy machine lets both threads overlap.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int i = 0; i < 200 || std::chrono::steady_clock::now() < end; ++i) {
      Context* previous = contexts.back().get();
      contexts.push_back(std::make_unique<Context>());
      if (zt::SpecUpdateOptions(zt::SpecOptions().set_log_sink(sink, contexts.back().get())) != 0) {
        failures.fetch_add(1);
      }
      previous->retired.store(true);
      std::this_thread::yield();
    }
    stop.store(true);
  });
  swapper.join();
  setter.join();
  const zt::SpecOptions in_force = zt::SpecGetOptions();
  ASSERT_EQ(zt::SpecSetOptions(zt::SpecOptions()), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(lines.load(), 0);
  EXPECT_EQ(late_lines.load(), 0) << "of " << lines.load() << " lines";
  EXPECT_EQ(in_force.log_sink_context(), contexts.back().get());
  EXPECT_EQ(in_force.deadline_ms(), last_deadline);
}

}  // namespace
