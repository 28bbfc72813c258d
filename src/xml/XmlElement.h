// A light element tree read from an XML document: element names, attributes and element children,
// nothing else (text, comments and processing instructions are dropped). Used for the component list
// document and the UI toolkit's layouts.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace xml {

class XmlElement {
 public:
  std::wstring name;
  std::vector<std::pair<std::wstring, std::wstring>> attributes;  // document order
  std::vector<std::unique_ptr<XmlElement>> children;              // element children only

  // Reads the document and makes this element its document element. The text is UTF-16 when it
  // starts with a UTF-16 byte-order mark and UTF-8 otherwise, whatever the XML declaration names.
  // A document type declaration is read (entity expansion bounded, nothing external fetched). Fails,
  // leaving this element empty, on a file that cannot be read, a document that is not well-formed
  // (a repeated attribute included) and a document without an element.
  bool Load(const std::wstring& path);
  bool LoadFromMemory(const void* data, size_t size);

  std::wstring GetAttribute(const std::wstring& name) const;   // exact name; empty when absent
  const XmlElement* GetChild(const std::wstring& name) const;  // first child named exactly; nullptr
  const std::vector<std::unique_ptr<XmlElement>>& GetChildren() const { return children; }

 private:
  bool Parse(const void* data, size_t size, const std::wstring& source);
};

}  // namespace xml
