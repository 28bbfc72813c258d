/*
 * Tests how the install drive is chosen, how real drives are probed, and that the writability
 * probe leaves nothing behind. FakeDrives stands in for the system's drives. It reports a letter
 * mask and answers each question from a table, recording every question asked so that a test can
 * check the order of the checks and where they stop. The real-drive tests call PickInstallDrive,
 * IsDriveWritable and IsUsbDrive on the test machine.
 */
#include "QVXDownloader/InstallDrive.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "QVXDownloader/utils.h"
#include "TestFiles.h"

namespace {

constexpr uint64_t GB = 1024ull * 1024 * 1024;

struct FakeDrive {
  UINT type = DRIVE_FIXED;
  bool usb = false;
  bool writable = true;
  // The default drive passes every check: fixed, not on USB, writable, with 50 GB free.
  std::optional<uint64_t> free = 50 * GB;
};

// Drives a test machine cannot have; records which letters were asked what.
class FakeDrives : public DriveProbe {
 public:
  explicit FakeDrives(std::map<wchar_t, FakeDrive> drives) : drives_(std::move(drives)) {}
  DWORD LogicalDrives() override {
    DWORD mask = 0;
    // Bit 0 stands for A: and bit 25 for Z:, matching the layout of the system's own drive mask.
    for (const auto& [letter, drive] : drives_) mask |= 1u << (letter - L'A');
    return mask;
  }
  UINT DriveType(wchar_t l) override { return Ask(l, "type").type; }
  bool IsUsb(wchar_t l) override { return Ask(l, "usb").usb; }
  bool IsWritable(wchar_t l) override { return Ask(l, "write").writable; }
  bool FreeBytes(wchar_t l, uint64_t& free) override {
    const auto& d = Ask(l, "free");
    if (d.free) free = *d.free;
    // No free-space value in the table makes the query fail, as an unreadable drive would.
    return d.free.has_value();
  }
  std::set<std::string> asked;

 private:
  const FakeDrive& Ask(wchar_t letter, const char* what) {
    asked.insert(std::string(1, static_cast<char>(letter)) + ":" + what);
    // at() throws for a letter that is not in the table, so any question about an absent letter
    // fails the test.
    return drives_.at(letter);
  }
  std::map<wchar_t, FakeDrive> drives_;
};

TEST(ChooseInstallDrive, Rules) {
  FakeDrive usb{DRIVE_FIXED, true, true, 900 * GB};
  FakeDrive readOnly{DRIVE_FIXED, false, false, 900 * GB};
  FakeDrive noFreeSpace{DRIVE_FIXED, false, true, std::nullopt};
  FakeDrive removable{DRIVE_REMOVABLE, false, true, 900 * GB};
  FakeDrive network{DRIVE_REMOTE, false, true, 900 * GB};
  struct Case {
    const char* name;
    std::map<wchar_t, FakeDrive> drives;
    const wchar_t* expected;
  } cases[] = {
      {"equal free space: the later letter", {{L'C', {}}, {L'D', {}}}, L"D:\\"},
      {"most free space wins", {{L'C', {.free = 80 * GB}}, {L'D', {}}, {L'E', {.free = 10 * GB}}}, L"C:\\"},
      {"a tie with an earlier maximum", {{L'C', {.free = 100 * GB}}, {L'D', {}}, {L'E', {.free = 100 * GB}}}, L"E:\\"},
      {"fixed drive on USB", {{L'C', {.free = 1 * GB}}, {L'D', usb}}, L"C:\\"},
      {"read-only fixed drive", {{L'C', {.free = 1 * GB}}, {L'D', readOnly}}, L"C:\\"},
      {"free space unreadable", {{L'C', {.free = 1 * GB}}, {L'D', noFreeSpace}}, L"C:\\"},
      {"removable and network drives", {{L'C', {.free = 1 * GB}}, {L'D', removable}, {L'Z', network}}, L"C:\\"},
      {"no minimum free space", {{L'D', {.free = 0}}}, L"D:\\"},
      {"the last letter", {{L'C', {}}, {L'Z', {.free = 60 * GB}}}, L"Z:\\"},
      {"A and B are never considered", {{L'A', {.free = 900 * GB}}, {L'B', {.free = 900 * GB}}, {L'C', {.free = 1 * GB}}}, L"C:\\"},
      {"nothing qualifies", {{L'C', usb}, {L'D', readOnly}, {L'E', removable}}, L"A:\\"},
      {"no drives", {}, L"A:\\"},
  };
  for (const auto& c : cases) {
    FakeDrives probe(c.drives);
    EXPECT_EQ(ChooseInstallDrive(probe), c.expected) << c.name;
  }
}

TEST(ChooseInstallDrive, ProbesInOrderAndStopsAtTheFirstFailure) {
  FakeDrives probe({{L'A', {}}, {L'C', {.usb = true}}, {L'D', {.type = DRIVE_CDROM}}, {L'E', {.writable = false}}});
  EXPECT_EQ(ChooseInstallDrive(probe), L"A:\\");
  // No probe file is written to a USB drive, and nothing is asked of A: or of absent letters.
  EXPECT_EQ(probe.asked, (std::set<std::string>{"C:type", "C:usb", "D:type", "E:type", "E:usb", "E:write"}));
}

TEST(PickInstallDrive, RealDrivesUnderThisSystem) {
  std::wstring root = PickInstallDrive();
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(root.substr(1), L":\\");
  if (root != L"A:\\") {
    EXPECT_EQ(::GetDriveTypeW(root.c_str()), static_cast<UINT>(DRIVE_FIXED));
    EXPECT_TRUE(IsDriveWritable(root[0]));
    EXPECT_FALSE(IsUsbDrive(root[0]));
  }
  EXPECT_FALSE(IsDriveWritable(L'Q'));  // no such drive
}

// The names in a drive's root.
std::set<std::wstring> RootEntries(wchar_t letter) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((std::wstring(1, letter) + L":\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.insert(found.cFileName);
  while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

TEST(IsDriveWritable, ChangesNothingItDidNotMake) {
  // A file of the name the probe once had, with content of its own.
  const std::wstring kept = L"C:\\test.tmp";
  testfiles::WriteFile(kept, "someone else's file");
  const std::set<std::wstring> before = RootEntries(L'C');

  // Repeating the probe three times checks that a probe file from one round cannot trip up the
  // next.
  for (int probe = 0; probe < 3; ++probe) EXPECT_TRUE(IsDriveWritable(L'C'));

  EXPECT_EQ(RootEntries(L'C'), before);  // no probe file stays behind
  std::ifstream in(std::filesystem::path(kept), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's file");
  in.close();
  ::DeleteFileW(kept.c_str());
}

}  // namespace
