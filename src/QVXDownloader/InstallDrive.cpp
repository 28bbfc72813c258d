/*
 * Picks the default install drive: a drive is kept when it is fixed, not on a USB bus, writable,
 * and reports its free space, and the one with the most space available to the user wins. The
 * platform questions go through DriveProbe, so ChooseInstallDrive can run on any answers;
 * PlatformDrives answers them from the system. Writability is tested by creating, writing and
 * reading back a temporary file of a fresh name in the drive's root.
 */
#include "QVXDownloader/InstallDrive.h"

#include <winioctl.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "minilib/ScopedHandle.h"

namespace {

std::wstring Root(wchar_t letter) { return std::wstring(1, letter) + L":\\"; }

class PlatformDrives : public DriveProbe {
 public:
  DWORD LogicalDrives() override { return ::GetLogicalDrives(); }
  UINT DriveType(wchar_t letter) override { return ::GetDriveTypeW(Root(letter).c_str()); }
  bool IsUsb(wchar_t letter) override { return IsUsbDrive(letter); }
  bool IsWritable(wchar_t letter) override { return IsDriveWritable(letter); }
  // Only the space available to the calling user is asked for; total and total-free are not
  // requested.
  bool FreeBytes(wchar_t letter, uint64_t& free) override {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(Root(letter).c_str(), &available, nullptr, nullptr)) return false;
    free = available.QuadPart;
    return true;
  }
};

}  // namespace

std::wstring ChooseInstallDrive(DriveProbe& probe) {
  DWORD present = probe.LogicalDrives();
  wchar_t chosen = 0;
  uint64_t most = 0;
  // A and B are never considered. A letter's bit is its distance from A, e.g. C is bit 2, so a
  // mask of 0b1100 means C: and D: are present.
  for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
    if (!(present & (1u << (letter - L'A')))) continue;
    if (probe.DriveType(letter) != DRIVE_FIXED) continue;
    if (probe.IsUsb(letter)) continue;
    if (!probe.IsWritable(letter)) continue;
    uint64_t free = 0;
    if (!probe.FreeBytes(letter, free)) continue;
    // `!chosen` lets the first qualifying drive win even with 0 bytes free. `>=` lets a later
    // letter take a tie, e.g. C: and E: both at 10 GB gives E:.
    if (!chosen || free >= most) {
      chosen = letter;
      most = free;
    }
  }
  // "A:\" is returned when no drive qualified.
  return Root(chosen ? chosen : L'A');
}

std::wstring PickInstallDrive() {
  PlatformDrives drives;
  return ChooseInstallDrive(drives);
}

// Opens the volume itself and asks for its storage device descriptor. Any failure to open or query
// answers "not USB", so such a drive is not excluded for this reason.
bool IsUsbDrive(wchar_t letter) {
  std::wstring volume = std::wstring(L"\\\\?\\") + letter + L":";
  minilib::ScopedHandle device(::CreateFileW(volume.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
  if (!device) return false;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  static_assert(sizeof(query) == 12);
  // Room for the descriptor plus the identification text the query may append after it; aligned so
  // the copy below reads a proper descriptor.
  alignas(STORAGE_DEVICE_DESCRIPTOR) unsigned char buffer[552] = {};
  DWORD returned = 0;
  if (!::DeviceIoControl(device.Get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), buffer, sizeof(buffer),
                         &returned, nullptr))
    return false;
  // Only trust the bus type when the descriptor reached that far.
  if (returned < offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof(STORAGE_BUS_TYPE)) return false;
  STORAGE_DEVICE_DESCRIPTOR descriptor;
  std::memcpy(&descriptor, buffer, sizeof(descriptor));
  return descriptor.BusType == BusTypeUsb;
}

namespace {

// A name in the drive's root that no other file has: the process id, the tick count and a counter.
// Nothing that exists under the name is ever opened: the probe is created new or not at all.
minilib::ScopedHandle CreateProbeFile(wchar_t letter) {
  // Shared by all calls and threads, so two probes made in the same tick still get different
  // names.
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 8; ++attempt) {
    wchar_t name[64];
    swprintf(name, 64, L"qvx%08lx%08lx%08x.tmp", static_cast<unsigned long>(::GetCurrentProcessId()),
             static_cast<unsigned long>(::GetTickCount()), counter.fetch_add(1));
    minilib::ScopedHandle file(::CreateFileW((Root(letter) + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                             CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                             nullptr));
    // A name clash is the only reason to try again with the next counter value; any other failure,
    // or success, returns at once. Eight clashes in a row give up with an empty handle.
    if (file || ::GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return minilib::ScopedHandle();
}

}  // namespace

// Writes the tick count, rewinds, reads it back and compares. Any failed step answers false. The
// file is removed when `file` closes it, since it was created delete-on-close.
bool IsDriveWritable(wchar_t letter) {
  minilib::ScopedHandle file = CreateProbeFile(letter);
  if (!file) return false;
  DWORD written = 0;
  DWORD tick = ::GetTickCount();
  if (!::WriteFile(file.Get(), &tick, sizeof(tick), &written, nullptr) || written != sizeof(tick)) return false;
  if (::SetFilePointer(file.Get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  DWORD readBack = 0;
  DWORD read = 0;
  if (!::ReadFile(file.Get(), &readBack, sizeof(readBack), &read, nullptr) || read != sizeof(readBack)) return false;
  return readBack == tick;
}
