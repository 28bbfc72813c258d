#include "xml/XmlElement.h"

#include <objidl.h>
#include <windows.h>
#include <xmllite.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "log/Log.h"
#include "minilib/ComPtr.h"
#include "minilib/TextConv.h"
#include "xml/XmlReaderSetup.h"
#include "xml/XmlText.h"

namespace xml {

namespace {

// The document's UTF-8 text as a stream for the reader, read in place.
class TextStream final : public ISequentialStream {
 public:
  TextStream(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(ISequentialStream)) {
      *out = static_cast<ISequentialStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG wanted, ULONG* got) override {
    const size_t left = size_ - position_;
    size_t count = std::min<size_t>(wanted, left);
    // Every piece but the last ends with an ASCII byte where it can: Wine's reader holds back the
    // final byte of a piece that ends in any other byte and so splits the character it belongs to
    // (replacement characters, or a failed read beyond the basic plane). Failing that, a piece
    // ends at least at a character boundary.
    if (count < left) {
      size_t ascii = count;
      while (ascii > 0 && data_[position_ + ascii - 1] >= 0x80) --ascii;
      size_t boundary = count;
      while (boundary > 0 && (data_[position_ + boundary] & 0xC0) == 0x80) --boundary;
      if (ascii > 0) {
        count = ascii;
      } else if (boundary > 0) {
        count = boundary;
      }
    }
    std::memcpy(buffer, data_ + position_, count);
    position_ += count;
    if (got) *got = static_cast<ULONG>(count);
    if (position_ == size_) reachedEnd_ = true;
    return count > 0 ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }

  bool ReachedEnd() const { return reachedEnd_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  bool reachedEnd_ = false;
  ULONG references_ = 1;
};

// The reader's failure, with where it stopped when it knows.
void LogParseFailure(const std::wstring& source, IXmlReader* reader, HRESULT hr) {
  UINT line = 0, column = 0;
  if (reader) {
    reader->GetLineNumber(&line);
    reader->GetLinePosition(&column);
  }
  LOG_WARN("utils") << L"parse xml " << source << L" failed at line " << static_cast<uint32_t>(line) << L" column "
                    << static_cast<uint32_t>(column) << L". error code: " << static_cast<uint32_t>(hr);
}

}  // namespace

bool XmlElement::Load(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  DWORD error = 0;
  if (!ReadDocumentFile(path, bytes, error)) {
    *this = XmlElement();
    LOG_WARN("utils") << L"read xml " << path << L" failed. error code: " << static_cast<uint32_t>(error);
    return false;
  }
  return Parse(bytes.data(), bytes.size(), path);
}

bool XmlElement::LoadFromMemory(const void* data, size_t size) {
  return Parse(data, size, L"(memory)");
}

bool XmlElement::Parse(const void* data, size_t size, const std::wstring& source) {
  *this = XmlElement();
  if (!data || size == 0 || size > kMaxDocumentBytes) {
    LOG_WARN("utils") << L"parse xml " << source << L" failed: no document";
    return false;
  }
  std::wstring text;
  if (!DecodeDocumentText(data, size, text)) {
    LOG_WARN("utils") << L"parse xml " << source << L" failed: the text is not valid in its encoding";
    return false;
  }
  if (!DocumentElementCloses(text)) {
    LOG_WARN("utils") << L"parse xml " << source << L" failed: the input ends inside the document or holds no element";
    return false;
  }
  DropEncodingDeclaration(text);
  // The reader gets UTF-8 with its byte-order mark and no encoding name, so the encoding chosen
  // above is the one it uses. (Not UTF-16: Wine's reader loses its place where UTF-16 input spans
  // more than one of its reads.)
  const std::string utf8 = "\xEF\xBB\xBF" + minilib::WideToUtf8(text);

  auto* textStream = new TextStream(utf8.data(), utf8.size());
  minilib::ComPtr<ISequentialStream> stream(textStream);
  minilib::ComPtr<IXmlReader> reader;
  HRESULT hr = ::CreateXmlReader(__uuidof(IXmlReader), reader.ReceiveVoid(), nullptr);
  if (SUCCEEDED(hr)) hr = ConfigureReader(reader.Get());
  if (SUCCEEDED(hr)) hr = reader->SetInput(stream.Get());
  if (FAILED(hr)) {
    LogParseFailure(source, nullptr, hr);
    return false;
  }

  XmlElement root;
  bool haveRoot = false;
  std::vector<XmlElement*> open;  // the elements whose end has not been read yet
  XmlNodeType type = XmlNodeType_None, lastType = XmlNodeType_None;
  UINT lastLine = 0, lastColumn = 0;
  while ((hr = reader->Read(&type)) == S_OK) {
    // Input that ends inside an element is an error to the system reader; Wine's reader instead
    // reports the last element again and again at the same place once the input is used up. Two
    // elements never start at the same place in a document, so such a repeat means the input ended
    // too early.
    UINT line = 0, column = 0;
    reader->GetLineNumber(&line);
    reader->GetLinePosition(&column);
    if (type == XmlNodeType_Element && lastType == XmlNodeType_Element && line == lastLine &&
        column == lastColumn && textStream->ReachedEnd()) {
      hr = MX_E_INPUTEND;
      break;
    }
    lastType = type;
    lastLine = line;
    lastColumn = column;
    if (type == XmlNodeType_EndElement) {
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (type != XmlNodeType_Element) continue;

    XmlElement* element = &root;
    if (!open.empty()) {
      open.back()->children.push_back(std::make_unique<XmlElement>());
      element = open.back()->children.back().get();
    } else if (haveRoot) {
      hr = WC_E_SYNTAX;  // a second document element; the reader reports this itself
      break;
    }
    haveRoot = true;
    const bool empty = reader->IsEmptyElement();
    const wchar_t* value = nullptr;
    UINT length = 0;
    if (FAILED(hr = reader->GetQualifiedName(&value, &length))) break;
    element->name.assign(value, length);
    for (hr = reader->MoveToFirstAttribute(); hr == S_OK; hr = reader->MoveToNextAttribute()) {
      if (reader->IsDefault()) continue;  // supplied by the document type, not written in the element
      std::pair<std::wstring, std::wstring> attribute;
      if (FAILED(hr = reader->GetQualifiedName(&value, &length))) break;
      attribute.first.assign(value, length);
      // Not well-formed; the system reader says so itself, Wine's reader lets it through.
      if (std::any_of(element->attributes.begin(), element->attributes.end(),
                      [&](const auto& earlier) { return earlier.first == attribute.first; })) {
        hr = WC_E_UNIQUEATTRIBUTE;
        break;
      }
      if (FAILED(hr = reader->GetValue(&value, &length))) break;
      attribute.second.assign(value, length);
      element->attributes.push_back(std::move(attribute));
    }
    if (FAILED(hr)) break;
    reader->MoveToElement();
    if (!empty) open.push_back(element);
  }
  if (FAILED(hr)) {
    LogParseFailure(source, reader.Get(), hr);
    return false;
  }
  if (!haveRoot) {
    LOG_WARN("utils") << L"parse xml " << source << L" failed: no document element";
    return false;
  }
  *this = std::move(root);
  return true;
}

std::wstring XmlElement::GetAttribute(const std::wstring& attributeName) const {
  for (const auto& [key, value] : attributes) {
    if (key == attributeName) return value;
  }
  return {};
}

const XmlElement* XmlElement::GetChild(const std::wstring& childName) const {
  for (const auto& child : children) {
    if (child->name == childName) return child.get();
  }
  return nullptr;
}

}  // namespace xml
