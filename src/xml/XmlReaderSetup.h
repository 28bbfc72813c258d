// How every document is read: the reader's settings for text that may come from anyone.
#pragma once

#include <windows.h>
#include <xmllite.h>

namespace xml {

// Bounds what entity references in a document type declaration may expand to (characters).
constexpr LONG_PTR kMaxEntityExpansion = 100000;
// Bounds the nesting, and with it the depth of the tree's recursive destruction.
constexpr LONG_PTR kMaxElementDepth = 256;

// Sets the reader up before it gets its input: a document type declaration is read but nothing
// external is fetched, and nesting and entity expansion are bounded. A reader that lacks the
// entity-expansion property (Wine's) is accepted: it expands no entity a document declares. Any
// other refused setting is the returned failure.
HRESULT ConfigureReader(IXmlReader* reader);

}  // namespace xml
