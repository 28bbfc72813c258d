// Download folders that only administrators can change. The program runs elevated and later runs
// what it finds in these folders, so a folder that another account, or the user's own unelevated
// processes, could write to would let them choose what runs as administrator. Each folder below the
// download root is made with the protected access list below, or, when it already exists with any
// other owner or grant of change, taken over before anything in it is used; all of them, the root
// included, are then held open without delete sharing, so none can be renamed or swapped for a link
// while the program works in them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "minilib/HeldPath.h"
#include "minilib/ScopedHandle.h"

// The access list of every download folder the program makes or takes over, as a security
// descriptor string: owner Administrators; SYSTEM and Administrators full control, Users read and
// execute (0x1200a9: list, read, traverse, attributes, synchronize), each inherited by the files and
// folders made inside; protected ("P"), so nothing is inherited from above.
inline constexpr wchar_t kDownloadFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

inline constexpr wchar_t kSystemSid[] = L"S-1-5-18";
inline constexpr wchar_t kAdministratorsSid[] = L"S-1-5-32-544";

// One entry of a folder's access list; `sid` is empty when the entry's kind does not say whom it
// concerns plainly (such an entry counts as a grant to anyone).
struct FolderAce {
  bool allows = true;
  uint32_t mask = 0;
  std::wstring sid;
};

// Who owns a folder and who is granted what, with SIDs as text ("S-1-5-18").
struct FolderSecurity {
  std::wstring owner;
  bool hasDacl = false;  // no access list at all grants everyone everything
  std::vector<FolderAce> aces;
};

// Reads `descriptor` into its owner and entries; false when it cannot be read.
bool DescribeSecurity(PSECURITY_DESCRIPTOR descriptor, FolderSecurity& security);

// True when SYSTEM or Administrators own the folder and every grant of writing, deleting, changing
// permissions or changing the owner (generic write and all included) goes to one of them. Inherit-only
// grants count too: they reach what is made inside. A grant to the installing user counts against
// it: that user's unelevated processes hold it.
bool OnlyAdministratorsCanChange(const FolderSecurity& security);

// The platform calls the securing rests on; tests put their own in front of them.
class FolderSystem {
 public:
  virtual ~FolderSystem() = default;
  // Makes `path` as a new folder with `descriptor`; 0, ERROR_ALREADY_EXISTS or the platform's error.
  virtual DWORD Create(const std::wstring& path, PSECURITY_DESCRIPTOR descriptor);
  // Opens the folder entry at `path` itself, never what a link there points to, shared for reading
  // and writing but not deleting. `secure` asks also for reading and changing its security. A link
  // is refused (ERROR_STOPPED_ON_SYMLINK), and so is a file (ERROR_DIRECTORY), by the rule every
  // folder on a held path follows (minilib::HeldFolderError).
  virtual DWORD Open(const std::wstring& path, bool secure, minilib::ScopedHandle& folder);
  // The owner and access list of an open folder.
  virtual DWORD Read(HANDLE folder, FolderSecurity& security);
  // Gives an open folder the owner and the protected access list of `descriptor`.
  virtual DWORD Apply(HANDLE folder, PSECURITY_DESCRIPTOR descriptor);

  static FolderSystem& Platform();
};

// The documented descriptor, built once; null only if the platform cannot build it.
PSECURITY_DESCRIPTOR DownloadFolderDescriptor();

// Walks the default download root from its volume root down and holds it (see minilib::HeldFolderPath),
// making each missing folder with the documented list: the program makes that root itself, below
// a drive root where any user may make folders. Folders that exist are left as they are. 0, or the
// walk's error with the folder where it stopped in `held.stoppedAt()` (681: a link on the way).
DWORD HoldDownloadRoot(const std::wstring& root, minilib::HeldFolderPath& held,
                       FolderSystem& system = FolderSystem::Platform());

// One component's download folder and the folders between it and the download root, secured and
// held until Release or destruction.
class SecuredFolder {
 public:
  SecuredFolder() = default;
  SecuredFolder(SecuredFolder&&) = default;
  SecuredFolder& operator=(SecuredFolder&&) = default;

  // Holds `root` (which keeps its permissions) and every folder above it, walked from the volume
  // root, then makes or secures each folder of `relative` below it (parts separated by
  // backslashes), holding each. 0 on success; otherwise the platform's error, with the folder that
  // could not be secured in `failed` (a link on the way to the root: 681, and the link), and nothing
  // held.
  DWORD Secure(const std::wstring& root, const std::wstring& relative, std::wstring& failed,
               FolderSystem& system = FolderSystem::Platform());
  void Release();

  // The folders that existed with another owner or grant and were taken over.
  const std::vector<std::wstring>& takenOver() const { return takenOver_; }

 private:
  DWORD SecureOne(const std::wstring& path, FolderSystem& system);

  minilib::HeldFolderPath root_;
  std::vector<minilib::ScopedHandle> held_;
  std::vector<std::wstring> takenOver_;
};
