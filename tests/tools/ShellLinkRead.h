// Reads a shell link file back through the shell's own link object (as the desktop would).
#pragma once

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "minilib/ComPtr.h"

struct ShellLinkFields {
  HRESULT result = E_FAIL;  // of loading the file
  std::wstring target, arguments, workingDir, description, iconPath;
  int iconIndex = 0;
};

// The calling thread has initialised COM.
inline ShellLinkFields ReadShellLink(const std::wstring& path) {
  ShellLinkFields fields;
  minilib::ComPtr<IShellLinkW> link;
  fields.result =
      ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.ReceiveVoid());
  if (FAILED(fields.result)) return fields;
  minilib::ComPtr<IPersistFile> file;
  fields.result = link->QueryInterface(IID_IPersistFile, file.ReceiveVoid());
  if (SUCCEEDED(fields.result)) fields.result = file->Load(path.c_str(), STGM_READ);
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
  return fields;
}

// The current user's desktop folder, without a trailing backslash.
inline std::wstring DesktopFolder() {
  wchar_t desktop[MAX_PATH] = {};
  if (!::SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOP, TRUE)) return {};
  return desktop;
}
