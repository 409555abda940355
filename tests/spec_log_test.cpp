// The line log: the exact line for a fixed clock reading, and the lines that
// SpecLog really writes to standard output (captured), field by field.
#include "common/spec_log.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZentroSpecSdk.h"

namespace {

namespace zt = Velmora::Zentro;

// 2023-11-14 22:13:20 UTC.
constexpr time_t kSeconds = 1700000000;

class SpecLogFormatTest : public testing::Test {
 protected:
  // The calendar fields are local time; pin the zone so the text is fixed.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(SpecLogFormatTest, LineForFixedClock) {
  struct Case {
    const char* name;
    suseconds_t usec;
    const char* level;
    const char* req_id;
    const char* file;
    const char* message;
    const char* line;
  };
  const Case kCases[] = {
      {"millis_truncated", 999999, "INFO", "r1", "a.cpp", "hello",
       "1,<123,456>,2023-11-14 22:13:20.999,INFO,r1,a.cpp,42,hello\n"},
      {"millis_zero_padded", 5000, "ERR", "r1", "a.cpp", "x",
       "1,<123,456>,2023-11-14 22:13:20.005,ERR,r1,a.cpp,42,x\n"},
      {"below_one_milli", 999, "DBG", "", "a.cpp", "x",
       "1,<123,456>,2023-11-14 22:13:20.000,DBG,,a.cpp,42,x\n"},
      {"commas_written_as_is", 0, "INFO", "a,b", "f", "c,d",
       "1,<123,456>,2023-11-14 22:13:20.000,INFO,a,b,f,42,c,d\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    struct timeval now = {kSeconds, c.usec};
    char out[256];
    const int n = zt::FormatLogLine(out, sizeof(out), 123, 456, now, c.level,
                                    c.req_id, c.file, 42, c.message);
    EXPECT_EQ(std::string(out), c.line);
    EXPECT_EQ(n, static_cast<int>(std::string(c.line).size()));
  }
}

TEST_F(SpecLogFormatTest, CalendarFieldsAreZeroPadded) {
  struct timeval now = {0, 1000};  // 1970-01-01 00:00:00.001
  char out[256];
  zt::FormatLogLine(out, sizeof(out), 1, 2, now, "INFO", "", "f", 0, "");
  EXPECT_STREQ(out, "1,<1,2>,1970-01-01 00:00:00.001,INFO,,f,0,\n");
}

TEST(SpecLogNamesTest, LevelNamesAndBaseNames) {
  EXPECT_STREQ(zt::LogLevelName(1), "ERR");
  EXPECT_STREQ(zt::LogLevelName(2), "INFO");
  EXPECT_STREQ(zt::LogLevelName(3), "DBG");
  EXPECT_STREQ(zt::LogLevelName(0), "UNKNOWN");
  EXPECT_STREQ(zt::LogLevelName(4), "UNKNOWN");
  EXPECT_STREQ(zt::LogLevelName(-1), "UNKNOWN");

  EXPECT_STREQ(zt::LogFileBaseName("/a/b/c.cpp"), "c.cpp");
  EXPECT_STREQ(zt::LogFileBaseName("c.cpp"), "c.cpp");
  EXPECT_STREQ(zt::LogFileBaseName("a/b/"), "");
  EXPECT_STREQ(zt::LogFileBaseName(""), "");
  EXPECT_STREQ(zt::LogFileBaseName(nullptr), "");
}

// One captured line split into its fields. The message is everything after
// the eighth comma, since commas inside it are not escaped.
struct LogLine {
  int pid = -1;
  int tid = -1;
  std::string stamp;
  std::string level;
  std::string req_id;
  std::string file;
  std::string line;
  std::string message;
};

// Splits the captured text into lines (at line feeds only: a carriage
// return in a message is part of it).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "output does not end with a line feed";
  return lines;
}

// Parses a line whose request id and file name hold no comma. Done by hand:
// std::regex recurses per character and would overflow on long messages.
LogLine Parse(const std::string& text) {
  LogLine out;
  const size_t close = text.find(">,");
  const size_t comma = text.find(',', 3);
  if (text.compare(0, 3, "1,<") != 0 || close == std::string::npos ||
      comma > close) {
    ADD_FAILURE() << "not a log line: " << text.substr(0, 200);
    return out;
  }
  out.pid = std::stoi(text.substr(3, comma - 3));
  out.tid = std::stoi(text.substr(comma + 1, close - comma - 1));
  size_t pos = close + 2;
  std::string* fields[] = {&out.stamp, &out.level, &out.req_id, &out.file,
                           &out.line};
  for (std::string* field : fields) {
    const size_t end = text.find(',', pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "too few fields: " << text.substr(0, 200);
      return out;
    }
    *field = text.substr(pos, end - pos);
    pos = end + 1;
  }
  out.message = text.substr(pos);
  static const std::regex kStamp(
      "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}");
  EXPECT_TRUE(std::regex_match(out.stamp, kStamp)) << out.stamp;
  EXPECT_TRUE(std::regex_match(out.line, std::regex("-?\\d+"))) << out.line;
  return out;
}

template <typename F>
std::string Capture(F&& log) {
  testing::internal::CaptureStdout();
  log();
  return testing::internal::GetCapturedStdout();
}

TEST(SpecLogTest, PrintedLineCarriesProcessThreadAndClock) {
  const time_t before = time(nullptr);
  const std::string out = Capture(
      [] { zt::SpecLog(zt::LOG_INFO, "/src/lib/x.cpp", 77, "n=%d", 5); });
  const time_t after = time(nullptr);
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 1u);
  const LogLine l = Parse(lines[0]);
  EXPECT_EQ(l.pid, static_cast<int>(getpid()));
  EXPECT_EQ(l.tid, static_cast<int>(syscall(SYS_gettid)));
  EXPECT_EQ(l.level, "INFO");
  EXPECT_EQ(l.req_id, "");
  EXPECT_EQ(l.file, "x.cpp");
  EXPECT_EQ(l.line, "77");
  EXPECT_EQ(l.message, "n=5");

  // The stamp is the local time of the call, to the second.
  struct tm t = {};
  ASSERT_NE(strptime(l.stamp.c_str(), "%Y-%m-%d %H:%M:%S", &t), nullptr);
  t.tm_isdst = -1;
  const time_t stamped = mktime(&t);
  EXPECT_GE(stamped, before - 1);
  EXPECT_LE(stamped, after);
}

// The ids of a line are those of the thread and process that write it:
// kept from one line to the next, they must still change with the thread,
// and in a child forked after lines were written.
TEST(SpecLogTest, LineIdsFollowTheThreadAndAFork) {
  struct Seen {
    std::string line;
  };
  Seen seen;
  zt::SetLogRouting(zt::LOG_DBG,
                    [](const char* text, size_t length, void* context) {
                      static_cast<Seen*>(context)->line.assign(text, length);
                    },
                    &seen);
  const auto ids_of_a_line = [&seen] {
    zt::SpecLog(zt::LOG_INFO, "x.cpp", 1, "hello");
    const LogLine l = Parse(Lines(seen.line).at(0));
    return std::make_pair(l.pid, l.tid);
  };
  const auto own_ids = [] {
    return std::make_pair(static_cast<int>(getpid()), static_cast<int>(syscall(SYS_gettid)));
  };
  EXPECT_EQ(ids_of_a_line(), own_ids());
  EXPECT_EQ(ids_of_a_line(), own_ids());
  std::pair<int, int> on_thread, thread_ids;
  std::thread other([&] {
    on_thread = ids_of_a_line();
    thread_ids = own_ids();
  });
  other.join();
  EXPECT_EQ(on_thread, thread_ids);
  EXPECT_NE(on_thread.second, own_ids().second);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // gtest's checks do not reach the parent from here: the exit code does.
    _exit(ids_of_a_line() == own_ids() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  zt::SetLogRouting(zt::LOG_DBG, nullptr, nullptr);
}

TEST(SpecLogTest, OverloadsAndFields) {
  struct Case {
    const char* name;
    int overload;  // 0: no id, 1: const char* id, 2: std::string id
    zt::LogLevel level;
    const char* req_id;
    const char* file;
    const char* message;
    const char* level_name;
    const char* file_field;
    const char* message_field;
  };
  const Case kCases[] = {
      {"err", 0, zt::LOG_ERR, "", "a/b.cpp", "m", "ERR", "b.cpp", "m"},
      {"dbg_with_id", 1, zt::LOG_DBG, "Req16charsABCDEF", "b.cpp", "m", "DBG",
       "b.cpp", "m"},
      {"level_0_unknown", 1, static_cast<zt::LogLevel>(0), "r", "b.cpp", "m",
       "UNKNOWN", "b.cpp", "m"},
      {"string_id", 2, zt::LOG_INFO, "s1", "/x/y/z.cpp", "m", "INFO", "z.cpp",
       "m"},
      {"file_without_slash", 0, zt::LOG_INFO, "", "plain.cpp", "m", "INFO",
       "plain.cpp", "m"},
      {"file_ending_in_slash", 0, zt::LOG_INFO, "", "dir/", "m", "INFO", "",
       "m"},
      {"line_feeds_become_spaces", 0, zt::LOG_INFO, "", "f", "a\nb\n\n",
       "INFO", "f", "a b  "},
      // Every other control character is escaped, so no text can forge a
      // line or drive the reader's terminal.
      {"carriage_return_escaped", 0, zt::LOG_INFO, "", "f", "a\r\nb", "INFO", "f",
       "a\\x0D b"},
      {"forged_line", 0, zt::LOG_INFO, "", "f",
       "x\r\n1,<1,2>,2026-01-01 00:00:00.000,ERR,,f,1,forged", "INFO", "f",
       "x\\x0D 1,<1,2>,2026-01-01 00:00:00.000,ERR,,f,1,forged"},
      {"tab_escaped_comma_kept", 1, zt::LOG_INFO, "r", "f", "a\tb,c", "INFO", "f",
       "a\\x09b,c"},
      {"terminal_escape_and_delete", 0, zt::LOG_INFO, "", "f", "\x1b[2J\x7f\x01",
       "INFO", "f", "\\x1B[2J\\x7F\\x01"},
      {"utf8_kept", 0, zt::LOG_INFO, "", "f", "h\xc3\xa9llo", "INFO", "f",
       "h\xc3\xa9llo"},
      {"empty_message", 0, zt::LOG_INFO, "", "f", "", "INFO", "f", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string out = Capture([&c] {
      switch (c.overload) {
        case 0:
          zt::SpecLog(c.level, c.file, 9, "%s", c.message);
          break;
        case 1:
          zt::SpecLog(c.req_id, c.level, c.file, 9, "%s", c.message);
          break;
        default:
          zt::SpecLog(std::string(c.req_id), c.level, c.file, 9, "%s",
                      c.message);
      }
    });
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    const LogLine l = Parse(lines[0]);
    EXPECT_EQ(l.level, c.level_name);
    EXPECT_EQ(l.req_id, c.req_id);
    EXPECT_EQ(l.file, c.file_field);
    EXPECT_EQ(l.line, "9");
    EXPECT_EQ(l.message, c.message_field);
  }
}

// The request id and the file name are escaped as the message is, and null
// for either prints an empty field.
TEST(SpecLogTest, RequestIdAndFileAreEscapedAndMayBeNull) {
  const char* const no_text = nullptr;
  const std::string out = Capture([no_text] {
    zt::SpecLog("id\r\nforged", zt::LOG_INFO, "/src/b\nad.cpp", 1, "m");
    zt::SpecLog(std::string("a\x1b"), zt::LOG_INFO, no_text, 2, "m");
    zt::SpecLog(no_text, zt::LOG_ERR, no_text, 3, "m");
  });
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(Parse(lines[0]).req_id, "id\\x0D forged");
  EXPECT_EQ(Parse(lines[0]).file, "b ad.cpp");
  EXPECT_EQ(Parse(lines[1]).req_id, "a\\x1B");
  EXPECT_EQ(Parse(lines[1]).file, "");
  EXPECT_EQ(Parse(lines[2]).req_id, "");
  EXPECT_EQ(Parse(lines[2]).file, "");
}

// Escapes never make a line longer than the cut, nor cut one in half.
TEST(SpecLogTest, EscapedMessageIsCutWholeAt32767Bytes) {
  const std::string message(20000, '\x01');
  const std::string out = Capture(
      [&] { zt::SpecLog(zt::LOG_INFO, "f", 1, "%s", message.c_str()); });
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 1u);
  std::string expected;
  while (expected.size() + 4 <= 32767) expected += "\\x01";
  EXPECT_EQ(Parse(lines[0]).message, expected);
}

// With no request id the level name is followed by two commas in a row.
TEST(SpecLogTest, EmptyRequestIdGivesTwoCommas) {
  const std::string out =
      Capture([] { zt::SpecLog(zt::LOG_ERR, "f.cpp", 1, "x"); });
  EXPECT_NE(out.find(",ERR,,f.cpp,1,x\n"), std::string::npos) << out;
}

TEST(SpecLogTest, LongMessageIsCutAt32767Bytes) {
  const std::string message(40000, 'm');
  const std::string out = Capture(
      [&] { zt::SpecLog("r", zt::LOG_INFO, "f", 1, "%s", message.c_str()); });
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Parse(lines[0]).message, std::string(32767, 'm'));
}

// The message is cut before line feeds are replaced: a line feed just past
// the cut must not appear, and one just before it becomes a space.
TEST(SpecLogTest, CutHappensBeforeLineFeedsAreReplaced) {
  std::string message(32766, 'm');
  message += "\n\nafter";
  const std::string out = Capture(
      [&] { zt::SpecLog(zt::LOG_INFO, "f", 1, "%s", message.c_str()); });
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Parse(lines[0]).message, std::string(32766, 'm') + " ");
}

TEST(SpecLogTest, NullFormatWritesNothing) {
  // Through a variable: the compiler's format check rejects a literal null.
  const char* const no_format = nullptr;
  const std::string out = Capture([no_format] {
    zt::SpecLog(zt::LOG_ERR, "f.cpp", 1, no_format);
    zt::SpecLog("r", zt::LOG_ERR, "f.cpp", 1, no_format);
    zt::SpecLog(std::string("r"), zt::LOG_ERR, "f.cpp", 1, no_format);
  });
  EXPECT_EQ(out, "");
}

}  // namespace
