// Stand-in component package. Run with no parameters, it unpacks the files carried in its own tail
// into "Setup\" below the current directory and exits with the code its tail names.
//
// Tail (written by tests/fixtures/catalog.py): the program, the files' bytes, padding, a UTF-8 JSON
// manifest, then 24 bytes: "QVXFXPK1", the manifest's offset and its size (little-endian 64-bit).
// Manifest: {"component": id, "exitCode": n, "unpack": bool, "delayMs": n,
//            "files": [{"name": "Unfurl.exe", "offset": n, "size": n}, ...]}.
// Every run appends {"component", "arguments", "cwd", "unpacked"} to <own path>.record.jsonl.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>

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

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring self = fixture::ModulePath();
  std::ifstream in(self.c_str(), std::ios::binary);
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

  const std::wstring cwd = fixture::CurrentDirectory();
  const bool unpack = manifest.value("unpack", true);
  fixture::AppendRecord(self + L".record.jsonl", {{"component", manifest.value("component", -1)},
                                                   {"arguments", fixture::Utf8(fixture::Arguments())},
                                                   {"cwd", fixture::Utf8(cwd)},
                                                   {"unpacked", unpack}});
  if (unpack) {
    const std::wstring setup = cwd + (cwd.empty() || cwd.back() == L'\\' ? L"" : L"\\") + L"Setup\\";
    ::CreateDirectoryW(setup.c_str(), nullptr);
    for (const auto& file : manifest.value("files", nlohmann::json::array())) {
      std::string bytes;
      if (!ReadAt(in, file.at("offset").get<uint64_t>(), file.at("size").get<uint64_t>(), bytes)) return kBadPackage;
      const std::wstring target = setup + minilib::Utf8ToWide(file.at("name").get<std::string>());
      std::ofstream out(target.c_str(), std::ios::binary | std::ios::trunc);
      if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return kUnpackFailed;
    }
  }
  ::Sleep(manifest.value("delayMs", 0u));
  return static_cast<int>(manifest.value("exitCode", int64_t{0}));
}
