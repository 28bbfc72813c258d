/*
 * Reads ATA identify data or a storage device descriptor from the first disk device that answers,
 * and decodes it into a DiskIdentity. Fetch tries four methods in a fixed order and stops at the
 * first result, and each method walks device indices 0 to 15 through FirstDevice. Two methods send
 * a SMART identify command to a physical drive, one sends it through a SCSI port's miniport
 * interface, and one asks the storage stack for its device descriptor. Each device handle is
 * opened per attempt and closed when its ScopedHandle goes out of scope.
 */
#include "KXMacID/HddFetcher.h"

#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

#include <cstring>
#include <string>
#include <vector>

#include "KXMacID/DiskIdentityDecoding.h"
#include "minilib/ScopedHandle.h"

namespace KXMacID {

namespace {

constexpr int kDeviceCount = 16;
constexpr BYTE kIdentifyCommand = 0xEC;
constexpr BYTE kIdentifyPacketCommand = 0xA1;
constexpr ULONG kScsiMiniportIdentify = 0x001b0501;  // IOCTL_SCSI_MINIPORT_IDENTIFY
constexpr DWORD kDescriptorBufferSize = 10000;

// Asking for shared read and write lets the open succeed while other handles to the device are
// open.
minilib::ScopedHandle OpenDevice(const std::wstring& path, DWORD access) {
  return minilib::ScopedHandle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
}

std::wstring PhysicalDrivePath(int drive) { return L"\\\\.\\PhysicalDrive" + std::to_wstring(drive); }

// SMART identify of one drive; `useDeviceMap` picks the packet command for ATAPI devices.
std::optional<DiskIdentity> SmartIdentify(int drive, bool useDeviceMap) {
  minilib::ScopedHandle device = OpenDevice(PhysicalDrivePath(drive), GENERIC_READ | GENERIC_WRITE);
  if (!device) return std::nullopt;

  GETVERSIONINPARAMS version{};
  DWORD returned = 0;
  if (!::DeviceIoControl(device.Get(), SMART_GET_VERSION, nullptr, 0, &version, sizeof(version), &returned,
                         nullptr)) {
    return std::nullopt;
  }
  BYTE command = kIdentifyCommand;
  if (useDeviceMap) {
    // An empty device map reports no IDE device, so this drive is skipped.
    if (version.bIDEDeviceMap == 0) return std::nullopt;
    // Bit drive+4 of the map selects the packet identify command. Example: drive 1 with map 0x20
    // gives 0x20 >> 1 = 0x10, so packet identify is sent.
    if ((version.bIDEDeviceMap >> drive) & 0x10) command = kIdentifyPacketCommand;
  }

  SENDCMDINPARAMS in{};
  in.cBufferSize = kIdentifyDataSize;
  in.irDriveRegs.bSectorCountReg = 1;
  in.irDriveRegs.bSectorNumberReg = 1;
  // Bit 4 comes from the drive number's lowest bit: drive 0 gives 0xA0, and drive 1 gives 0xB0.
  in.irDriveRegs.bDriveHeadReg = static_cast<BYTE>(0xA0 | ((drive & 1) << 4));
  in.irDriveRegs.bCommandReg = command;
  in.bDriveNumber = static_cast<BYTE>(drive);
  std::vector<BYTE> out(sizeof(SENDCMDOUTPARAMS) + kIdentifyDataSize);
  // The input size leaves out the one-byte bBuffer placeholder at the end of SENDCMDINPARAMS. The
  // output has room for the header plus 512 bytes of identify data.
  if (!::DeviceIoControl(device.Get(), SMART_RCV_DRIVE_DATA, &in, sizeof(in) - 1, out.data(),
                         static_cast<DWORD>(out.size()), &returned, nullptr)) {
    return std::nullopt;
  }
  auto* result = reinterpret_cast<SENDCMDOUTPARAMS*>(out.data());
  return DecodeIdentifyData(result->bBuffer, kIdentifyDataSize);
}

template <typename Method>
std::optional<DiskIdentity> FirstDevice(Method method) {
  for (int device = 0; device < kDeviceCount; ++device) {
    if (auto identity = method(device)) return identity;
  }
  return std::nullopt;
}

std::optional<DiskIdentity> ScsiIdentify(int controller, int target) {
  minilib::ScopedHandle device =
      OpenDevice(L"\\\\.\\Scsi" + std::to_wstring(controller) + L":", GENERIC_READ | GENERIC_WRITE);
  if (!device) return std::nullopt;

  const size_t payload = sizeof(SENDCMDOUTPARAMS) + kIdentifyDataSize;
  // One buffer holds the SRB_IO_CONTROL header followed by the command going in. On return it
  // holds the header followed by SENDCMDOUTPARAMS with the identify data.
  std::vector<BYTE> buffer(sizeof(SRB_IO_CONTROL) + payload);
  auto* control = reinterpret_cast<SRB_IO_CONTROL*>(buffer.data());
  control->HeaderLength = sizeof(SRB_IO_CONTROL);
  control->Timeout = 10000;
  control->Length = static_cast<ULONG>(payload);
  control->ControlCode = kScsiMiniportIdentify;
  // The signature is exactly eight bytes, with no terminator.
  std::memcpy(control->Signature, "SCSIDISK", 8);
  auto* in = reinterpret_cast<SENDCMDINPARAMS*>(buffer.data() + sizeof(SRB_IO_CONTROL));
  in->irDriveRegs.bCommandReg = kIdentifyCommand;
  in->bDriveNumber = static_cast<BYTE>(target);

  DWORD returned = 0;
  if (!::DeviceIoControl(device.Get(), IOCTL_SCSI_MINIPORT, buffer.data(),
                         static_cast<DWORD>(sizeof(SRB_IO_CONTROL) + sizeof(SENDCMDINPARAMS) - 1), buffer.data(),
                         static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
    return std::nullopt;
  }
  auto* result = reinterpret_cast<SENDCMDOUTPARAMS*>(buffer.data() + sizeof(SRB_IO_CONTROL));
  return DecodeIdentifyData(result->bBuffer, kIdentifyDataSize);
}

}  // namespace

std::optional<DiskIdentity> CHddFetcher::FromSmartAdmin() {
  return FirstDevice([](int drive) { return SmartIdentify(drive, true); });
}

std::optional<DiskIdentity> CHddFetcher::FromScsiMiniport() {
  return FirstDevice([](int controller) -> std::optional<DiskIdentity> {
    // Each controller is asked for targets 0 and 1, giving up to 32 attempts in all.
    for (int target = 0; target < 2; ++target) {
      if (auto identity = ScsiIdentify(controller, target)) return identity;
    }
    return std::nullopt;
  });
}

std::optional<DiskIdentity> CHddFetcher::FromStorageQuery() {
  return FirstDevice([](int drive) -> std::optional<DiskIdentity> {
    // Access 0 opens the drive for queries only, so no read or write rights are needed.
    minilib::ScopedHandle device = OpenDevice(PhysicalDrivePath(drive), 0);
    if (!device) return std::nullopt;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    std::vector<BYTE> descriptor(kDescriptorBufferSize);
    DWORD returned = 0;
    if (!::DeviceIoControl(device.Get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), descriptor.data(),
                           kDescriptorBufferSize, &returned, nullptr)) {
      return std::nullopt;
    }
    // Only the bytes the driver returned are decoded, so descriptor offsets beyond them read as
    // absent.
    return DecodeStorageDescriptor(descriptor.data(), returned);
  });
}

std::optional<DiskIdentity> CHddFetcher::FromSmart() {
  return FirstDevice([](int drive) { return SmartIdentify(drive, false); });
}

std::optional<DiskIdentity> CHddFetcher::Fetch() {
  // Only NT-family systems give these device interfaces.
  if (::GetVersion() & 0x80000000u) return std::nullopt;
  // Order matters: the first method that yields an identity wins, and SMART without the device map
  // check is tried last.
  if (auto identity = FromSmartAdmin()) return identity;
  if (auto identity = FromScsiMiniport()) return identity;
  if (auto identity = FromStorageQuery()) return identity;
  return FromSmart();
}

}  // namespace KXMacID
