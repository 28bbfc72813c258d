#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "KXReportMgr/CReportManager.h"
#include "KXReportMgr/EnvironmentRecord.h"
#include "KXReportMgr/ReportRecord.h"
#include "QVXDownloader/TestFiles.h"
#include "minilib/ScopedHandle.h"

namespace KXReportMgr {
namespace {

// Reads the fake library's journal through its test exports.
class Fake {
 public:
  explicit Fake(const wchar_t* file = L"qvx_fake_tl.dll") : module_(::GetModuleHandleW(file)) {}
  bool Loaded() const { return module_ != nullptr; }
  std::string Journal() const { return Call<const char*(__cdecl*)()>("FakeJournal")(); }
  void Reset(bool flushResult = true) const { Call<void(__cdecl*)(bool)>("FakeReset")(flushResult); }
  // Runs `hook` inside the next clients' Flush.
  void OnFlush(void(__cdecl* hook)()) const { Call<void(__cdecl*)(void(__cdecl*)())>("FakeOnFlush")(hook); }
  std::vector<uint8_t> Bytes(const char* which) const {
    uint32_t size = 0;
    const uint8_t* data = Call<const uint8_t*(__cdecl*)(uint32_t*)>(which)(&size);
    return {data, data + size};
  }

 private:
  template <class Fn>
  Fn Call(const char* name) const {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
  }
  HMODULE module_;
};

ReportRecord Step(uint32_t step) {
  ReportRecord record;
  record.type = 2;
  record.step = 100;
  record.ireserve[1] = step;
  return record;
}

TEST(CReportManager, InitWithAnEmptyPathFails) {
  CReportManager manager("report.test");
  EXPECT_FALSE(manager.Init(L""));
  EXPECT_EQ(manager.UseCount(), 0);
}

TEST(CReportManager, UnusableLibraryFailsAndLeavesTheCountUnchanged) {
  const wchar_t* unusable[] = {L"missing_library.dll", L"qvx_fake_tl_no_guid.dll"};
  for (const wchar_t* name : unusable) {
    CReportManager manager("report.test");
    EXPECT_FALSE(manager.Init(testfiles::ToolPath(name))) << name;
    EXPECT_EQ(manager.UseCount(), 0);
    EXPECT_FALSE(manager.IsInitialised());
    EXPECT_FALSE(manager.Report(Step(1)));
    EXPECT_FALSE(manager.UnInit());
    EXPECT_EQ(manager.UseCount(), 0);  // never below zero
  }
  EXPECT_EQ(::GetModuleHandleW(L"qvx_fake_tl_no_guid.dll"), nullptr);  // released again
}

// The caller checked one file and holds it: a module that came from any other file is not used.
TEST(CReportManager, OnlyTheCheckedFileIsUsed) {
  const std::wstring library = testfiles::ToolPath(L"qvx_fake_tl.dll");
  const std::wstring copy = testfiles::FreshFolder() + L"copy.dll";
  ASSERT_TRUE(::CopyFileW(library.c_str(), copy.c_str(), FALSE));
  const auto hold = [](const std::wstring& path) {
    return minilib::ScopedHandle(
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  };
  const minilib::ScopedHandle checkedCopy = hold(copy);
  const minilib::ScopedHandle checkedLibrary = hold(library);
  ASSERT_TRUE(checkedCopy && checkedLibrary);
  {
    CReportManager manager("report.test");
    EXPECT_FALSE(manager.Init(library, checkedCopy.Get()));
    EXPECT_EQ(manager.LastLoadError(), 4395u);
    EXPECT_FALSE(manager.IsInitialised());
    EXPECT_EQ(manager.UseCount(), 0);
    EXPECT_FALSE(Fake().Loaded());  // released before its "Init" was called
  }
  CReportManager manager("report.test");
  EXPECT_TRUE(manager.Init(library, checkedLibrary.Get()));
  EXPECT_EQ(Fake().Journal(), "Init 1\n");
  EXPECT_TRUE(manager.UnInit());
}

TEST(CReportManager, LibraryStaysLoadedUntilTheLastUnInit) {
  CReportManager manager("report.test");
  ASSERT_TRUE(manager.Init(testfiles::ToolPath(L"qvx_fake_tl.dll")));
  // A reference of our own keeps the journal readable after the manager lets go.
  HMODULE own = ::LoadLibraryW(testfiles::ToolPath(L"qvx_fake_tl.dll").c_str());
  ASSERT_NE(own, nullptr);
  Fake fake;
  EXPECT_EQ(fake.Journal(), "Init 1\n");
  ASSERT_TRUE(manager.Init(testfiles::ToolPath(L"qvx_fake_tl.dll")));
  EXPECT_EQ(manager.UseCount(), 2);
  EXPECT_EQ(fake.Journal(), "Init 1\n");  // once

  EXPECT_FALSE(manager.UnInit());
  EXPECT_TRUE(manager.IsInitialised());
  EXPECT_EQ(fake.Journal(), "Init 1\n");
  EXPECT_TRUE(manager.UnInit());
  EXPECT_EQ(fake.Journal(), "Init 1\nUnInit 10000\n");
  EXPECT_FALSE(manager.IsInitialised());
  EXPECT_FALSE(manager.Report(Step(1)));
  EXPECT_EQ(fake.Journal(), "Init 1\nUnInit 10000\n");
  ::FreeLibrary(own);
  EXPECT_FALSE(Fake().Loaded());  // the manager's reference is gone too
}

DWORD WINAPI UnInitOnItsOwnThread(void* manager) { return static_cast<CReportManager*>(manager)->UnInit() ? 1 : 0; }

// The report library itself, after its request engine failed a post (nobody listens on port 1) and
// logged it: releasing the library unloads it, and the unloading ends. A log writer thread of the
// library's own would be joined while the library unloads, under the loader lock its exit waits for.
TEST(CReportManager, TheReportLibraryUnloadsAfterItsRequestsLogged) {
  CReportManager manager("localhost:1");
  ASSERT_TRUE(manager.Init(testfiles::ToolPath(L"..\\bin\\tl.dll")));
  ASSERT_TRUE(manager.IsInitialised());
  EXPECT_FALSE(manager.Report(Step(1)));
  // On a thread of its own, so that a hang ends the test at once instead of stalling it.
  minilib::ScopedHandle thread(::CreateThread(nullptr, 0, UnInitOnItsOwnThread, &manager, 0, nullptr));
  ASSERT_TRUE(thread);
  if (::WaitForSingleObject(thread.Get(), 30000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "unloading the report library did not end";
    std::fflush(stdout);
    ::TerminateProcess(::GetCurrentProcess(), 3);
  }
  DWORD released = 0;
  ::GetExitCodeThread(thread.Get(), &released);
  EXPECT_EQ(released, 1u);
  EXPECT_EQ(::GetModuleHandleW(L"tl.dll"), nullptr);
}

class LoadedManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.Init(testfiles::ToolPath(L"qvx_fake_tl.dll")));
    fake_ = Fake();
    fake_.Reset();
  }
  void TearDown() override { manager_.UnInit(); }

  CReportManager manager_{"localhost:21444"};
  Fake fake_;
};

TEST_F(LoadedManager, ReportHandsBothRecordsToAFreshClient) {
  EXPECT_TRUE(manager_.Report(Step(201)));
  std::vector<uint8_t> header = fake_.Bytes("FakeLastHeader");
  std::vector<uint8_t> record = fake_.Bytes("FakeLastRecord");
  // ClientConfig in little-endian order: 55388, 0, 1, 6949, 0, 0, 0.
  EXPECT_EQ(fake_.Journal(), "GetGuid\n"
                             "Create localhost:21444 443 1\n"
                             "Configure 5cd800000100251b00000000000000000000\n"
                             "SetHeader " + std::to_string(header.size()) + "\n"
                             "PutRecord " + std::to_string(record.size()) + "\n"
                             "Flush\nRelease\n~Client\n");
  EXPECT_EQ(record, EncodeReportRecord(Step(201)));
  EnvironmentRecord expected;
  expected.guid = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";  // the library's identifier
  FillSystemFields(expected);
  EXPECT_EQ(header, EncodeEnvironmentRecord(expected));
}

TEST_F(LoadedManager, FlushDecidesTheResult) {
  fake_.Reset(false);
  EXPECT_FALSE(manager_.Report(Step(1)));
  fake_.Reset(true);
  EXPECT_TRUE(manager_.Report(Step(1)));
}

TEST_F(LoadedManager, EnvironmentIsBuiltOnceAndAgainWhenItsIdsChange) {
  manager_.Report(Step(3));
  manager_.Report(Step(100));
  EXPECT_EQ(fake_.Journal().find("GetGuid"), 0u);
  EXPECT_EQ(fake_.Journal().find("GetGuid", 1), std::string::npos);

  manager_.SetBuildId(1001);
  manager_.SetSupplyId(70001);
  manager_.SetGuid("00112233445566778899aabbccddeeff");
  fake_.Reset();
  manager_.Report(Step(200));
  EnvironmentRecord expected;
  expected.guid = "00112233445566778899aabbccddeeff";
  expected.buildId = 1001;
  expected.supplyId = 70001;
  FillSystemFields(expected);
  EXPECT_EQ(fake_.Bytes("FakeLastHeader"), EncodeEnvironmentRecord(expected));

  // Setting the same values again keeps the record.
  manager_.SetBuildId(1001);
  fake_.Reset();
  manager_.Report(Step(201));
  EXPECT_EQ(fake_.Journal().find("GetGuid"), std::string::npos);
}

TEST_F(LoadedManager, EachIdAloneRebuildsTheEnvironment) {
  const std::function<void()> changes[] = {
      [this] { manager_.SetBuildId(7); },
      [this] { manager_.SetSupplyId(8); },
      [this] { manager_.SetGuid("ffeeddccbbaa99887766554433221100"); },
  };
  manager_.Report(Step(1));
  for (size_t i = 0; i < std::size(changes); ++i) {
    changes[i]();
    fake_.Reset();
    manager_.Report(Step(2));
    EXPECT_NE(fake_.Journal().find("GetGuid"), std::string::npos) << "change " << i;
  }
}

TEST_F(LoadedManager, AReportSendsTheEnvironmentOfItsMoment) {
  std::shared_ptr<const EnvironmentRecord> before = manager_.Environment();
  ASSERT_NE(before, nullptr);
  manager_.SetBuildId(1001);
  manager_.SetSupplyId(70001);
  EXPECT_TRUE(manager_.Report(Step(3), before));
  EXPECT_EQ(fake_.Bytes("FakeLastHeader"), EncodeEnvironmentRecord(*before));
  EXPECT_EQ(before->buildId, 0u);

  manager_.Report(Step(100));  // made now: the ids as they stand now
  std::shared_ptr<const EnvironmentRecord> now = manager_.Environment();
  EXPECT_EQ(now->buildId, 1001u);
  EXPECT_EQ(now->supplyId, 70001u);
  EXPECT_EQ(fake_.Bytes("FakeLastHeader"), EncodeEnvironmentRecord(*now));
}

TEST_F(LoadedManager, AnIdentifierSetAfterTheSnapshotIsTheOneSent) {
  // The snapshot is taken before the machine identifier has been read; it is sent after.
  std::shared_ptr<const EnvironmentRecord> before = manager_.Environment();
  manager_.SetBuildId(1001);
  manager_.SetGuid("00112233445566778899aabbccddeeff");
  EXPECT_TRUE(manager_.Report(Step(3), before));
  EnvironmentRecord expected = *before;  // the ids of its moment
  expected.guid = "00112233445566778899aabbccddeeff";
  EXPECT_EQ(fake_.Bytes("FakeLastHeader"), EncodeEnvironmentRecord(expected));
  EXPECT_EQ(before->guid, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");  // the snapshot itself is left as it was
}

TEST_F(LoadedManager, ACrashReportTakesTheIdentifierItWasGiven) {
  // The crash came before the report queue handed the identifier over.
  EXPECT_TRUE(manager_.TryReport(Step(1002), "00112233445566778899aabbccddeeff"));
  EnvironmentRecord expected;
  expected.guid = "00112233445566778899aabbccddeeff";
  FillSystemFields(expected);
  EXPECT_EQ(fake_.Bytes("FakeLastHeader"), EncodeEnvironmentRecord(expected));
}

// The crash filter's path: a report under way elsewhere, or on the same thread, is not waited for.
CReportManager* g_manager = nullptr;
HANDLE g_inFlush = nullptr;
HANDLE g_release = nullptr;
bool g_nestedResult = true;

void __cdecl BlockInFlush() {
  ::SetEvent(g_inFlush);
  ::WaitForSingleObject(g_release, 30000);
}
void __cdecl ReportAgainFromFlush() { g_nestedResult = g_manager->TryReport(Step(1002)); }

// A report of step 300 sent on a thread of its own and held inside its Flush until Release().
class HeldReport {
 public:
  HeldReport(CReportManager& manager, const Fake& fake) {
    g_inFlush = inFlush_.Get();
    g_release = release_.Get();
    fake.OnFlush(&BlockInFlush);
    sender_ = std::thread([&manager] { manager.Report(Step(300)); });
  }
  ~HeldReport() { Release(); }
  bool Entered() const { return ::WaitForSingleObject(inFlush_.Get(), 30000) == WAIT_OBJECT_0; }
  void Release() {
    ::SetEvent(release_.Get());
    if (sender_.joinable()) sender_.join();
  }

 private:
  minilib::ScopedHandle inFlush_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  minilib::ScopedHandle release_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::thread sender_;
};

TEST_F(LoadedManager, IdsAndSnapshotsNeverWaitForAReportBeingSent) {
  HeldReport held(manager_, fake_);
  ASSERT_TRUE(held.Entered());
  // The report host has not answered; the configuration start-up hands its ids over meanwhile.
  auto handOver = std::async(std::launch::async, [&] {
    manager_.SetBuildId(1001);
    manager_.SetSupplyId(70001);
    return manager_.Environment();
  });
  const bool returned = handOver.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  held.Release();
  EXPECT_TRUE(returned);  // while the report was still in its Flush
  EXPECT_EQ(handOver.get()->buildId, 1001u);
  fake_.OnFlush(nullptr);
}

TEST_F(LoadedManager, TryReportNeverWaitsForAReportUnderWay) {
  {
    HeldReport held(manager_, fake_);
    ASSERT_TRUE(held.Entered());
    EXPECT_FALSE(manager_.TryReport(Step(1002)));  // returns while the other report is under way
  }

  fake_.Reset();
  EXPECT_TRUE(manager_.TryReport(Step(1002)));  // free again
  EXPECT_EQ(fake_.Bytes("FakeLastRecord"), EncodeReportRecord(Step(1002)));

  g_manager = &manager_;
  fake_.OnFlush(&ReportAgainFromFlush);
  EXPECT_TRUE(manager_.Report(Step(400)));
  EXPECT_FALSE(g_nestedResult);
  EXPECT_EQ(fake_.Bytes("FakeLastRecord"), EncodeReportRecord(Step(400)));
}

}  // namespace
}  // namespace KXReportMgr
