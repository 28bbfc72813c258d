// The document text handed to the XML reader: decoded by its byte-order mark alone, with the XML
// declaration's encoding name taken out so that the reader cannot switch to another encoding.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xml {

// Far beyond any layout or component list; keeps the wide copy of the text addressable everywhere.
constexpr uint64_t kMaxDocumentBytes = 256ull * 1024 * 1024;

// The whole file, read while others may keep it open for reading and writing. False with the
// system's error code when it cannot be opened or read, or is larger than kMaxDocumentBytes.
bool ReadDocumentFile(const std::wstring& path, std::vector<uint8_t>& bytes, DWORD& error);

// UTF-8 (with or without its mark) or UTF-16 in either byte order when the text starts with that
// mark. False for bytes that are not valid in the chosen encoding (a lone surrogate included).
bool DecodeDocumentText(const void* data, size_t size, std::wstring& text);

// Removes `encoding="…"` from a leading `<?xml … ?>` declaration; anything else stays as it is
// (a malformed declaration is left for the reader to reject).
void DropEncodingDeclaration(std::wstring& text);

// True when the text holds a document element that is closed again: a rough scan of the markup
// (comments, CDATA sections, processing instructions, the document type and quoted values skipped)
// that checks only that the input does not end inside the document. Wine's reader never returns at
// such an end, so a cut-off document (a truncated download, an HTML page) is turned away here;
// everything else is left to the reader.
bool DocumentElementCloses(const std::wstring& text);

}  // namespace xml
