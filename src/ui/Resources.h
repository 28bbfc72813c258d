// The toolkit's process-wide resources: where layouts, images and locale files come from, and the
// text table that resource-text controls look their texts up in.
//
// Set up once on the first thread before any window is created, and only read afterwards.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/TextTable.h"

namespace ui {

// Makes the zip archive in `data` the source of every resource. The bytes are not copied and must
// live as long as the process (a module resource does). False, and no archive, when the bytes are
// not a readable zip archive.
bool SetResourceZip(const void* data, size_t size);
// The folder that resources come from while no archive is set (a trailing backslash is optional).
// With neither an archive nor a folder no resource exists.
void SetResourcePath(const std::wstring& folder);
const std::wstring& GetResourcePath();
// The module whose resources hold the skin archive and the icons; the process's own module unless
// set otherwise.
void SetResourceInstance(HINSTANCE module);
HINSTANCE GetResourceInstance();

// Names are relative, with '/' or '\' between folders ("img/logo.png"). With an archive set they
// are entries of the archive, and nothing is read from disk; otherwise files below the resource
// path.
bool ResourceExists(const std::wstring& name);
bool ReadResource(const std::wstring& name, std::vector<uint8_t>& out);

TextTable& Texts();

// Back to the start state: no archive, no path, an empty text table (tests).
void ResetResources();

}  // namespace ui
