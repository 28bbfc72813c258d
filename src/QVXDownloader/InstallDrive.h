// The default install drive: among the fixed, non-USB, writable drives, the one with the most free
// space available to the user.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// What the drive choice asks of the platform, one question per call.
class DriveProbe {
 public:
  virtual ~DriveProbe() = default;
  virtual DWORD LogicalDrives() = 0;                         // bit 0 = A:
  virtual UINT DriveType(wchar_t letter) = 0;                // DRIVE_FIXED, DRIVE_REMOVABLE, ...
  virtual bool IsUsb(wchar_t letter) = 0;
  virtual bool IsWritable(wchar_t letter) = 0;
  virtual bool FreeBytes(wchar_t letter, uint64_t& free) = 0;  // available to the caller
};

// C: to Z:, each tested in this order: present, fixed, not USB, writable, free space readable. The
// most free space wins, a later letter on a tie; "A:\" when none qualifies.
std::wstring ChooseInstallDrive(DriveProbe& probe);

// The same on the platform's drives.
std::wstring PickInstallDrive();

// The volume sits on a USB bus (storage property query).
bool IsUsbDrive(wchar_t letter);
// A probe file of a name no other file has can be created new in the drive's root, written and read
// back; it is always removed. No file that was there before is opened, changed or removed.
bool IsDriveWritable(wchar_t letter);
