/*
 * Turns component list elements into ComponentItem records and judges them: number conversion,
 * channel range matching, download places, and checks on names, registry keys and digests. Fixed
 * tables map outcome codes to text ids and known component ids to their registry keys and key
 * files. FirstUnsafeRecord picks each installed id's record through InstallRecord (channel before
 * default) and applies UnsafeComponentName and IsHexDigest to it.
 */
#include "QVXDownloader/ComponentRules.h"

#include <stdexcept>

#include "QVXDownloader/utils.h"
#include "minilib/FileNames.h"
#include "minilib/HexText.h"
#include "xml/XmlElement.h"

const std::map<int32_t, std::wstring>& ErrorCodeTextIds() {
  // Many codes share one text id, so the user sees the same download message for codes 2 and 4 to
  // 13, 20 and 21.
  static const std::map<int32_t, std::wstring> table = {
      {0, L"success"},
      {1, L"error_common"},
      {2, L"error_http_download"},
      {3, L"error_xml_parse"},
      {4, L"error_http_download"},
      {5, L"error_http_download"},
      {6, L"error_http_download"},
      {7, L"error_http_download"},
      {8, L"error_http_download"},
      {9, L"error_http_download"},
      {10, L"error_http_download"},
      {11, L"error_http_download"},
      {12, L"error_http_download"},
      {13, L"error_http_download"},
      {14, L"error_file_readwrite"},
      {15, L"error_invalid_package"},
      {16, L"error_install_failed"},
      {17, L"error_reg_access"},
      {18, L"error_file_readwrite"},
      {19, L"error_file_readwrite"},
      {20, L"error_http_download"},
      {21, L"error_http_download"},
  };
  return table;
}

std::wstring ErrorCodeTextId(int32_t code) {
  auto it = ErrorCodeTextIds().find(code);
  // Codes missing from the table, such as negative ones, fall back to the common error text.
  return it == ErrorCodeTextIds().end() ? L"error_common" : it->second;
}

namespace {

struct KnownComponent {
  int32_t id;
  const wchar_t* key;
  std::vector<std::wstring> files;
};

const std::vector<KnownComponent>& KnownComponents() {
  static const std::vector<KnownComponent> table = {
      {ComponentId::UI, L"Software\\Norvane\\Kestrova\\UI", {L"dbgbridge.exe", L"VesselCore.exe"}},
      {ComponentId::Cradle, L"Software\\AndroidCradle", {L"VirtCradle.exe", L"CradleSVC.exe"}},
      {ComponentId::VDI, L"Software\\Norvane\\Kestrova\\VDI_0",
       {L"vessel_data_disk.vdi", L"vessel_card_disk.vdi", L"vessel_system_disk.vdi"}},
      {ComponentId::Market, L"Software\\Norvane\\Kestrova\\Bazaarly", {L"Bazaarly.exe", L"QJ.dll"}},
      {ComponentId::VDI71, L"Software\\Norvane\\Kestrova\\VDI_100",
       {L"vessel_data_disk.vdi", L"vessel_card_disk.vdi", L"vessel_system_disk.vdi"}},
      {ComponentId::Rootfs, L"Software\\Norvane\\Kestrova\\Ombrel_Rootfs", {L"blkmap"}},
  };
  return table;
}

}  // namespace

// Built once on first call from the same table that ComponentRegistryKey searches, so both stay in
// step.
const std::map<int32_t, std::vector<std::wstring>>& ComponentKeyFiles() {
  static const std::map<int32_t, std::vector<std::wstring>> table = [] {
    std::map<int32_t, std::vector<std::wstring>> files;
    for (const auto& known : KnownComponents()) files[known.id] = known.files;
    return files;
  }();
  return table;
}

std::wstring ComponentRegistryKey(int32_t id) {
  // A linear search; an id outside the table gets an empty key.
  for (const auto& known : KnownComponents())
    if (known.id == id) return known.key;
  return {};
}

// The push order is the install order; a flag that is off just leaves its id out.
std::vector<int32_t> EnabledComponentIds(const GlobalConfigFields& flags) {
  std::vector<int32_t> ids;
  if (flags.installMarket) ids.push_back(ComponentId::Market);
  if (flags.installUI) ids.push_back(ComponentId::UI);
  if (flags.installVDI) ids.push_back(ComponentId::VDI);
  if (flags.installVDI71) ids.push_back(ComponentId::VDI71);
  if (flags.installRootfs) ids.push_back(ComponentId::Rootfs);
  if (flags.installCradle) ids.push_back(ComponentId::Cradle);
  return ids;
}

uint64_t ConvertDocumentNumber(std::wstring_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  if (i == text.size() || text[i] < L'0' || text[i] > L'9') throw std::invalid_argument("invalid stoull argument");
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    uint64_t digit = static_cast<uint64_t>(text[i] - L'0');
    // Checked before multiplying: with value 1844674407370955161 and digit 6 the limit (UINT64_MAX
    // - 6) / 10 is 1844674407370955160, so the 20-digit number throws.
    if (value > (UINT64_MAX - digit) / 10) throw std::out_of_range("stoull argument out of range");
    value = value * 10 + digit;
  }
  // Negation wraps: "-5" gives 2^64 - 5. Text after the digits is ignored, so "12abc" gives 12.
  return negative ? 0 - value : value;
}

// The value is read as two regular-expression passes would read it: every "digits-digits" is a range,
// and every run of digits left over once the ranges are taken out is a single number. Written out by
// hand: a range can only begin where a run of digits begins, and what surrounds a range is never a
// digit, so taking ranges out never joins two runs, and one pass over the runs gives the same matches.
// (The regular-expression library alone was a third of what users download.)
int ChannelRangeMatches(std::wstring_view range, uint32_t supplyid) {
  auto digit = [&](size_t i) { return i < range.size() && range[i] >= L'0' && range[i] <= L'9'; };
  auto runEnd = [&](size_t i) {
    while (digit(i)) ++i;
    return i;
  };
  int matches = 0;
  for (size_t i = 0; i < range.size();) {
    if (!digit(i)) {
      ++i;
      continue;
    }
    const size_t end = runEnd(i);
    const uint64_t first = ConvertDocumentNumber(std::wstring(range.substr(i, end - i)));
    // A dash not followed by a digit ends a single number. Example: "5,10-20,15" with supplyid 15
    // counts the range and then the single 15, returning 2.
    if (range.size() > end && range[end] == L'-' && digit(end + 1)) {
      const size_t highEnd = runEnd(end + 1);
      const uint64_t high = ConvertDocumentNumber(std::wstring(range.substr(end + 1, highEnd - end - 1)));
      if (first <= supplyid && supplyid <= high) ++matches;
      i = highEnd;
    } else {
      if (first == supplyid) ++matches;
      i = end;
    }
  }
  return matches;
}

std::pair<int32_t, ComponentItem> ReadComponentItem(const xml::XmlElement& element) {
  // Conversions run in the order id, DL_ID, filesize, so the first bad attribute in that order is
  // the one whose exception leaves.
  auto number = [&](const wchar_t* name) { return ConvertDocumentNumber(element.GetAttribute(name)); };
  auto flag = [&](const wchar_t* name) { return minilib::EqualsIgnoringAsciiCase(element.GetAttribute(name), L"1"); };
  ComponentItem item;
  // The key and the record's id come from the same "id" text, cast to 32 bits.
  const int32_t key = static_cast<int32_t>(number(L"id"));
  item.id = static_cast<int32_t>(number(L"id"));
  item.name = element.GetAttribute(L"name");
  item.localaddpath = element.GetAttribute(L"localaddpath");
  item.installInX86 = flag(L"installInX86");
  item.installInX64 = flag(L"installInX64");
  item.writePathToRegKey = element.GetAttribute(L"writePathToRegKey");
  item.DL_ID = number(L"DL_ID");
  item.hash = element.GetAttribute(L"hash");
  // The record keeps no sha256 unless an attribute named exactly "sha256" is present; the last
  // such attribute wins, and an empty one still counts as listed.
  for (const auto& [attribute, value] : element.attributes)
    if (attribute == L"sha256") item.sha256 = value;
  item.filesize = number(L"filesize");
  item.url = element.GetAttribute(L"url");
  item.version = element.GetAttribute(L"version");
  uint64_t packed = 0;
  // An unparsable version leaves versionNumber at 0.
  if (utils::ParseVersionNumber(item.version, packed)) item.versionNumber = packed;
  return {key, std::move(item)};
}

DownloadPlace DownloadPlaceOf(const std::wstring& tempPath, const ComponentItem& item) {
  // With tempPath "C:\Temp\" and id 3 and no localaddpath, folder is "C:\Temp\Component3\", root
  // "C:\Temp" and relative "Component3".
  const std::wstring below = item.localaddpath.empty() ? L"Component" + std::to_wstring(item.id) : item.localaddpath;
  DownloadPlace place;
  place.folder = tempPath + below + L"\\";
  // The names are joined as they stand: a `tempPath` without its trailing backslash ends in a name
  // that the sub-folder's name continues, and that name is below the root too.
  const size_t cut = tempPath.find_last_of(L"\\/");
  place.root = cut == std::wstring::npos ? std::wstring() : tempPath.substr(0, cut);
  // With "C:\Temp" the cut falls after "C:", so root becomes "C:\" and relative "TempComponent3".
  if (place.root.size() == 2 && place.root[1] == L':') place.root += L'\\';
  place.relative = tempPath.substr(cut == std::wstring::npos ? 0 : cut + 1) + below;
  return place;
}

std::wstring UnsafeComponentName(const ComponentItem& item) {
  if (!minilib::IsPlainName(item.name)) return L"name is not a plain file name";

  const std::wstring_view folder = item.localaddpath;
  // A colon rules out drive-qualified text such as "C:x", and a leading separator rules out rooted
  // paths.
  if (folder.find(L':') != std::wstring_view::npos || (!folder.empty() && minilib::IsPathSeparator(folder.front())))
    return L"localaddpath is not a relative path";
  for (auto part : minilib::SplitPath(folder)) {
    if (part == L"..") return L"localaddpath leaves its folder";
    // Empty parts (doubled or trailing separators) address nothing of their own.
    if (!part.empty() && !minilib::IsPlainName(part)) return L"localaddpath has a part that is not a plain name";
  }

  const std::wstring_view key = item.writePathToRegKey;
  constexpr std::wstring_view kBelow = L"Software\\";
  // The length test also refuses "Software\" by itself, which names no key below it.
  if (key.size() <= kBelow.size() || !minilib::EqualsIgnoringAsciiCase(key.substr(0, kBelow.size()), kBelow))
    return L"writePathToRegKey is not below Software";
  if (key.find(L'/') != std::wstring_view::npos) return L"writePathToRegKey has an empty or \"..\" part";
  for (auto part : minilib::SplitPath(key.substr(kBelow.size()))) {
    // Unlike localaddpath, an empty part is refused here, as is a forward slash above, with the
    // same reason.
    if (part.empty() || part == L"..") return L"writePathToRegKey has an empty or \"..\" part";
    if (!minilib::IsPlainName(part)) return L"writePathToRegKey has a part that is not a plain name";
  }
  return {};
}

bool IsHexDigest(std::wstring_view text, size_t digits) {
  // The length is checked first, so a 64-digit sha256 never passes as a 32-digit hash.
  if (text.size() != digits) return false;
  for (wchar_t c : text)
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'))) return false;
  return true;
}

std::optional<DigestMismatch> PackageDigestMismatch(const ComponentItem& item, const std::wstring& md5,
                                                    const std::wstring& sha256) {
  // An empty md5 is always a mismatch, even against an empty listed hash; sha256 is compared only
  // when the record lists one.
  if (md5.empty() || !minilib::EqualsIgnoringAsciiCase(md5, item.hash)) return DigestMismatch{L"md5", md5, item.hash};
  if (item.sha256 && (sha256.empty() || !minilib::EqualsIgnoringAsciiCase(sha256, *item.sha256)))
    return DigestMismatch{L"sha256", sha256, *item.sha256};
  return std::nullopt;
}

const ComponentItem* InstallRecord(int32_t id, const std::map<int32_t, ComponentItem>& defaults,
                                   const std::map<int32_t, ComponentItem>& channel) {
  // The channel map is searched before the defaults; the pointer stays valid while the map it came
  // from is alive and unchanged.
  for (const auto* records : {&channel, &defaults}) {
    auto found = records->find(id);
    if (found != records->end()) return &found->second;
  }
  return nullptr;
}

std::optional<RefusedRecord> FirstUnsafeRecord(const std::map<int32_t, ComponentItem>& defaults,
                                               const std::map<int32_t, ComponentItem>& channel,
                                               const std::vector<int32_t>& installed) {
  // Checks run name, then hash, then sha256, and only the first failure is returned; ids with no
  // record are skipped.
  for (int32_t id : installed) {
    const ComponentItem* record = InstallRecord(id, defaults, channel);
    if (!record) continue;
    std::wstring unsafe = UnsafeComponentName(*record);
    if (!unsafe.empty()) return RefusedRecord{id, record->name, std::move(unsafe)};
    if (!IsHexDigest(record->hash, 32)) return RefusedRecord{id, record->name, L"hash is not 32 hexadecimal digits"};
    if (record->sha256 && !IsHexDigest(*record->sha256, 64))
      return RefusedRecord{id, record->name, L"sha256 is not 64 hexadecimal digits"};
  }
  return std::nullopt;
}

bool IsElementNamed(const xml::XmlElement& element, std::wstring_view name) {
  // Case is ignored for ASCII letters only.
  return minilib::EqualsIgnoringAsciiCase(element.name, name);
}
