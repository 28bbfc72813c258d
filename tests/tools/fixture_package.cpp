// Stand-in component package. Run with no parameters, it unpacks the files carried in its own tail
// into "Setup\" below the current directory and exits with the code its tail names.
//
// Tail (written by tests/fixtures/catalog.py): the program, the files' bytes, padding, a UTF-8 JSON
// manifest, then 24 bytes: "QVXFXPK1", the manifest's offset and its size (little-endian 64-bit).
// Manifest: {"component": id, "exitCode": n, "unpack": bool, "delayMs": n,
//            "files": [{"name": "Unfurl.exe", "offset": n, "size": n}, ...]}.
// Every run appends {"component", "arguments", "cwd", "unpacked", "md5", "files"} to
// <own path>.record.jsonl: "md5" is the digest of its own file as it started, "files" maps each file
// it unpacked to the digest of the bytes it wrote. An unpacked file stays open until the package
// exits, sharing only reading, as a package that writes its files to the end would.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "minilib/Md5.h"
#include "minilib/ScopedHandle.h"

#include "fixture_common.h"

namespace {

constexpr char kMagic[8] = {'Q', 'V', 'X', 'F', 'X', 'P', 'K', '1'};
constexpr int kBadPackage = 90;     // the tail is missing or unreadable
constexpr int kUnpackFailed = 91;   // a file could not be written

bool ReadAt(std::ifstream& in, uint64_t offset, uint64_t size, std::string& out) {
  out.resize(static_cast<size_t>(size));
  in.seekg(static_cast<std::streamoff>(offset));
  return static_cast<bool>(in.read(out.data(), static_cast<std::streamsize>(size)));
}

// The digest of the whole file, read in pieces (a package may be gigabytes).
std::wstring FileMd5(std::ifstream& in, uint64_t size) {
  minilib::Md5 md5;
  std::string piece;
  for (uint64_t at = 0; at < size; at += piece.size()) {
    if (!ReadAt(in, at, std::min<uint64_t>(size - at, 1 << 20), piece) || !md5.Update(piece.data(), piece.size()))
      return {};
  }
  return md5.HexDigest();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring self = fixture::ModulePath();
  std::ifstream in;
  fixture::OpenOwnFile(self, in);
  in.seekg(0, std::ios::end);
  const uint64_t fileSize = static_cast<uint64_t>(in.tellg());
  std::string trailer;
  if (fileSize < 24 || !ReadAt(in, fileSize - 24, 24, trailer) || std::memcmp(trailer.data(), kMagic, 8) != 0) {
    return kBadPackage;
  }
  uint64_t manifestOffset = 0, manifestSize = 0;
  std::memcpy(&manifestOffset, trailer.data() + 8, 8);
  std::memcpy(&manifestSize, trailer.data() + 16, 8);
  std::string text;
  if (manifestOffset + manifestSize > fileSize || !ReadAt(in, manifestOffset, manifestSize, text)) return kBadPackage;
  const nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
  if (!manifest.is_object()) return kBadPackage;

  const std::wstring ownMd5 = FileMd5(in, fileSize);
  if (ownMd5.empty()) return kBadPackage;
  const std::wstring cwd = fixture::CurrentDirectory();
  const bool unpack = manifest.value("unpack", true);
  nlohmann::json record = {{"component", manifest.value("component", -1)},
                           {"arguments", fixture::Utf8(fixture::Arguments())},
                           {"cwd", fixture::Utf8(cwd)},
                           {"unpacked", unpack},
                           {"md5", fixture::Utf8(ownMd5)},
                           {"files", nlohmann::json::object()}};
  std::vector<minilib::ScopedHandle> written;
  if (unpack) {
    const std::wstring setup = cwd + (cwd.empty() || cwd.back() == L'\\' ? L"" : L"\\") + L"Setup\\";
    ::CreateDirectoryW(setup.c_str(), nullptr);
    for (const auto& file : manifest.value("files", nlohmann::json::array())) {
      std::string bytes;
      if (!ReadAt(in, file.at("offset").get<uint64_t>(), file.at("size").get<uint64_t>(), bytes)) return kBadPackage;
      const std::string name = file.at("name").get<std::string>();
      const std::wstring target = setup + minilib::Utf8ToWide(name);
      minilib::ScopedHandle out(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
      DWORD done = 0;
      if (!out || !::WriteFile(out.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) ||
          done != bytes.size())
        return kUnpackFailed;
      record["files"][name] = fixture::Utf8(minilib::GetDataHexMd5(bytes.data(), bytes.size()));
      written.push_back(std::move(out));
    }
  }
  fixture::AppendRecord(self + L".record.jsonl", record);
  ::Sleep(manifest.value("delayMs", 0u));
  return static_cast<int>(manifest.value("exitCode", int64_t{0}));
}
