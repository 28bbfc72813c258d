/*
 * Parses a locale XML document into the id-to-text map and answers lookups, returning the id
 * itself when no text is stored for it.
 */
#include "ui/TextTable.h"

#include "minilib/HexText.h"
#include "xml/XmlElement.h"

namespace ui {

namespace {

// The value of the first attribute named `name` in any letter case.
const std::wstring* FindAttribute(const xml::XmlElement& element, std::wstring_view name) {
  // The first attribute that matches in document order wins; a repeat of it in another letter case
  // is ignored.
  for (const auto& [attribute, value] : element.attributes) {
    if (minilib::EqualsIgnoringAsciiCase(attribute, name)) return &value;
  }
  return nullptr;
}

}  // namespace

bool TextTable::LoadFromXml(const void* data, size_t size) {
  // Cleared before parsing, so a failed load leaves an empty table rather than the previous
  // locale.
  texts_.clear();
  xml::XmlElement root;
  if (!root.LoadFromMemory(data, size)) return false;
  for (const auto& child : root.GetChildren()) {
    if (!minilib::EqualsIgnoringAsciiCase(child->name, L"Text")) continue;
    const std::wstring* id = FindAttribute(*child, L"id");
    const std::wstring* value = FindAttribute(*child, L"value");
    // An empty value is kept, so an id can map to an empty text; only a missing or empty id, or a
    // missing value, skips the element.
    if (id == nullptr || id->empty() || value == nullptr) continue;
    texts_[*id] = *value;
  }
  return true;
}

void TextTable::Clear() { texts_.clear(); }

std::wstring TextTable::Lookup(const std::wstring& id) const {
  auto it = texts_.find(id);
  return it != texts_.end() ? it->second : id;
}

}  // namespace ui
