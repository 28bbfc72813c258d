// The component records, their tables and the rules that read them from the component list
// document: number conversions, channel ranges and the checks on names that reach the disk and the
// registry. Platform-free, so that they are tested as tables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/ConfigFields.h"

namespace xml {
class XmlElement;
}

// One component record of the list document. Copied by value.
struct ComponentItem {
  int32_t id = -1;
  std::wstring name;          // the package's file name
  std::wstring localaddpath;  // sub-folder below the download folder and below the install folder
  bool installInX86 = true;
  bool installInX64 = true;
  std::wstring writePathToRegKey;  // key path below HKLM
  uint64_t DL_ID = 0;
  std::wstring hash;  // MD5 of the package, 32 hex digits
  std::optional<std::wstring> sha256;  // SHA-256 of the package, 64 hex digits; none when not listed
  uint64_t filesize = 0;
  std::wstring url;
  std::wstring version;
  uint64_t versionNumber = 0;
  std::wstring downloadDir;  // set by the download step
  std::wstring localFile;    // set once the package is verified
};

namespace ComponentId {
enum : int32_t {
  UI = 1,
  Cradle = 2,
  VDI = 3,
  Market = 7,  // the store application
  VDI71 = 8,
  Rootfs = 10,
};
}

// What the registry and the disk say about one component.
struct ComponentLocalInfo {
  std::wstring version;
  std::wstring installPath;
  bool installed = false;
};

// The outcome code of a run.
namespace InstallErrorCode {
enum : int32_t {
  Success = 0,
  Common = 1,
  XmlDownloadFailed = 2,
  XmlParseFailed = 3,
  PackageFailed = 14,
  InstallerMissing = 15,
  InstallerFailed = 16,
  RegistryFailed = 17,
  SetupCleanFailed = 19,
  Md5Mismatch = 20,
  DownloadFailed = 21,
};
}

namespace InstallState {
enum : int32_t {
  Idle = 0,
  Downloading = 1,
  Installing = 2,
  Finished = 10,
  Failed = 11,
};
}

// Outcome code → locale text id; a code without an entry shows "error_common".
const std::map<int32_t, std::wstring>& ErrorCodeTextIds();
std::wstring ErrorCodeTextId(int32_t code);

// Key files of each known component id, and its registry key below HKLM.
const std::map<int32_t, std::vector<std::wstring>>& ComponentKeyFiles();
std::wstring ComponentRegistryKey(int32_t id);

// The enabled component ids in the order they are installed: store, UI, VDI, VDI71, Rootfs, engine.
std::vector<int32_t> EnabledComponentIds(const GlobalConfigFields& config);

// An unsigned 64-bit decimal number as the document gives it: leading white space skipped, an
// optional sign (a minus negates modulo 2^64), digits up to the first other character. Throws
// std::invalid_argument("invalid stoull argument") without digits and
// std::out_of_range("stoull argument out of range") beyond 64 bits.
uint64_t ConvertDocumentNumber(std::wstring_view text);

// How many times a "ChannelRange" value names `supplyid`: every "low-high" range holding it, then
// every single number equal to it among what the ranges leave. Throws as ConvertDocumentNumber.
int ChannelRangeMatches(std::wstring_view range, uint32_t supplyid);

// One `Item` element → (key, record), attributes read in the document's order of conversion.
std::pair<int32_t, ComponentItem> ReadComponentItem(const xml::XmlElement& element);

// Names from the document are checked before they touch the disk or the registry: "name" a plain
// file name (minilib::IsPlainName: no device name, no trailing dot or blank), "localaddpath" a
// relative folder path whose parts are plain names, "writePathToRegKey" a key path below
// "Software\" whose parts are plain names. Empty text and the reason otherwise.
std::wstring UnsafeComponentName(const ComponentItem& item);

// Where a record's package is downloaded: `root`, the folder whose permissions stay the user's, and
// `relative`, the folders below it that the program secures. The download folder is the
// configuration's `tempPath` + the record's "localaddpath" + "\\"; a record without a "localaddpath"
// gets a folder of its own, "Component" + its id, rather than the root itself.
struct DownloadPlace {
  std::wstring root;
  std::wstring relative;
  std::wstring folder;  // root and relative joined, with a trailing backslash: the record's downloadDir
};
DownloadPlace DownloadPlaceOf(const std::wstring& tempPath, const ComponentItem& item);

// A package digest as the document writes it: `digits` hexadecimal digits (32 for "hash", 64 for
// "sha256"), either case.
bool IsHexDigest(std::wstring_view text, size_t digits);

// The first digest of the record that the package's differs from: its name ("md5", "sha256"), the
// package's value (empty when it could not be taken) and the listed one.
struct DigestMismatch {
  const wchar_t* digest;
  std::wstring local;
  std::wstring listed;
};
// None when the package's `md5`, and its `sha256` where the record lists one, are the record's (in
// either case).
std::optional<DigestMismatch> PackageDigestMismatch(const ComponentItem& item, const std::wstring& md5,
                                                    const std::wstring& sha256);

// The record a run installs for `id`: the channel record, else the default one; none when the
// document names the id in neither.
const ComponentItem* InstallRecord(int32_t id, const std::map<int32_t, ComponentItem>& defaults,
                                   const std::map<int32_t, ComponentItem>& channel);

// A record the run refuses, and why.
struct RefusedRecord {
  int32_t id;
  std::wstring name;
  std::wstring reason;
};

// The first record that the run installs for the `installed` ids (in their order) whose names are
// unsafe or whose hash (or "sha256", where it has one) is not a digest. Names and hashes are checked
// where they are used: the list is shared with other installers of the maker, so a record this run
// does not install may carry any name, key or hash, and an id the document does not name has no
// record to refuse.
std::optional<RefusedRecord> FirstUnsafeRecord(const std::map<int32_t, ComponentItem>& defaults,
                                               const std::map<int32_t, ComponentItem>& channel,
                                               const std::vector<int32_t>& installed);

// Element names that the document compares without regard to case.
bool IsElementNamed(const xml::XmlElement& element, std::wstring_view name);
