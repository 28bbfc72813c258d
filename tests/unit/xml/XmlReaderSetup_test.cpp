/*
 * Tests that ConfigureReader sets an XmlLite reader to use no resolver, parse document types,
 * bound element depth at 256 and bound entity expansion at 100000. A reader that lacks only the
 * entity bound is accepted; one that lacks the depth bound fails. SettingsReader is a stub
 * IXmlReader that records each property it accepts and answers E_NOTIMPL for one chosen property;
 * every other method it overrides fails or returns a fixed value.
 */
#include "xml/XmlReaderSetup.h"

#include <windows.h>
#include <xmllite.h>

#include <map>

#include <gtest/gtest.h>

namespace {

// A reader that keeps the settings it is given and refuses one property as not implemented.
class SettingsReader final : public IXmlReader {
 public:
  // The property id to refuse; kNone refuses none.
  explicit SettingsReader(UINT unimplemented) : unimplemented_(unimplemented) {}

  std::map<UINT, LONG_PTR> settings;

  HRESULT STDMETHODCALLTYPE SetProperty(UINT property, LONG_PTR value) override {
    // A refused property is not recorded, so settings shows only what was accepted.
    if (property == unimplemented_) return E_NOTIMPL;
    settings[property] = value;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts suffice because the reader lives on the stack and is never freed through Release.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE SetInput(IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProperty(UINT, LONG_PTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Read(XmlNodeType*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNodeType(XmlNodeType*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveToFirstAttribute() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveToNextAttribute() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveToAttributeByName(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveToElement() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetQualifiedName(LPCWSTR*, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNamespaceUri(LPCWSTR*, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetLocalName(LPCWSTR*, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrefix(LPCWSTR*, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetValue(LPCWSTR*, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReadValueChunk(WCHAR*, UINT, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBaseUri(LPCWSTR*, UINT*) override { return E_NOTIMPL; }
  BOOL STDMETHODCALLTYPE IsDefault() override { return FALSE; }
  BOOL STDMETHODCALLTYPE IsEmptyElement() override { return FALSE; }
  HRESULT STDMETHODCALLTYPE GetLineNumber(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetLinePosition(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAttributeCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDepth(UINT*) override { return E_NOTIMPL; }
  BOOL STDMETHODCALLTYPE IsEOF() override { return FALSE; }

 private:
  UINT unimplemented_;
};

// One past the last property id, so no real property matches it.
constexpr UINT kNone = _XmlReaderProperty_Last + 1;

// Wine's reader lacks the entity bound (and expands no declared entity); the system reader has it.
// The bounds are checked as numbers here: no document read under Wine can reach them.
TEST(ConfigureReader, BoundsEntitiesAndNestingWhereTheReaderCan) {
  // A resolver of 0 leaves external entities unfetched, while parsing the document type lets
  // declared entities expand within the bounds set here.
  const std::map<UINT, LONG_PTR> all = {
      {XmlReaderProperty_XmlResolver, 0},
      {XmlReaderProperty_DtdProcessing, DtdProcessing_Parse},
      {XmlReaderProperty_MaxElementDepth, 256},
      {XmlReaderProperty_MaxEntityExpansion, 100000},
  };
  std::map<UINT, LONG_PTR> withoutEntityBound = all;
  withoutEntityBound.erase(XmlReaderProperty_MaxEntityExpansion);
  // In the depth-refused case only the resolver and the document-type setting are recorded. This
  // shows that ConfigureReader sets those two first, then the depth bound, and stops at that error
  // before the entity bound.
  struct Case {
    const char* label;
    UINT unimplemented;
    HRESULT result;
    std::map<UINT, LONG_PTR> settings;
  } cases[] = {
      {"a reader with every property", kNone, S_OK, all},
      {"a reader without the entity bound", XmlReaderProperty_MaxEntityExpansion, S_OK, withoutEntityBound},
      {"a reader without the depth bound is refused", XmlReaderProperty_MaxElementDepth, E_NOTIMPL,
       {{XmlReaderProperty_XmlResolver, 0}, {XmlReaderProperty_DtdProcessing, DtdProcessing_Parse}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SettingsReader reader(c.unimplemented);
    // The result is the HRESULT of the refused call, passed through, or S_OK when only the entity
    // bound is missing.
    EXPECT_EQ(xml::ConfigureReader(&reader), c.result);
    // Map equality checks both which properties were set and their values.
    EXPECT_EQ(reader.settings, c.settings);
  }
}

}  // namespace
