#include "log/LogWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "log/Log.h"
#include "minilib/TextConv.h"

namespace {

std::wstring TempFolder() {
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + L"qvx_log_test_" + std::to_wstring(::GetCurrentProcessId()) + L"\\";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::string ReadAll(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Without opening the file.
int64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) return -1;
  return (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    path_ = TempFolder() + std::wstring(name.begin(), name.end()) + L".log";
    ::DeleteFileW(path_.c_str());
    ::DeleteFileW((path_ + L".bak").c_str());
  }
  void Push(LogWriter& w, int level, const char* module, std::wstring text) {
    w.Push(level, module, "C:\\src\\QVXDownloader\\QVXDownloader.cpp", "wWinMain", 42, ::GetCurrentThreadId(),
           std::move(text));
  }
  std::wstring path_;
};

TEST_F(LogWriterTest, WritesLayoutLevelsUtf8AndClosingLine) {
  {
    LogWriter w(path_);
    Push(w, LogLevel::Info, "Main", L"QVXDownload Start.");
    Push(w, 0, "Main", L"debug becomes info");
    Push(w, 7, "Main", L"seven becomes error");
    Push(w, LogLevel::Warn, std::string(80, 'm').c_str(), L"\u6e38\u620f\u4e0b\u8f7d");
    w.Stop();
    Push(w, LogLevel::Info, "Main", L"after stop");
  }
  std::string text = ReadAll(path_);
  // Text mode: every line ends in CR LF.
  EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1);
  auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 5u) << text;
  const std::regex layout(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[tid=\d+\]\[Info\]\[Main\]\[QVXDownloader\.cpp\]\[wWinMain@42\] QVXDownload Start\.\r)");
  EXPECT_TRUE(std::regex_match(lines[0], layout)) << lines[0];
  EXPECT_THAT(lines[1], ::testing::HasSubstr("[Info][Main]"));
  EXPECT_THAT(lines[2], ::testing::HasSubstr("[Error][Main]"));
  EXPECT_THAT(lines[3], ::testing::HasSubstr("[Warn][" + std::string(63, 'm') + "][QVX"));
  EXPECT_THAT(lines[3], ::testing::HasSubstr("\xe6\xb8\xb8\xe6\x88\x8f\xe4\xb8\x8b\xe8\xbd\xbd"));
  EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} End\.\.\.\r)")))
      << lines[4];
  EXPECT_EQ(text.find("after stop"), std::string::npos);
}

TEST_F(LogWriterTest, ConcurrentLinesStayWhole) {
  constexpr int kPerThread = 3000;
  {
    LogWriter w(path_);
    auto writer = [&](wchar_t tag) {
      for (int i = 0; i < kPerThread; ++i) Push(w, LogLevel::Info, "Main", std::wstring(40, tag) + std::to_wstring(i));
    };
    std::thread a(writer, L'a'), b(writer, L'b');
    a.join();
    b.join();
  }
  auto lines = Lines(ReadAll(path_));
  ASSERT_EQ(lines.size(), 2u * kPerThread + 1);
  const std::regex whole(R"(.*\] (a{40}|b{40})(\d+)\r)");
  int next[2] = {0, 0};
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, whole)) << lines[i];
    int who = m[1].str()[0] == 'a' ? 0 : 1;
    EXPECT_EQ(std::stoi(m[2].str()), next[who]++);  // each thread's lines in its own order
  }
}

// Waits (within a minute) until the file at `path` is larger than `size`, looking at the size only:
// a file held open by this test at the moment the writer moves it would make the move fail.
bool GrowsPast(const std::wstring& path, int64_t size) {
  for (int i = 0; i < 1200; ++i) {
    if (FileSize(path) > size) return true;
    ::Sleep(50);
  }
  return false;
}

void Plant(const std::wstring& path, const std::string& content) {
  std::ofstream(std::filesystem::path(path), std::ios::binary) << content;
}

TEST_F(LogWriterTest, MovesTheFileToBakPastItsRotationSizeAndGoesOnInANewOne) {
  constexpr int64_t kSize = 4096;
  // Five lines of a thousand characters cross the size once; what follows the move stays below it.
  const struct {
    const char* name;
    bool earlierLog;  // a run of the same second wrote the log before: it is appended to
    bool olderBak;    // an older part is there: it is replaced
  } cases[] = {{"nothing there", false, false}, {"earlier log", true, false}, {"older bak", false, true},
               {"both", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = path_ + L"." + std::to_wstring(&c - cases) + L".log";
    const std::wstring bak = path + L".bak";
    ::DeleteFileW(path.c_str());
    ::DeleteFileW(bak.c_str());
    if (c.earlierLog) Plant(path, "earlier run\r\n");
    if (c.olderBak) Plant(bak, "older part");
    {
      LogWriter w(path, kSize);
      for (int i = 0; i < 5; ++i) Push(w, LogLevel::Info, "Main", std::wstring(1000, L'x') + std::to_wstring(i));
      ASSERT_TRUE(GrowsPast(bak, kSize)) << "the log was never moved to .bak";
      Push(w, LogLevel::Info, "Main", L"after rotation");
    }
    const std::string old = ReadAll(bak);
    EXPECT_GT(old.size(), static_cast<size_t>(kSize));
    EXPECT_EQ(old.find("older part"), std::string::npos);
    EXPECT_EQ(old.rfind("earlier run\r\n", 0) == 0, c.earlierLog);
    const auto lines = Lines(ReadAll(path));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines[lines.size() - 2], ::testing::EndsWith("] after rotation\r"));
    EXPECT_THAT(lines.back(), ::testing::EndsWith(" End...\r"));
    // Nothing lost across the move.
    EXPECT_EQ(Lines(old).size() + lines.size(), 5u + 2u + (c.earlierLog ? 1u : 0u));
  }
}

TEST_F(LogWriterTest, TwoRunsOfTheSameSecondBothAppendToTheOneLog) {
  constexpr int kPerWriter = 500;
  {
    LogWriter first(path_);
    LogWriter second(path_);
    auto lines = [&](LogWriter& w, wchar_t tag) {
      for (int i = 0; i < kPerWriter; ++i) Push(w, LogLevel::Info, "Main", std::wstring(40, tag) + std::to_wstring(i));
    };
    std::thread a(lines, std::ref(first), L'a'), b(lines, std::ref(second), L'b');
    a.join();
    b.join();
  }
  const auto lines = Lines(ReadAll(path_));
  ASSERT_EQ(lines.size(), 2u * kPerWriter + 2);
  const std::regex whole(R"(.*\] (a{40}|b{40})\d+\r|.* End\.\.\.\r)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

TEST_F(LogWriterTest, HoldsItsFolderFromTheVolumeRootWhileItRuns) {
  const std::wstring folder = TempFolder() + L"held_logs";
  const std::wstring moved = folder + L"_moved";
  std::filesystem::remove_all(std::filesystem::path(folder));
  std::filesystem::remove_all(std::filesystem::path(moved));
  {
    // The folder is missing: the writer makes it, below its held parent.
    LogWriter w(folder + L"\\x.log");
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(folder)));
    for (const std::wstring& held : {folder, TempFolder().substr(0, TempFolder().size() - 1)}) {
      EXPECT_FALSE(::MoveFileW(held.c_str(), (held + L"_moved").c_str())) << minilib::WideToUtf8(held);
      EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
  }
  EXPECT_TRUE(::MoveFileW(folder.c_str(), moved.c_str())) << ::GetLastError();
}

TEST_F(LogWriterTest, WritesNothingWhereItsFolderCannotBeHeldAndStopsAsUsual) {
  const std::wstring base = TempFolder();
  const std::wstring plain = base + L"a_file";
  Plant(plain, "not a folder");
  const struct {
    const char* name;
    std::wstring path;
    std::wstring wouldBe;  // where the lines would land if the path were used as it stands
  } cases[] = {
      {"folder is a file", plain + L"\\x.log", L""},
      {"device path", L"\\\\.\\" + base + L"device.log", base + L"device.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.wouldBe.empty()) ::DeleteFileW(c.wouldBe.c_str());
    {
      // A small rotation size: the move aside is asked for too.
      LogWriter w(c.path, 100);
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(w.Push(LogLevel::Info, "Main", "a.cpp", "f", 1, 0, std::wstring(200, L'x')));
    }
    if (!c.wouldBe.empty()) {
      EXPECT_EQ(FileSize(c.wouldBe), -1);
      EXPECT_EQ(FileSize(c.wouldBe + L".bak"), -1);
    }
    EXPECT_EQ(ReadAll(plain), "not a folder");
  }
}

TEST_F(LogWriterTest, ALogNameThatIsAnotherFilesSecondNameIsNotWritten) {
  const std::wstring other = TempFolder() + L"someone_elses.txt";
  ::DeleteFileW(other.c_str());
  Plant(other, "someone else's");
  ASSERT_TRUE(::CreateHardLinkW(path_.c_str(), other.c_str(), nullptr)) << ::GetLastError();
  {
    LogWriter w(path_);
    EXPECT_TRUE(w.Push(LogLevel::Info, "Main", "a.cpp", "f", 1, 0, L"a line"));
  }
  EXPECT_EQ(ReadAll(other), "someone else's");
}

TEST_F(LogWriterTest, ALineRacingTheStopIsEitherWrittenOrRefused) {
  std::promise<void> pushing;
  std::vector<bool> accepted;
  {
    LogWriter w(path_);
    std::thread writer([&] {
      // Lines until the writer refuses one, then one more: each is taken whole or not at all.
      for (int i = 0;; ++i) {
        const bool taken = w.Push(LogLevel::Info, "Main", "a.cpp", "f", 1, ::GetCurrentThreadId(),
                                  L"line " + std::to_wstring(i));
        accepted.push_back(taken);
        if (i == 0) pushing.set_value();
        if (!taken) break;
      }
      accepted.push_back(w.Push(LogLevel::Info, "Main", "a.cpp", "f", 1, ::GetCurrentThreadId(), L"after refusal"));
    });
    pushing.get_future().wait();
    w.Stop();
    writer.join();
  }
  ASSERT_GE(accepted.size(), 3u);
  EXPECT_TRUE(accepted.front());
  EXPECT_FALSE(accepted.back());
  EXPECT_FALSE(accepted[accepted.size() - 2]);
  const size_t taken = accepted.size() - 2;
  auto lines = Lines(ReadAll(path_));
  // Every line the writer took, in order, then the closing line; nothing it refused.
  ASSERT_EQ(lines.size(), taken + 1) << "taken " << taken;
  for (size_t i = 0; i < taken; ++i) EXPECT_THAT(lines[i], ::testing::EndsWith("] line " + std::to_string(i) + "\r"));
  EXPECT_THAT(lines.back(), ::testing::EndsWith(" End...\r"));
}

// The process's writer at exit: stopped by exit processing, still there for a thread that logs
// afterwards, which is refused. Runs in a child process of its own (the statement ends it).
struct LateLine {
  std::promise<void> go;
  std::promise<bool> taken;
  std::thread thread;
  LateLine()
      : thread([this] {
          go.get_future().wait();
          LOG_INFO("Main") << L"late statement";
          taken.set_value(LogWriter::Instance().Push(LogLevel::Info, "Main", "a.cpp", "f", 1, ::GetCurrentThreadId(),
                                                     L"late push"));
        }) {}
  // Constructed before the process's writer, so this runs after the writer was stopped.
  ~LateLine() {
    go.set_value();
    const bool wasTaken = taken.get_future().get();
    thread.join();
    std::fputs(wasTaken ? "late line taken\n" : "late line refused\n", stderr);
    if (wasTaken) std::_Exit(3);
  }
};

TEST(ProcessLogWriter, ALineAfterTheStopAtExitIsDroppedAndTouchesNothingGone) {
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  // Named without the process id: the child process that runs the statement uses it too.
  const std::wstring folder = std::wstring(temp) + L"qvx_log_exit_test\\";
  const std::wstring logs = folder + L"GameDownloadLog\\";
  std::filesystem::remove_all(std::filesystem::path(folder));
  std::filesystem::create_directories(std::filesystem::path(folder));

  EXPECT_EXIT(
      {
        // The child's writer goes to the folder of this test.
        ::SetEnvironmentVariableW(L"TMP", folder.c_str());
        ::SetEnvironmentVariableW(L"TEMP", folder.c_str());
        static LateLine late;
        LOG_INFO("Main") << L"before exit";
        if (LogWriter::Instance().path().rfind(logs, 0) != 0) std::_Exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "late line refused");

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(logs))) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(files[0], std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  auto lines = Lines(s.str());
  ASSERT_EQ(lines.size(), 2u) << s.str();
  EXPECT_THAT(lines[0], ::testing::EndsWith("] before exit\r"));
  EXPECT_THAT(lines[1], ::testing::EndsWith(" End...\r"));
}

class Reporter {
 public:
  void Say() { LOG_INFO("Report") << L"value " << 7 << L" " << 4294967295u << L" " << "narrow \xe9"; }
  // Code that moved here but keeps the name its log lines always had.
  void SayAs() { LOG_WARN_AS("GConfig", "GlobalConfig::InitParamsFromSelf") << L"named explicitly"; }
};

TEST(LogStatement, ProcessWriterRecordsClassMethodAndText) {
  Reporter().Say();
  Reporter().SayAs();
  const std::wstring path = LogWriter::Instance().path();
  std::string text;
  for (int i = 0; i < 600 && text.find("named explicitly") == std::string::npos; ++i) {
    ::Sleep(100);
    text = ReadAll(path);
  }
  EXPECT_THAT(text, ::testing::HasSubstr("[Info][Report][LogWriter_test.cpp][Reporter::Say@"));
  EXPECT_THAT(text, ::testing::HasSubstr("[Warn][GConfig][LogWriter_test.cpp][GlobalConfig::InitParamsFromSelf@"));
  // The narrow byte went through the ANSI code page (1252 here: e-acute).
  std::string expected = "value 7 4294967295 narrow " + minilib::WideToUtf8(minilib::AnsiToWide("\xe9"));
  EXPECT_THAT(text, ::testing::HasSubstr(expected));
  EXPECT_TRUE(std::regex_match(minilib::WideToUtf8(path), std::regex(R"(.*\\GameDownloadLog\\log_test_\d{8}_\d{6}\.log)")))
      << minilib::WideToUtf8(path);
  EXPECT_EQ(LogWriter::Instance().rotateSize(), 8 * 1024 * 1024);
}

}  // namespace
