#include "QVXDownloader/SecureFolder.h"

#include <aclapi.h>
#include <sddl.h>

#include "minilib/FileNames.h"

namespace {

// Rights that change a folder or what is in it.
constexpr uint32_t kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                   FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                   GENERIC_ALL;

bool IsAdministrative(const std::wstring& sid) { return sid == kSystemSid || sid == kAdministratorsSid; }

std::wstring SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!sid || !::ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring result(text);
  ::LocalFree(text);
  return result;
}

// A folder that denies administrators is still theirs to take: with these privileges an elevated
// process may open it for its security and make itself the owner. Enabled once, when first needed.
bool EnableOwnershipPrivileges() {
  static const bool enabled = [] {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) return false;
    minilib::ScopedHandle token(raw);
    bool all = true;
    for (const wchar_t* name : {SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME, SE_BACKUP_NAME}) {
      TOKEN_PRIVILEGES privileges = {};
      privileges.PrivilegeCount = 1;
      privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      all = ::LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid) &&
            ::AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr) &&
            ::GetLastError() == ERROR_SUCCESS && all;
    }
    return all;
  }();
  return enabled;
}

}  // namespace

bool DescribeSecurity(PSECURITY_DESCRIPTOR descriptor, FolderSecurity& security) {
  security = {};
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!descriptor || !::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      !::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
    return false;
  security.owner = SidText(owner);
  security.hasDacl = present && dacl;
  if (!security.hasDacl) return true;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    if (!::GetAce(dacl, index, &entry)) return false;
    // Every kind of entry keeps its mask right after its header; the plain kinds keep the SID after
    // the mask, the object kinds do not say plainly whom they concern.
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    FolderAce read;
    read.mask = ace->Mask;
    switch (ace->Header.AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
        read.allows = false;
        [[fallthrough]];
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
        read.sid = SidText(const_cast<DWORD*>(&ace->SidStart));
        break;
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        read.allows = false;
        break;
      default:
        break;
    }
    security.aces.push_back(std::move(read));
  }
  return true;
}

bool OnlyAdministratorsCanChange(const FolderSecurity& security) {
  if (!IsAdministrative(security.owner) || !security.hasDacl) return false;
  for (const FolderAce& ace : security.aces)
    if (ace.allows && (ace.mask & kChangeRights) && !IsAdministrative(ace.sid)) return false;
  return true;
}

PSECURITY_DESCRIPTOR DownloadFolderDescriptor() {
  struct Descriptor {
    PSECURITY_DESCRIPTOR value = nullptr;
    Descriptor() {
      ::ConvertStringSecurityDescriptorToSecurityDescriptorW(kDownloadFolderSddl, SDDL_REVISION_1, &value, nullptr);
    }
    ~Descriptor() { ::LocalFree(value); }
  };
  static const Descriptor descriptor;
  return descriptor.value;
}

// Platform -----------------------------------------------------------------------------------------

FolderSystem& FolderSystem::Platform() {
  static FolderSystem platform;
  return platform;
}

DWORD FolderSystem::Create(const std::wstring& path, PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  return ::CreateDirectoryW(path.c_str(), &attributes) ? 0 : ::GetLastError();
}

DWORD FolderSystem::Open(const std::wstring& path, bool secure, minilib::ScopedHandle& folder) {
  // Reading the folder's entries is what makes the handle count against a rename or delete: a handle
  // with attribute or security access alone does not take part in sharing.
  const DWORD access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | (secure ? READ_CONTROL | WRITE_DAC | WRITE_OWNER : 0);
  auto open = [&] {
    folder.Reset(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  };
  open();
  if (!folder && secure && ::GetLastError() == ERROR_ACCESS_DENIED && EnableOwnershipPrivileges()) open();
  if (!folder) return ::GetLastError();
  // The same judgement as every folder above the root gets.
  const DWORD error = minilib::HeldFolderError(folder.Get(), path);
  if (error) folder.Close();
  return error;
}

DWORD FolderSystem::Read(HANDLE folder, FolderSecurity& security) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = ::GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return error;
  const bool read = DescribeSecurity(descriptor, security);
  ::LocalFree(descriptor);
  return read ? 0 : ERROR_INVALID_SECURITY_DESCR;
}

DWORD FolderSystem::Apply(HANDLE folder, PSECURITY_DESCRIPTOR descriptor) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      !::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !owner || !dacl)
    return ERROR_INVALID_SECURITY_DESCR;
  return ::SetSecurityInfo(folder, SE_FILE_OBJECT,
                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           owner, nullptr, dacl, nullptr);
}

DWORD HoldDownloadRoot(const std::wstring& root, minilib::HeldFolderPath& held, FolderSystem& system) {
  PSECURITY_DESCRIPTOR descriptor = DownloadFolderDescriptor();
  if (!descriptor) return ERROR_INVALID_SECURITY_DESCR;
  return held.Hold(root, [&](const std::wstring& path) { return system.Create(path, descriptor); });
}

// Securing ---------------------------------------------------------------------------------------

DWORD SecuredFolder::Secure(const std::wstring& root, const std::wstring& relative, std::wstring& failed,
                            FolderSystem& system) {
  Release();
  // The root and every folder above it, walked from the volume root: a link anywhere on the way
  // would decide where the packages really go.
  DWORD error = root_.Hold(root);
  std::wstring path = error ? root_.stoppedAt() : root_.path();
  for (std::wstring_view part : minilib::SplitPath(relative)) {
    if (error) break;
    if (part.empty()) continue;
    if (!minilib::IsPathSeparator(path.back())) path += L'\\';
    path += part;
    error = SecureOne(path, system);
  }
  if (error) {
    failed = path;
    Release();
  }
  return error;
}

DWORD SecuredFolder::SecureOne(const std::wstring& path, FolderSystem& system) {
  PSECURITY_DESCRIPTOR descriptor = DownloadFolderDescriptor();
  if (!descriptor) return ERROR_INVALID_SECURITY_DESCR;
  const DWORD created = system.Create(path, descriptor);
  if (created != 0 && created != ERROR_ALREADY_EXISTS) return created;
  minilib::ScopedHandle folder;
  DWORD error = system.Open(path, true, folder);
  if (error) return error;
  // Checked through the handle that is then held: what was checked is what is used. A folder just
  // made that does not read as made was replaced in between, and is taken over like any other.
  FolderSecurity security;
  if (system.Read(folder.Get(), security) != 0 || !OnlyAdministratorsCanChange(security)) {
    error = system.Apply(folder.Get(), descriptor);
    if (error) return error;
    if (created == ERROR_ALREADY_EXISTS) takenOver_.push_back(path);
  }
  held_.push_back(std::move(folder));
  return 0;
}

void SecuredFolder::Release() {
  held_.clear();
  root_.Release();
  takenOver_.clear();
}
