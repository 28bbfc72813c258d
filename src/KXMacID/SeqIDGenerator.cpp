/*
 * Computes the machine identifier from the adapter address, the disk identity and the processor
 * brand, checked against a profile file in the application data folder. Identifier goes through
 * the shared block, so the computation runs only in the first caller, or in a waiter that timed
 * out. ComputeIdentifier hashes the hardware inputs and opens or creates the profile. It returns
 * the stored identifier when JudgeProfile accepts it. Otherwise it takes the MD5 of
 * IdentifierInput and rewrites the profile with the new identifier and the current hashes.
 */
#include "KXMacID/SeqIDGenerator.h"

#include <windows.h>
#include <shlobj.h>

#include "KXMacID/HddFetcher.h"
#include "KXMacID/MacFetcher.h"
#include "KXMacID/ProcessorBrand.h"
#include "KXMacID/ProfileRules.h"
#include "KXMacID/SharedGuidBlock.h"
#include "minilib/Folders.h"
#include "minilib/Md5.h"
#include "minilib/ScopedHandle.h"
#include "minilib/TextConv.h"

namespace KXMacID {

namespace {

std::string Md5Hex(const std::string& data) {
  return minilib::GetNarrowDataHexMd5(data.data(), data.size());
}

HardwareHashes HashesOf(const HardwareInputs& inputs) {
  HardwareHashes hashes;
  // The address is hashed as its 12-character lower-case hex text, the same text IdentifierInput
  // starts with.
  hashes.macHex = Md5Hex(ToLowerHex(inputs.address.data(), inputs.address.size()));
  // A missing disk or an empty brand leaves its hash empty, and JudgeProfile counts empty hashes
  // as unavailable inputs.
  if (inputs.disk) hashes.diskHex = Md5Hex(inputs.disk->serial + inputs.disk->model + inputs.disk->firmware);
  if (!inputs.processorBrand.empty()) hashes.cpuHex = Md5Hex(inputs.processorBrand);
  return hashes;
}

std::string ReadProfileValue(const std::wstring& path, const wchar_t* key) {
  // 33 wide characters hold a 32-character value plus its terminator; the call truncates anything
  // longer.
  wchar_t value[33] = {};  // up to 32 characters
  ::GetPrivateProfileStringW(L"Profile", key, L"", value, 33, path.c_str());
  return minilib::WideToAnsi(value);
}

StoredProfile ReadStoredProfile(const std::wstring& path) {
  StoredProfile stored;
  stored.config1 = ReadProfileValue(path, L"config1");
  stored.config2 = ReadProfileValue(path, L"config2");
  stored.config3 = ReadProfileValue(path, L"config3");
  stored.config4 = ReadProfileValue(path, L"config4");
  stored.config5 = static_cast<int>(::GetPrivateProfileIntW(L"Profile", L"config5", 0, path.c_str()));
  return stored;
}

// Writes from offset 0 and then truncates at the end of the new text, so a shorter profile leaves
// no old bytes behind; a short write counts as failure.
bool ReplaceContent(HANDLE file, const std::string& text) {
  if (::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  DWORD written = 0;
  if (!::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size()) {
    return false;
  }
  return ::SetEndOfFile(file) != FALSE;
}

}  // namespace

bool CSeqIDGenerator::Identifier(MachineId& id) {
  // Always returns true; when another instance has already published the identifier, no hardware
  // is read here.
  ObtainSharedGuid(ProcessSharedGuidBlock(), id, [] { return ComputeIdentifier(); });
  return true;
}

MachineId CSeqIDGenerator::ComputeIdentifier() { return ComputeIdentifier(ReadHardware(), ProfilePath()); }

MachineId CSeqIDGenerator::ComputeIdentifier(const HardwareInputs& inputs, const std::wstring& profilePath) {
  const HardwareHashes hashes = HashesOf(inputs);

  minilib::ScopedHandle file;
  bool existed = false;
  if (!profilePath.empty()) {
    file.Reset(::CreateFileW(profilePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // With OPEN_ALWAYS, ERROR_ALREADY_EXISTS means an existing file was opened; a file created
    // just now is not judged and is written below.
    existed = file && ::GetLastError() == ERROR_ALREADY_EXISTS;
  }

  bool includeProcessor = false;
  if (existed) {
    ProfileVerdict verdict = JudgeProfile(ReadStoredProfile(profilePath), hashes);
    // An accepted profile is returned without rewriting the file.
    if (verdict.accepted) return verdict.id;
    includeProcessor = verdict.includeProcessor;
  }

  const std::string input = IdentifierInput(inputs.address, inputs.disk, inputs.processorBrand, includeProcessor);
  MachineId id{};
  minilib::Md5 md5;
  md5.Update(input.data(), input.size());
  md5.Digest(id);

  // A failed write is ignored and the new identifier is still returned; with no profile path there
  // is no handle and nothing is written.
  if (file) ReplaceContent(file.Get(), ProfileText(id, hashes));
  return id;
}

HardwareInputs CSeqIDGenerator::ReadHardware() {
  HardwareInputs inputs;
  inputs.address = CMacFetcher().Address();
  inputs.disk = CHddFetcher().Fetch();
  inputs.processorBrand = ProcessorBrand();
  return inputs;
}

std::wstring CSeqIDGenerator::ProfilePath() {
  std::wstring appData = minilib::GetKnownFolder(CSIDL_APPDATA);
  if (appData.empty()) return {};
  std::wstring folder = appData + L"\\Norvane\\Skyrelay";
  if (!minilib::CreateDirectoryTree(folder)) return {};
  return folder + L"\\GlobalMgr.db";
}

}  // namespace KXMacID
