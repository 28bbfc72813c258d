/*
 * Tests the download folder security: the rule that accepts a security descriptor only when nobody
 * but administrators and the system can change the folder, and SecuredFolder, which creates each
 * missing folder with the documented protected list, takes over existing folders whose security
 * fails the rule, and holds every folder from the volume root down until it is released.
 * RecordingFolders stands in for the platform's folder calls. It records what each creation and
 * take-over asked for and returns the security the test chooses, while the real folders are still
 * created and opened.
 */
#include "QVXDownloader/SecureFolder.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <sddl.h>

#include <functional>
#include <map>
#include <utility>

#include "TestFiles.h"

namespace {

// A plain user SID, used as the installing user in the cases below.
constexpr wchar_t kUser[] = L"S-1-5-21-1004336348-1177238915-682003330-1001";

// Builds the descriptor from SDDL text and reduces it with DescribeSecurity; a failure is reported
// through EXPECT, but the security, possibly empty, is still returned.
FolderSecurity FromSddl(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  FolderSecurity security;
  EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr))
      << testing::PrintToString(sddl);
  EXPECT_TRUE(DescribeSecurity(descriptor, security));
  ::LocalFree(descriptor);
  return security;
}

// Reads back only the owner and the DACL, the parts the recorded requests are compared on; on
// failure the placeholder text makes the comparison fail visibly.
std::wstring SddlOf(PSECURITY_DESCRIPTOR descriptor) {
  wchar_t* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr))
    return L"(unreadable)";
  std::wstring result(text);
  ::LocalFree(text);
  return result;
}

// A protected DACL does not inherit entries from the parent folder.
bool IsProtected(PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  return ::GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED);
}

// The rule ------------------------------------------------------------------------------------------

TEST(OnlyAdministratorsCanChange, TheDocumentedListReadsAsItSays) {
  // The documented list: owned by administrators, with full access (0x1f01ff) for the system and
  // administrators and read and execute (0x1200a9) for S-1-5-32-545.
  const FolderSecurity security = FromSddl(kDownloadFolderSddl);
  EXPECT_EQ(security.owner, kAdministratorsSid);
  ASSERT_TRUE(security.hasDacl);
  ASSERT_EQ(security.aces.size(), 3u);
  EXPECT_EQ(std::make_pair(security.aces[0].sid, security.aces[0].mask), std::make_pair(std::wstring(kSystemSid), 0x1f01ffu));
  EXPECT_EQ(std::make_pair(security.aces[1].sid, security.aces[1].mask),
            std::make_pair(std::wstring(kAdministratorsSid), 0x1f01ffu));
  EXPECT_EQ(std::make_pair(security.aces[2].sid, security.aces[2].mask), std::make_pair(std::wstring(L"S-1-5-32-545"), 0x1200a9u));
  EXPECT_TRUE(OnlyAdministratorsCanChange(security));
}

TEST(OnlyAdministratorsCanChange, OwnerAndEveryGrantOfChange) {
  const std::wstring user = kUser;
  struct Case {
    std::wstring sddl;
    bool accepted;
  } cases[] = {
      {L"O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
      {L"O:SYD:(A;;FA;;;SY)(A;;0x1200a9;;;BU)(A;;0x1200a9;;;" + user + L")", true},  // read and execute only
      {L"O:BAD:(D;OICI;FA;;;WD)(A;;FA;;;BA)", true},  // a denial takes nothing from the rule
      {L"O:" + user + L"D:(A;;FA;;;SY)(A;;FA;;;BA)", false},  // owned by the installing user
      {L"O:BAD:(A;;FA;;;SY)(A;;FA;;;" + user + L")", false},  // the user's unelevated processes hold this
      {L"O:BAD:(A;;0x2;;;BU)", false},                           // create files
      {L"O:BAD:(A;;0x4;;;AU)", false},                           // create folders (a drive root's grant)
      {L"O:BAD:(A;;0x10000;;;WD)", false},                       // delete
      {L"O:BAD:(A;;0x40;;;BU)", false},                          // delete what is inside
      {L"O:BAD:(A;;0x40000;;;" + user + L")", false},            // change permissions
      {L"O:BAD:(A;;0x80000;;;" + user + L")", false},            // take ownership
      {L"O:BAD:(A;;0x40000000;;;BU)", false},                    // generic write
      {L"O:BAD:(A;OICIIO;0x10000000;;;CO)", false},              // inherit-only generic all: reaches new files
      {L"O:BAD:(A;;0x100;;;BU)", false},                         // write attributes
  };
  // Any change right granted to anyone but the system or administrators rejects the list, and so
  // does an owner outside those two, because an owner can rewrite the list.
  for (const auto& c : cases) EXPECT_EQ(OnlyAdministratorsCanChange(FromSddl(c.sddl)), c.accepted) << testing::PrintToString(c.sddl);
}

TEST(OnlyAdministratorsCanChange, NoListAndUnnamedGrants) {
  FolderSecurity security;
  security.owner = kAdministratorsSid;
  // hasDacl false stands for a null DACL, which grants everyone everything, so it is rejected; an
  // empty DACL grants nothing and is accepted.
  EXPECT_FALSE(OnlyAdministratorsCanChange(security)) << "no access list grants everyone everything";
  security.hasDacl = true;
  EXPECT_TRUE(OnlyAdministratorsCanChange(security));
  // An entry whose SID string is empty is still judged by its mask: reading passes, writing data
  // fails, and a denial never counts against the rule.
  security.aces.push_back({true, FILE_GENERIC_READ, L""});  // an entry whose SID is not plain: reading only
  EXPECT_TRUE(OnlyAdministratorsCanChange(security));
  security.aces.push_back({true, FILE_WRITE_DATA, L""});
  EXPECT_FALSE(OnlyAdministratorsCanChange(security));
  security.aces.back().allows = false;
  EXPECT_TRUE(OnlyAdministratorsCanChange(security));
}

// The folders made and taken over -------------------------------------------------------------

// The platform's folders, with what each creation and take-over asked for recorded, and the
// security each folder reads as given by the test (the test platform does not keep descriptors).
class RecordingFolders : public FolderSystem {
 public:
  // One creation or take-over: the path, the SDDL of the descriptor asked for, and whether that
  // descriptor was protected.
  struct Asked {
    std::wstring path;
    std::wstring sddl;
    bool isProtected;
    bool operator==(const Asked&) const = default;
  };
  std::vector<Asked> created;
  std::vector<Asked> applied;
  // Supplies the security each opened folder reads as, keyed by path; the test must set it before
  // a run that reads any folder.
  std::function<FolderSecurity(const std::wstring&)> reads;
  // When non-zero, Apply returns this error without calling the platform.
  DWORD applyError = 0;

  DWORD Create(const std::wstring& path, PSECURITY_DESCRIPTOR descriptor) override {
    created.push_back({path, SddlOf(descriptor), IsProtected(descriptor)});
    return FolderSystem::Create(path, descriptor);
  }
  // Maps each opened handle to its path, so Read and Apply can look the path up.
  DWORD Open(const std::wstring& path, bool secure, minilib::ScopedHandle& folder) override {
    const DWORD error = FolderSystem::Open(path, secure, folder);
    if (!error) paths_[folder.Get()] = path;
    return error;
  }
  DWORD Read(HANDLE folder, FolderSecurity& security) override {
    // at() throws for a handle that Open did not record.
    security = reads(paths_.at(folder));
    return 0;
  }
  DWORD Apply(HANDLE folder, PSECURITY_DESCRIPTOR descriptor) override {
    applied.push_back({paths_.at(folder), SddlOf(descriptor), IsProtected(descriptor)});
    return applyError ? applyError : FolderSystem::Apply(folder, descriptor);
  }

 private:
  std::map<HANDLE, std::wstring> paths_;
};

// A new folder of a name no earlier run used (process ids repeat between runs under Wine).
std::wstring NewFolder() {
  // A GUID name cannot clash with an earlier run's leftover folder.
  GUID guid = {};
  wchar_t text[40] = {};
  EXPECT_EQ(::CoCreateGuid(&guid), S_OK);
  ::StringFromGUID2(guid, text, 40);
  const std::wstring folder = testfiles::FreshFolder() + text;
  EXPECT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  return folder;
}

FolderSecurity Administrators() { return FromSddl(kDownloadFolderSddl); }
// A folder owned by the user, with full access for the user, which the rule rejects.
FolderSecurity TheUsers() { return FromSddl(L"O:" + std::wstring(kUser) + L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + kUser + L")"); }

class SecuredFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = NewFolder();
  }
  // What a creation or take-over below the root is expected to ask for: the documented SDDL,
  // protected.
  RecordingFolders::Asked Documented(const std::wstring& relative) {
    return {root_ + L"\\" + relative, kDownloadFolderSddl, true};
  }
  std::wstring root_;
};

TEST_F(SecuredFolderTest, EveryFolderMadeBelowTheRootGetsTheDocumentedList) {
  RecordingFolders folders;
  folders.reads = [](const std::wstring&) { return Administrators(); };
  SecuredFolder secured;
  std::wstring failed;
  // Secure returns 0 on success and otherwise names the folder it stopped at in failed; the root
  // is given here with a trailing backslash.
  ASSERT_EQ(secured.Secure(root_ + L"\\", L"Disk\\VDI", failed, folders), 0u) << failed;
  EXPECT_EQ(folders.created, (std::vector<RecordingFolders::Asked>{Documented(L"Disk"), Documented(L"Disk\\VDI")}));
  // Both folders read as the administrators', so nothing is applied and nothing is taken over.
  EXPECT_TRUE(folders.applied.empty());
  EXPECT_TRUE(secured.takenOver().empty());
  EXPECT_TRUE(testfiles::Exists(root_ + L"\\Disk\\VDI"));
}

TEST_F(SecuredFolderTest, TheDefaultRootIsMadeWithTheDocumentedListWhereItIsMissing) {
  ASSERT_TRUE(::CreateDirectoryW((root_ + L"\\Temp").c_str(), nullptr));  // there already: left as it is
  RecordingFolders folders;
  minilib::HeldFolderPath held;
  // Temp already exists, so only Ferrowind and Component are created, each with the documented
  // list.
  EXPECT_EQ(HoldDownloadRoot(root_ + L"\\Temp\\Ferrowind\\Component\\", held, folders), 0u) << held.stoppedAt();
  EXPECT_EQ(folders.created, (std::vector<RecordingFolders::Asked>{Documented(L"Temp\\Ferrowind"),
                                                                   Documented(L"Temp\\Ferrowind\\Component")}));
  EXPECT_TRUE(testfiles::Exists(root_ + L"\\Temp\\Ferrowind\\Component"));
  // Held from the volume root down, the folder above included.
  EXPECT_FALSE(::MoveFileW((root_ + L"\\Temp").c_str(), (root_ + L"\\Temp2").c_str()));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST_F(SecuredFolderTest, ExistingFoldersOthersCanChangeAreTakenOverWithTheDocumentedList) {
  ASSERT_TRUE(::CreateDirectoryW((root_ + L"\\Disk").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW((root_ + L"\\Disk\\VDI").c_str(), nullptr));
  RecordingFolders folders;
  // "Disk" is the administrators' already; "VDI" is the user's.
  folders.reads = [this](const std::wstring& path) { return path == root_ + L"\\Disk" ? Administrators() : TheUsers(); };
  SecuredFolder secured;
  std::wstring failed;
  ASSERT_EQ(secured.Secure(root_, L"Disk\\VDI", failed, folders), 0u) << failed;
  EXPECT_EQ(folders.applied, (std::vector<RecordingFolders::Asked>{Documented(L"Disk\\VDI")}));
  EXPECT_EQ(secured.takenOver(), (std::vector<std::wstring>{root_ + L"\\Disk\\VDI"}));
  // Every creation asked for the list, even where the folder was there already.
  for (const auto& asked : folders.created) EXPECT_EQ(asked.sddl, kDownloadFolderSddl);
}

// Each case starts from a new root, and the SCOPED_TRACE names the case that fails.
TEST_F(SecuredFolderTest, AFolderThatCannotBeSecuredIsNamedAndNothingStaysHeld) {
  struct Case {
    const wchar_t* what;
    std::function<void(const std::wstring&, RecordingFolders&)> arrange;
    DWORD error;
    std::wstring failed;
  } cases[] = {
      {L"a file where the folder goes",
       [](const std::wstring& root, RecordingFolders&) { testfiles::WriteFile(root + L"\\UI", "not a folder"); },
       ERROR_DIRECTORY, L"\\UI"},
      {L"a take-over the platform refuses",
       [](const std::wstring& root, RecordingFolders& folders) {
         ::CreateDirectoryW((root + L"\\UI").c_str(), nullptr);
         folders.applyError = ERROR_ACCESS_DENIED;
       },
       ERROR_ACCESS_DENIED, L"\\UI"},
      {L"no root", [](const std::wstring& root, RecordingFolders&) { ::RemoveDirectoryW(root.c_str()); },
       ERROR_PATH_NOT_FOUND, L""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.what)));
    const std::wstring root = NewFolder();
    RecordingFolders folders;
    folders.reads = [](const std::wstring&) { return TheUsers(); };
    c.arrange(root, folders);
    SecuredFolder secured;
    std::wstring failed;
    EXPECT_EQ(secured.Secure(root, L"UI", failed, folders), c.error);
    EXPECT_EQ(failed, root + c.failed);
    // Nothing is held: the root can go.
    if (testfiles::Exists(root)) EXPECT_TRUE(::MoveFileW(root.c_str(), (root + L"_moved").c_str()));
  }
}

TEST_F(SecuredFolderTest, HeldFoldersCannotBeRenamedUntilReleased) {
  SecuredFolder secured;
  std::wstring failed;
  // Called without a FolderSystem, so the platform's own calls are used.
  ASSERT_EQ(secured.Secure(root_, L"Market", failed), 0u) << failed;
  const std::wstring market = root_ + L"\\Market";
  // The folder above the root too: the whole way from the volume root is held.
  const std::wstring above = root_.substr(0, root_.find_last_of(L'\\'));
  // The new folder, the root and the folder above the root all refuse renaming with a sharing
  // violation while held.
  for (const std::wstring& folder : {market, root_, above}) {
    EXPECT_FALSE(::MoveFileW(folder.c_str(), (folder + L"2").c_str())) << folder;
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << folder;
  }
  EXPECT_FALSE(::RemoveDirectoryW(market.c_str()));
  // What the package does inside goes on.
  ASSERT_TRUE(::CreateDirectoryW((market + L"\\Setup").c_str(), nullptr));
  EXPECT_TRUE(::RemoveDirectoryW((market + L"\\Setup").c_str()));

  // After Release the held folders can be renamed again.
  secured.Release();
  EXPECT_TRUE(::MoveFileW(market.c_str(), (market + L"2").c_str()));
  EXPECT_TRUE(::MoveFileW(root_.c_str(), (root_ + L"2").c_str()));
}

}  // namespace
