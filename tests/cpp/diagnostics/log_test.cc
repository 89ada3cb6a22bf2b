#include "diagnostics/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "diagnostics/log_config.h"
#include "diagnostics/sql_trace.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// Every test starts with the log off on stderr, the trace closed and no
// configuration in the environment.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"ZV_LOG_PATH", "ZV_LOG_LEVEL", "ZV_SQL_TRACE_PATH", "ZV_API_TRACE_PATH"}) {
      unsetenv(name);
    }
    zv::zv_log_configure(nullptr, zv::kLogOff);
    zv::zv_sql_trace_open(nullptr);
    dir_ = ::testing::TempDir() + "zv_log_test_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str());
  }
  void TearDown() override {
    zv::zv_log_configure(nullptr, zv::kLogOff);
    zv::zv_sql_trace_open(nullptr);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(LogTest, LineFormatCarriesTimeThreadLevelAndCategory) {
  const std::string path = Path("engine.log");
  zv::zv_log_configure(path.c_str(), zv::kLogDebug);
  zv::zv_log_write(zv::kLogInfo, "transport", "hello %d", 42);
  zv::zv_log_write(zv::kLogDebug, nullptr, "no category");
  zv::zv_log_write(zv::kLogTrace, "transport", "too detailed");
  std::thread([] { zv::zv_log_write(zv::kLogError, "api", "from another thread"); }).join();

  const std::string log = ReadFile(path);
  const std::regex line(
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z \[tid=(\d+)\] \[(INFO |DEBUG|ERROR)\] \[(\w+)\] (.*))");
  std::istringstream lines(log);
  std::string text;
  std::vector<std::smatch> matches;
  std::vector<std::string> kept;
  while (std::getline(lines, text)) kept.push_back(text);
  ASSERT_EQ(kept.size(), 3u) << log;
  std::smatch m0, m1, m2;
  ASSERT_TRUE(std::regex_match(kept[0], m0, line)) << kept[0];
  ASSERT_TRUE(std::regex_match(kept[1], m1, line)) << kept[1];
  ASSERT_TRUE(std::regex_match(kept[2], m2, line)) << kept[2];
  EXPECT_EQ(m0[2], "INFO ");
  EXPECT_EQ(m0[3], "transport");
  EXPECT_EQ(m0[4], "hello 42");
  EXPECT_EQ(m1[3], "zv");
  EXPECT_EQ(m0[1], m1[1]) << "one thread, one id";
  EXPECT_NE(m0[1], m2[1]) << "threads have distinct ids";
}

TEST_F(LogTest, NothingIsWrittenWhileOff) {
  ::testing::internal::CaptureStderr();
  zv::zv_log_write(zv::kLogError, "api", "should not appear");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LogTest, LongMessagesAreKeptWholeUpToTheLineLimit) {
  const std::string path = Path("long.log");
  zv::zv_log_configure(path.c_str(), zv::kLogInfo);
  const std::string medium(3000, 'm');  // beyond the 1 KiB stack buffer
  zv::zv_log_write(zv::kLogInfo, "api", "%s", medium.c_str());
  zv::zv_log_write(zv::kLogInfo, "api", "%s", std::string(6000, 'x').c_str());
  std::istringstream lines(ReadFile(path));
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_THAT(first, HasSubstr(medium));
  EXPECT_EQ(second.size() + 1, 5119u) << "the cut line is 5119 bytes with its newline";
}

TEST_F(LogTest, RotatesAtTenMebibytesKeepingFiveBackups) {
  const std::string path = Path("rot.log");
  zv::zv_log_configure(path.c_str(), zv::kLogInfo);
  const std::string filler(4000, 'r');
  // Seven rotations' worth: the oldest backups must fall off at number 5.
  for (int gen = 0; gen < 7; ++gen) {
    const std::string marker = "generation-" + std::to_string(gen);
    zv::zv_log_write(zv::kLogInfo, "api", "%s", marker.c_str());
    uint64_t written = 0;
    while (written < 10u * 1024 * 1024) {
      zv::zv_log_write(zv::kLogInfo, "api", "%s", filler.c_str());
      written += filler.size() + 60;
    }
  }
  zv::zv_log_write(zv::kLogInfo, "api", "after-rotation");
  EXPECT_THAT(ReadFile(path), HasSubstr("after-rotation"));
  EXPECT_LT(ReadFile(path).size(), 10u * 1024 * 1024);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_TRUE(Exists(path + "." + std::to_string(i))) << i;
  }
  EXPECT_FALSE(Exists(path + ".6"));
  EXPECT_THAT(ReadFile(path + ".1"), Not(HasSubstr("after-rotation")));
}

TEST_F(LogTest, UnwritablePathFallsBackToStderrWithOneMessage) {
  const std::string path = Path("missing-dir/engine.log");
  ::testing::internal::CaptureStderr();
  zv::zv_log_configure(path.c_str(), zv::kLogInfo);
  zv::zv_log_write(zv::kLogInfo, "api", "still logged");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("zv_log: failed to open '" + path +
                             "' for append (CreateFile error 2); falling back to stderr\n"));
  EXPECT_THAT(err, HasSubstr("[api] still logged"));
}

TEST_F(LogTest, ExistingFileIsAppendedNotTruncated) {
  const std::string path = Path("keep.log");
  std::ofstream(path) << "earlier content\n";
  zv::zv_log_configure(path.c_str(), zv::kLogInfo);
  zv::zv_log_write(zv::kLogInfo, "api", "new line");
  const std::string log = ReadFile(path);
  EXPECT_EQ(log.rfind("earlier content\n", 0), 0u);
  EXPECT_THAT(log, HasSubstr("new line"));
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST_F(LogTest, LogAndTraceFilesAreOwnerOnly) {
  const mode_t old_mask = ::umask(022);
  const std::string log = Path("engine.log");
  const std::string trace = Path("trace.log");
  const std::string existing = Path("existing.log");
  std::ofstream(existing) << "from an earlier run\n";
  ::chmod(existing.c_str(), 0644);
  zv::zv_log_configure(log.c_str(), zv::kLogInfo);
  zv::zv_sql_trace_open(trace.c_str());
  EXPECT_EQ(ModeOf(log), 0600u);
  EXPECT_EQ(ModeOf(trace), 0600u);
  zv::zv_log_configure(existing.c_str(), zv::kLogInfo);
  EXPECT_EQ(ModeOf(existing), 0600u);
  ::umask(old_mask);
}

TEST_F(LogTest, UrlPasswordsNeverReachTheLogWhoeverFormatsTheLine) {
  const std::string path = Path("urls.log");
  zv::zv_log_configure(path.c_str(), zv::kLogInfo);
  zv::zv_log_write(zv::kLogInfo, "transport", "Connecting to %s via %s", "http://bob:hunter2@cp:80/",
               "HTTP://proxyuser:pr0xy@proxy:3128");
  zv::zv_log_write(zv::kLogInfo, "transport", "plain %s", "http://cp:80/a@b");
  const std::string text = ReadFile(path);
  EXPECT_THAT(text, HasSubstr("Connecting to http://bob:[REDACTED]@cp:80/ via "
                              "HTTP://proxyuser:[REDACTED]@proxy:3128"));
  EXPECT_THAT(text, HasSubstr("plain http://cp:80/a@b"));
  EXPECT_THAT(text, Not(HasSubstr("hunter2")));
  EXPECT_THAT(text, Not(HasSubstr("pr0xy")));
}

TEST(LogLevels, ParseAndNameEveryLevel) {
  EXPECT_EQ(zv::ParseLogLevel("OFF"), 0);
  EXPECT_EQ(zv::ParseLogLevel("Error"), 1);
  EXPECT_EQ(zv::ParseLogLevel("warn"), 2);
  EXPECT_EQ(zv::ParseLogLevel("WARNING"), 2);
  EXPECT_EQ(zv::ParseLogLevel("info"), 3);
  EXPECT_EQ(zv::ParseLogLevel("debug"), 4);
  EXPECT_EQ(zv::ParseLogLevel("trace"), 5);
  EXPECT_EQ(zv::ParseLogLevel("verbose"), std::nullopt);
  EXPECT_EQ(zv::ParseLogLevel("info "), std::nullopt);
  EXPECT_STREQ(zv::LogLevelName(2), "WARN ");
  EXPECT_STREQ(zv::LogLevelName(9), "?????");
}

TEST_F(LogTest, EnvironmentLevelAloneLogsToStderr) {
  setenv("ZV_LOG_LEVEL", "debug", 1);
  ::testing::internal::CaptureStderr();
  zv::ConfigureDiagnostics({});
  zv::zv_log_write(zv::kLogDebug, "route", "debug line");
  zv::zv_log_write(zv::kLogTrace, "route", "trace line");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Engine log -> (stderr) (level=4 [from env]); SQL trace -> (off)"));
  EXPECT_THAT(err, HasSubstr("debug line"));
  EXPECT_THAT(err, Not(HasSubstr("trace line")));
}

TEST_F(LogTest, OptionsWinOverTheEnvironmentAndNamesPairAsDocumented) {
  const std::string engine = Path("engine.log");
  const std::string trace = Path("trace.log");
  setenv("ZV_LOG_LEVEL", "trace", 1);
  setenv("ZV_LOG_PATH", Path("env-trace.log").c_str(), 1);
  zv::ConfigureDiagnostics({trace.c_str(), engine.c_str(), "warning"});
  EXPECT_EQ(zv::g_log_level.load(), zv::kLogWarn);
  zv::zv_log_write(zv::kLogError, "api", "visible");
  zv::zv_sql_trace_statement("AdbcStatementExecuteQuery", "SELECT 1");
  zv::zv_log_configure(nullptr, zv::kLogOff);
  EXPECT_THAT(ReadFile(engine), HasSubstr("visible"));
  EXPECT_THAT(ReadFile(trace), HasSubstr("AdbcStatementExecuteQuery -> SELECT 1\n"));
  EXPECT_FALSE(Exists(Path("env-trace.log")));
}

TEST_F(LogTest, NoConfigurationCreatesNoFileAndLogsNothing) {
  ::testing::internal::CaptureStderr();
  zv::ConfigureDiagnostics({});
  zv::zv_log_write(zv::kLogError, "api", "nothing");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(zv::zv_sql_trace_enabled());
}

TEST_F(LogTest, EnvironmentTraceWithoutLevelAnnouncesItselfOnlyWhenInfoIsOn) {
  const std::string trace = Path("trace.log");
  setenv("ZV_LOG_PATH", trace.c_str(), 1);
  zv::zv_log_configure(nullptr, zv::kLogInfo);
  ::testing::internal::CaptureStderr();
  zv::ConfigureDiagnostics({});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("SQL trace -> " + trace + " [from env] (engine log: stderr)"));
  EXPECT_TRUE(zv::zv_sql_trace_enabled());
}

TEST_F(LogTest, SqlTraceScrubsSecretsAndNamesTheCaller) {
  const std::string trace = Path("trace.log");
  zv::zv_sql_trace_open(trace.c_str());
  zv::zv_sql_trace_statement(zv::zv_trace_label_top(), "CREATE USER bob PASSWORD='x'; Pwd=hunter2;");
  {
    zv::ScopedTraceLabel label("AdbcStatementExecuteQuery");
    zv::zv_sql_trace_statement(zv::zv_trace_label_top(), "SELECT 2");
  }
  zv::zv_sql_trace_statement(zv::zv_trace_label_top(), "SELECT 3");
  const std::string text = ReadFile(trace);
  EXPECT_THAT(text, HasSubstr("unknown -> CREATE USER bob PASSWORD=[REDACTED]; Pwd=[REDACTED];\n"));
  EXPECT_THAT(text, HasSubstr("AdbcStatementExecuteQuery -> SELECT 2\n"));
  EXPECT_THAT(text, HasSubstr("unknown -> SELECT 3\n"));
  EXPECT_THAT(text, Not(HasSubstr("hunter2")));
}

TEST(TraceLabels, StackHoldsEightAndIgnoresExtraPushesAndPops) {
  zv::zv_trace_label_pop();  // empty: no effect
  EXPECT_STREQ(zv::zv_trace_label_top(), "unknown");
  static const char* kLabels[] = {"l0", "l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8"};
  for (const char* l : kLabels) zv::zv_trace_label_push(l);
  EXPECT_STREQ(zv::zv_trace_label_top(), "l7") << "the ninth push is dropped";
  for (int i = 0; i < 8; ++i) zv::zv_trace_label_pop();
  EXPECT_STREQ(zv::zv_trace_label_top(), "unknown");
}

TEST_F(LogTest, SqlTraceOpenFailureIsLoggedAndLeavesTraceOff) {
  zv::zv_log_configure(nullptr, zv::kLogError);
  ::testing::internal::CaptureStderr();
  zv::zv_sql_trace_open(Path("no/such/dir/trace.log").c_str());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[ERROR] [apilog] Failed to open SQL trace file"));
  EXPECT_THAT(err, HasSubstr("(CreateFile error 2)"));
  EXPECT_FALSE(zv::zv_sql_trace_enabled());
}

}  // namespace
