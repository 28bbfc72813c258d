// Reads a shell link file back through the shell's own link object (as the desktop would).
#pragma once

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

struct ShellLinkFields {
  HRESULT result = E_FAIL;  // of loading the file
  std::wstring target, arguments, workingDir, description, iconPath;
  int iconIndex = 0;
};

// The calling thread has initialised COM.
inline ShellLinkFields ReadShellLink(const std::wstring& path) {
  ShellLinkFields fields;
  IShellLinkW* link = nullptr;
  fields.result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                     reinterpret_cast<void**>(&link));
  if (FAILED(fields.result)) return fields;
  IPersistFile* file = nullptr;
  fields.result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  if (SUCCEEDED(fields.result)) {
    fields.result = file->Load(path.c_str(), STGM_READ);
    file->Release();
  }
  if (SUCCEEDED(fields.result)) {
    wchar_t text[INFOTIPSIZE] = {};
    if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH))) fields.target = text;
    text[0] = 0;
    if (SUCCEEDED(link->GetArguments(text, INFOTIPSIZE))) fields.arguments = text;
    text[0] = 0;
    if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH))) fields.workingDir = text;
    text[0] = 0;
    if (SUCCEEDED(link->GetDescription(text, INFOTIPSIZE))) fields.description = text;
    text[0] = 0;
    if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH, &fields.iconIndex))) fields.iconPath = text;
  }
  link->Release();
  return fields;
}

// The current user's desktop folder, without a trailing backslash.
inline std::wstring DesktopFolder() {
  wchar_t desktop[MAX_PATH] = {};
  if (!::SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOP, TRUE)) return {};
  return desktop;
}
