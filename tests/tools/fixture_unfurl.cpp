// Stand-in component installer ("Unfurl.exe"). Reads "unfurl.json" beside itself:
//   {"component": id, "regKey": "Software\\...", "keyFiles": ["a.exe", ...], "version": "1.0.0.1",
//    "exitCode": n, "delayMs": n}
// Takes the install folder from the "InstallPath" value of HKLM\<regKey> (32-bit view, as the
// installer program writes it), puts every key file there (a file of that name beside the installer
// is copied, e.g. the store program; others get a line of text), writes "Version" into the key and
// exits with "exitCode". Every run appends {"component", "arguments", "nodesktopIcon", "installPath",
// "cwd", "files", "md5"} ("md5": the digest of its own file as it started) to "unfurl.record.jsonl"
// beside itself and, when it installed, in the install folder.
// Without an "InstallPath" it installs nothing ("installPath": null) and still exits with exitCode.
#include <windows.h>

#include <fstream>
#include <sstream>

#include "fixture_common.h"
#include "minilib/Md5.h"

namespace {

constexpr int kNoSettings = 92;

bool HasToken(const std::wstring& arguments, const std::wstring& token) {
  std::wistringstream words(arguments);
  std::wstring word;
  while (words >> word) {
    if (word == token) return true;
  }
  return false;
}

std::wstring ReadInstallPath(HKEY key) {
  wchar_t buffer[1024] = {};
  DWORD type = 0, size = sizeof(buffer) - sizeof(wchar_t);
  if (::RegQueryValueExW(key, L"InstallPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  return buffer;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring here = fixture::FolderOf(fixture::ModulePath());
  std::string text;
  if (!fixture::ReadFileBytes(here + L"unfurl.json", text)) return kNoSettings;
  const nlohmann::json settings = nlohmann::json::parse(text, nullptr, false);
  if (!settings.is_object()) return kNoSettings;

  std::string self;
  {
    std::ifstream in;
    if (fixture::OpenOwnFile(fixture::ModulePath(), in))
      self.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::wstring arguments = fixture::Arguments();
  const std::wstring regKey = minilib::Utf8ToWide(settings.value("regKey", std::string()));
  nlohmann::json record = {{"component", settings.value("component", -1)},
                           {"arguments", fixture::Utf8(arguments)},
                           {"nodesktopIcon", HasToken(arguments, L"-nodesktopIcon")},
                           {"installPath", nullptr},
                           {"cwd", fixture::Utf8(fixture::CurrentDirectory())},
                           {"files", nlohmann::json::array()},
                           {"md5", fixture::Utf8(minilib::GetDataHexMd5(self.data(), self.size()))}};
  HKEY key = nullptr;
  if (!regKey.empty() && ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, regKey.c_str(), 0,
                                         KEY_READ | KEY_WRITE | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
    std::wstring folder = ReadInstallPath(key);
    if (!folder.empty()) {
      if (folder.back() != L'\\') folder += L'\\';
      record["installPath"] = fixture::Utf8(folder);
      for (const auto& name : settings.value("keyFiles", nlohmann::json::array())) {
        const std::wstring file = minilib::Utf8ToWide(name.get<std::string>());
        if (!::CopyFileW((here + file).c_str(), (folder + file).c_str(), FALSE)) {
          std::ofstream out((folder + file).c_str(), std::ios::binary | std::ios::trunc);
          out << "component " << settings.value("component", -1) << " " << name.get<std::string>() << "\r\n";
        }
        record["files"].push_back(name);
      }
      const std::wstring version = minilib::Utf8ToWide(settings.value("version", std::string()));
      ::RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                       static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
      fixture::AppendRecord(folder + L"unfurl.record.jsonl", record);
    }
    ::RegCloseKey(key);
  }
  fixture::AppendRecord(here + L"unfurl.record.jsonl", record);
  ::Sleep(settings.value("delayMs", 0u));
  return static_cast<int>(settings.value("exitCode", int64_t{0}));
}
