/*
 * Builds and serialises the machine description sent ahead of each report. FillSystemFields reads
 * the system version numbers, the native processor architecture, the system language and the
 * browser version. EncodeEnvironmentRecord writes every field into a RecordBuffer in a fixed
 * order.
 */
#include "KXReportMgr/EnvironmentRecord.h"

#include <windows.h>

#include <cwchar>

#include "KXReportMgr/RecordBuffer.h"
#include "KXReportMgr/NtVersion.h"
#include "minilib/RegKey.h"
#include "minilib/ScopedLibrary.h"

namespace KXReportMgr {

// The order of the Put calls is the encoded layout; moving or inserting one shifts every field
// after it.
std::vector<uint8_t> EncodeEnvironmentRecord(const EnvironmentRecord& record) {
  RecordBuffer buffer;
  buffer.PutString(record.guid);
  buffer.PutU64(record.buildId);
  buffer.PutU32(record.supplyId);
  buffer.PutU64(record.reserved64);
  buffer.PutU16(record.osMajor);
  buffer.PutU16(record.osMinor);
  buffer.PutU16(record.osBuild);
  buffer.PutU16(record.osBuildHigh);
  buffer.PutU16(record.processorArchitecture);
  buffer.PutU16(record.systemLanguage);
  buffer.PutU64(record.ieVersion);
  buffer.PutU64(record.reservedA);
  buffer.PutU64(record.reservedB);
  buffer.PutString(record.reservedText);
  return buffer.Bytes();
}

uint64_t PackIeVersion(const std::wstring& text) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Text after the fourth number is ignored, and fewer than four numbers give 0.
  if (swscanf(text.c_str(), L"%u.%u.%u.%u", &a, &b, &c, &d) != 4) return 0;
  // For example, "11.0.9600.17843" packs to 0x000B0000258045B3; a part of 70000 would be cut to
  // 4464.
  return (static_cast<uint64_t>(a & 0xFFFF) << 48) | (static_cast<uint64_t>(b & 0xFFFF) << 32) |
         (static_cast<uint64_t>(c & 0xFFFF) << 16) | (d & 0xFFFF);
}

namespace {

uint16_t NativeProcessorArchitecture() {
  SYSTEM_INFO info = {};
  using GetNativeSystemInfoFn = void(WINAPI*)(SYSTEM_INFO*);
  // GetNativeSystemInfo reports the real architecture for a 32-bit process on 64-bit Windows;
  // GetSystemInfo is used when that export cannot be found.
  minilib::ScopedLibrary kernel = minilib::ScopedLibrary::Loaded(L"kernel32.dll");
  if (auto native = kernel.GetProc<GetNativeSystemInfoFn>("GetNativeSystemInfo")) {
    native(&info);
  } else {
    ::GetSystemInfo(&info);
  }
  return info.wProcessorArchitecture;
}

uint64_t InstalledIeVersion() {
  minilib::RegKey key;
  if (key.OpenKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", KEY_READ) != ERROR_SUCCESS) return 0;
  std::optional<std::wstring> text = key.ReadString(L"Version");
  return text ? PackIeVersion(*text) : 0;
}

}  // namespace

void FillSystemFields(EnvironmentRecord& record) {
  NtVersion version = GetNtVersionNumbers();
  record.osMajor = static_cast<uint16_t>(version.major);
  record.osMinor = static_cast<uint16_t>(version.minor);
  // The 32-bit build number is split into halves, so 0x0001F0A3 gives osBuild 0xF0A3 and
  // osBuildHigh 1.
  record.osBuild = static_cast<uint16_t>(version.build & 0xFFFF);
  record.osBuildHigh = static_cast<uint16_t>(version.build >> 16);
  record.processorArchitecture = NativeProcessorArchitecture();
  record.systemLanguage = ::GetSystemDefaultLangID();
  // Gives 0 when the key or its Version value is missing, or when the text is not four numbers.
  record.ieVersion = InstalledIeVersion();
}

}  // namespace KXReportMgr
