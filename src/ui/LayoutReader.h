// Builds a host's controls, fonts and window attributes from a layout document
// (docs/ui-layout.md). Any unknown tag or attribute and any value that does not parse fails the
// whole layout with a message naming it.
#pragma once

#include <string>

namespace xml {
class XmlElement;
}

namespace ui {

class Host;

class LayoutReader {
 public:
  static bool Read(const xml::XmlElement& document, Host& host, std::wstring& error);
};

}  // namespace ui
