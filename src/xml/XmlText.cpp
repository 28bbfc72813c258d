#include "xml/XmlText.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "minilib/ScopedHandle.h"

namespace xml {

namespace {

// Reads of at most 32 MiB, so that a large file never asks the system for one huge transfer.
constexpr DWORD kReadChunk = 32u * 1024 * 1024;

bool Utf8ToWide(const char* bytes, size_t size, std::wstring& text) {
  text.clear();
  if (size == 0) return true;
  if (size > INT_MAX) return false;
  const int length = static_cast<int>(size);
  // Strict: bytes that are not UTF-8 fail the document instead of becoming replacement characters.
  int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, length, nullptr, 0);
  if (needed <= 0) return false;
  text.resize(static_cast<size_t>(needed));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, length, text.data(), needed) == needed;
}

bool Utf16ToWide(const uint8_t* bytes, size_t size, bool bigEndian, std::wstring& text) {
  if (size % 2 != 0) return false;
  text.resize(size / 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t first = bytes[2 * i];
    const uint8_t second = bytes[2 * i + 1];
    text[i] = static_cast<wchar_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
  }
  // Surrogates only in pairs: the text is handed on as UTF-8, which has no form for a lone one.
  for (size_t i = 0; i < text.size(); ++i) {
    if (IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() && IS_LOW_SURROGATE(text[i + 1])) {
      ++i;
    } else if (IS_HIGH_SURROGATE(text[i]) || IS_LOW_SURROGATE(text[i])) {
      return false;
    }
  }
  return true;
}

bool IsXmlSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

}  // namespace

bool DecodeDocumentText(const void* data, size_t size, std::wstring& text) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    return Utf8ToWide(reinterpret_cast<const char*>(bytes + 3), size - 3, text);
  }
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return Utf16ToWide(bytes + 2, size - 2, false, text);
  if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return Utf16ToWide(bytes + 2, size - 2, true, text);
  return Utf8ToWide(reinterpret_cast<const char*>(bytes), size, text);
}

bool ReadDocumentFile(const std::wstring& path, std::vector<uint8_t>& bytes, DWORD& error) {
  minilib::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                             &minilib::ScopedHandle::CloseHandleDeleter);
  if (!file) {
    error = ::GetLastError();
    return false;
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.Get(), &size)) {
    error = ::GetLastError();
    return false;
  }
  if (static_cast<uint64_t>(size.QuadPart) > kMaxDocumentBytes) {
    error = ERROR_FILE_TOO_LARGE;
    return false;
  }
  bytes.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, kReadChunk));
    DWORD got = 0;
    if (!::ReadFile(file.Get(), bytes.data() + done, want, &got, nullptr)) {
      error = ::GetLastError();
      return false;
    }
    if (got == 0) break;  // the file shrank while it was read: take what is there
    done += got;
  }
  bytes.resize(done);
  return true;
}

void DropEncodingDeclaration(std::wstring& text) {
  if (text.compare(0, 5, L"<?xml") != 0 || text.size() < 6 || !IsXmlSpace(text[5])) return;
  const size_t end = text.find(L"?>");
  if (end == std::wstring::npos) return;
  size_t name = text.find(L"encoding", 5);
  if (name == std::wstring::npos || name > end || !IsXmlSpace(text[name - 1])) return;
  size_t at = name + 8;
  while (at < end && IsXmlSpace(text[at])) ++at;
  if (at >= end || text[at] != L'=') return;
  ++at;
  while (at < end && IsXmlSpace(text[at])) ++at;
  if (at >= end || (text[at] != L'"' && text[at] != L'\'')) return;
  const size_t close = text.find(text[at], at + 1);
  if (close == std::wstring::npos || close >= end) return;
  // The blank in front stays: `<?xml version="1.0" ?>` is still a well-formed declaration.
  if (close + 1 < end && !IsXmlSpace(text[close + 1])) return;
  text.erase(name, close + 1 - name);
}

bool DocumentElementCloses(const std::wstring& text) {
  const size_t size = text.size();
  size_t at = 0;
  // Moves past `close`; false when the text ends first.
  auto skipPast = [&](const wchar_t* close) {
    const size_t found = text.find(close, at);
    if (found == std::wstring::npos) return false;
    at = found + std::char_traits<wchar_t>::length(close);
    return true;
  };
  // Moves past the `>` that ends a tag or declaration, passing over quoted values.
  auto skipTag = [&]() {
    while (at < size) {
      const wchar_t c = text[at++];
      if (c == L'>') return true;
      if (c == L'"' || c == L'\'') {
        const size_t end = text.find(c, at);
        if (end == std::wstring::npos) return false;
        at = end + 1;
      }
    }
    return false;
  };
  // The document type: an optional internal subset in brackets (declarations, comments and
  // processing instructions, with quoted values), then `>`.
  auto skipDoctype = [&]() {
    while (at < size) {
      const wchar_t c = text[at];
      if (c == L'>') {
        ++at;
        return true;
      }
      if (c == L'"' || c == L'\'') {
        const size_t end = text.find(c, at + 1);
        if (end == std::wstring::npos) return false;
        at = end + 1;
      } else if (c == L'[') {
        ++at;
        while (at < size && text[at] != L']') {
          if (text.compare(at, 4, L"<!--") == 0) {
            if (!skipPast(L"-->")) return false;
          } else if (text.compare(at, 2, L"<?") == 0) {
            if (!skipPast(L"?>")) return false;
          } else if (text[at] == L'<') {
            if (!skipTag()) return false;
          } else {
            ++at;
          }
        }
        if (at >= size) return false;
        ++at;
      } else {
        ++at;
      }
    }
    return false;
  };

  size_t depth = 0;
  while (true) {
    const size_t open = text.find(L'<', at);
    if (open == std::wstring::npos) return false;  // no element, or the input ends inside one
    at = open;
    bool ok = true;
    if (text.compare(at, 4, L"<!--") == 0) {
      ok = skipPast(L"-->");
    } else if (text.compare(at, 9, L"<![CDATA[") == 0) {
      ok = skipPast(L"]]>");
    } else if (text.compare(at, 2, L"<?") == 0) {
      ok = skipPast(L"?>");
    } else if (text.compare(at, 2, L"<!") == 0) {
      at += 2;
      ok = skipDoctype();
    } else if (text.compare(at, 2, L"</") == 0) {
      ok = skipTag();
      if (ok && depth > 0 && --depth == 0) return true;
    } else {
      ok = skipTag();
      if (ok && text[at - 2] != L'/') {
        ++depth;
      } else if (ok && depth == 0) {
        return true;  // an empty document element
      }
    }
    if (!ok) return false;
  }
}

}  // namespace xml
