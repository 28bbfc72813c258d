/*
 * Picks one network adapter hardware address for the machine. Address tries the IP helper adapter
 * list first, then NetBIOS adapter status, and falls back to kDefaultAdapterAddress, so it always
 * returns an address. For the adapter list, AdapterClass ranks each entry from the values in its
 * registry Connection key, and ChooseAdapterAddress keeps the best-ranked entry. Both helper DLLs
 * are loaded by full path from the system folder and released when their ScopedLibrary goes out of
 * scope.
 */
#include "KXMacID/MacFetcher.h"

#include <windows.h>
#include <iphlpapi.h>
#include <nb30.h>

#include <cstring>
#include <vector>

#include "minilib/RegKey.h"
#include "minilib/ScopedLibrary.h"
#include "minilib/TextConv.h"

namespace KXMacID {

namespace {

constexpr uint32_t kTypeEthernet = 6;
constexpr uint32_t kTypePpp = 23;
// Room for 16 adapter entries.
constexpr ULONG kAdapterBufferSize = 10368;

// System DLLs that are not known DLLs are loaded from the system folder only.
minilib::ScopedLibrary LoadSystemLibrary(const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  // Zero means the call failed, and MAX_PATH or more means the folder did not fit; either way no
  // library is loaded.
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring path = std::wstring(folder) + L"\\" + name;
  return minilib::ScopedLibrary::Load(path.c_str());
}

bool StartsWithPci(const std::string& text) {
  return text.size() >= 3 && (text[0] == 'P' || text[0] == 'p') && (text[1] == 'C' || text[1] == 'c') &&
         (text[2] == 'I' || text[2] == 'i');
}

}  // namespace

bool IsZeroAddress(const AdapterAddress& address) {
  for (uint8_t b : address) {
    if (b != 0) return false;
  }
  return true;
}

// Ranks from 0 (most preferred) to 3. MediaSubType 1 with a PnpInstanceID beginning with PCI in
// any letter case gives 0, subtype 2 gives 1, subtype 1 otherwise gives 2, and a missing or other
// subtype gives 3.
int AdapterClass(std::optional<uint32_t> mediaSubType, const std::optional<std::string>& pnpInstanceId) {
  if (!mediaSubType) return 3;
  if (*mediaSubType == 1 && pnpInstanceId && StartsWithPci(*pnpInstanceId)) return 0;
  if (*mediaSubType == 2) return 1;
  if (*mediaSubType == 1) return 2;
  return 3;
}

std::optional<AdapterAddress> ChooseAdapterAddress(const std::vector<AdapterEntry>& adapters,
                                                   const std::function<int(const AdapterEntry&)>& classOf) {
  const AdapterEntry* taken = nullptr;
  int takenClass = 3;
  for (const AdapterEntry& adapter : adapters) {
    // While the kept entry has an all-zero address, the next adapter replaces it whatever its type
    // or class.
    if (taken == nullptr || IsZeroAddress(taken->address)) {
      taken = &adapter;
      takenClass = classOf(adapter);
    } else if (adapter.type == kTypeEthernet || adapter.type == kTypePpp) {
      int adapterClass = classOf(adapter);
      if (adapterClass < takenClass) {
        taken = &adapter;
        takenClass = adapterClass;
      }
    }
  }
  if (taken == nullptr || IsZeroAddress(taken->address)) return std::nullopt;
  return taken->address;
}

int CMacFetcher::ClassFromRegistry(const std::string& adapterName) {
  std::wstring path = L"System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
                      minilib::AnsiToWide(adapterName) + L"\\Connection";
  minilib::RegKey key;
  // A missing Connection key ranks the adapter last.
  if (key.OpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ) != ERROR_SUCCESS) return 3;
  std::optional<uint32_t> mediaSubType;
  DWORD value = 0;
  if (key.ReadDword(L"MediaSubType", &value) == ERROR_SUCCESS) mediaSubType = value;
  std::optional<std::string> pnpInstanceId;
  if (auto text = key.ReadString(L"PnpInstanceID")) pnpInstanceId = minilib::WideToAnsi(*text);
  return AdapterClass(mediaSubType, pnpInstanceId);
}

std::optional<AdapterAddress> CMacFetcher::FromAdapterList() {
  minilib::ScopedLibrary library = LoadSystemLibrary(L"iphlpapi.dll");
  if (!library) return std::nullopt;
  using GetAdaptersInfoFunction = DWORD(WINAPI*)(PIP_ADAPTER_INFO, PULONG);
  auto getAdaptersInfo = library.GetProc<GetAdaptersInfoFunction>("GetAdaptersInfo");
  if (getAdaptersInfo == nullptr) return std::nullopt;

  std::vector<unsigned char> buffer(kAdapterBufferSize);
  auto* first = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data());
  ULONG size = kAdapterBufferSize;
  // Any failure, including a list that does not fit the fixed buffer, gives no address; the call
  // is not retried with a larger buffer.
  if (getAdaptersInfo(first, &size) != ERROR_SUCCESS) return std::nullopt;

  std::vector<AdapterEntry> adapters;
  for (PIP_ADAPTER_INFO info = first; info != nullptr; info = info->Next) {
    AdapterEntry entry;
    entry.name = info->AdapterName;
    entry.type = info->Type;
    // Copies at most the array's size, so a longer hardware address is cut off.
    std::memcpy(entry.address.data(), info->Address,
                info->AddressLength < entry.address.size() ? info->AddressLength : entry.address.size());
    adapters.push_back(entry);
  }
  return ChooseAdapterAddress(adapters, [](const AdapterEntry& a) { return ClassFromRegistry(a.name); });
}

std::optional<AdapterAddress> CMacFetcher::FromNetBios() {
  minilib::ScopedLibrary library = LoadSystemLibrary(L"netapi32.dll");
  if (!library) return std::nullopt;
  using NetbiosFunction = UCHAR(APIENTRY*)(PNCB);
  auto netbios = library.GetProc<NetbiosFunction>("Netbios");
  if (netbios == nullptr) return std::nullopt;

  LANA_ENUM lanas{};
  NCB enumerate{};
  enumerate.ncb_command = NCBENUM;
  enumerate.ncb_buffer = reinterpret_cast<PUCHAR>(&lanas);
  enumerate.ncb_length = sizeof(lanas);
  if (netbios(&enumerate) != NRC_GOODRET) return std::nullopt;

  // LANA numbers are tried from the last one enumerated to the first.
  for (int i = static_cast<int>(lanas.length) - 1; i >= 0; --i) {
    NCB reset{};
    reset.ncb_command = NCBRESET;
    reset.ncb_lana_num = lanas.lana[i];
    // Each LANA is reset before its status is requested, and a LANA that fails either call is
    // skipped.
    if (netbios(&reset) != NRC_GOODRET) continue;

    struct {
      ADAPTER_STATUS status;
      NAME_BUFFER names[30];
    } adapterStatus{};
    NCB status{};
    status.ncb_command = NCBASTAT;
    status.ncb_lana_num = lanas.lana[i];
    // The call name is an asterisk padded with blanks to NCBNAMSZ, which requests the status of
    // the local adapter.
    std::memcpy(status.ncb_callname, "*               ", NCBNAMSZ);
    status.ncb_buffer = reinterpret_cast<PUCHAR>(&adapterStatus);
    status.ncb_length = sizeof(adapterStatus);
    if (netbios(&status) != NRC_GOODRET) continue;

    AdapterAddress address{};
    std::memcpy(address.data(), adapterStatus.status.adapter_address, address.size());
    if (!IsZeroAddress(address)) return address;
  }
  return std::nullopt;
}

AdapterAddress CMacFetcher::Address() {
  if (auto address = FromAdapterList()) return *address;
  if (auto address = FromNetBios()) return *address;
  return kDefaultAdapterAddress;
}

}  // namespace KXMacID
