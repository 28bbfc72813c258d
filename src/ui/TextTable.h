// Text id -> text of one language, filled from a locale file of the skin.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

namespace ui {

// A locale file is UTF-8 XML: a root element holding one <Text id="..." value="..."/> per text.
// Only the root's direct children are read; the element name "Text" and the attribute names "id"
// and "value" are matched without regard to case; a later element with an id already seen
// replaces the earlier value; elements without an id or without a value are skipped.
class TextTable {
 public:
  // Replaces the table with the file's texts. False (and an empty table) when the bytes are not
  // well-formed XML.
  bool LoadFromXml(const void* data, size_t size);
  void Clear();
  // The text of `id`; any id the table does not hold (the empty one included) comes back unchanged,
  // so a missing text shows its id and a composed sentence set as a text id shows itself.
  std::wstring Lookup(const std::wstring& id) const;
  size_t Size() const { return texts_.size(); }

 private:
  std::unordered_map<std::wstring, std::wstring> texts_;
};

}  // namespace ui
