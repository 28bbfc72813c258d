/*
 * Applies the reader's settings in a fixed order, each only after the previous one succeeded, so
 * the first refusal is what the caller gets back and later settings stay unset.
 */
#include "xml/XmlReaderSetup.h"

namespace xml {

HRESULT ConfigureReader(IXmlReader* reader) {
  HRESULT hr = reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Parse);
  if (SUCCEEDED(hr)) hr = reader->SetProperty(XmlReaderProperty_XmlResolver, 0);
  if (SUCCEEDED(hr)) hr = reader->SetProperty(XmlReaderProperty_MaxElementDepth, kMaxElementDepth);
  if (SUCCEEDED(hr)) {
    hr = reader->SetProperty(XmlReaderProperty_MaxEntityExpansion, kMaxEntityExpansion);
    if (hr == E_NOTIMPL) hr = S_OK;
  }
  return hr;
}

}  // namespace xml
