/*
 * Tests loading XML bytes or files into an element tree that keeps only elements, with their names
 * and their attributes in document order. It also tests the helpers the loader uses: reading a
 * whole file, dropping the encoding name from a declaration and telling whether the document
 * element has closed. kDocuments pairs raw bytes in several encodings either with the expected
 * tree, rendered as compact text by Render, or with nullptr when the load must fail and leave an
 * empty tree. File tests write into a fresh folder from the shared test-file helpers.
 */
#include "xml/XmlElement.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../QVXDownloader/TestFiles.h"
#include "xml/XmlText.h"

namespace {

// The tree as compact text: name[attr=value,...](child,child).
std::wstring Render(const xml::XmlElement& element) {
  std::wstring out = element.name;
  if (!element.attributes.empty()) {
    out += L"[";
    for (size_t i = 0; i < element.attributes.size(); ++i) {
      if (i) out += L",";
      out += element.attributes[i].first + L"=" + element.attributes[i].second;
    }
    out += L"]";
  }
  // Text, comments, CDATA and processing instructions make no children, as the first document case
  // shows, so only elements are rendered here.
  if (!element.GetChildren().empty()) {
    out += L"(";
    for (size_t i = 0; i < element.GetChildren().size(); ++i) {
      if (i) out += L",";
      out += Render(*element.GetChildren()[i]);
    }
    out += L")";
  }
  return out;
}

std::string Utf16Bytes(const std::wstring& text, bool bigEndian) {
  // The byte-order mark comes first (FF FE for little-endian, FE FF for big-endian), then each
  // 16-bit unit as two bytes; surrogate pairs pass as two units.
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (wchar_t c : text) {
    char high = static_cast<char>((c >> 8) & 0xFF), low = static_cast<char>(c & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// Builds entities lol1 to lol9, each made of ten references to the one before, so lol9 stands for
// 10^9 copies of "lol", or 3*10^9 characters; it is used both in an attribute and in content.
std::string Laughs() {
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
  doc += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
  for (int i = 2; i <= 9; ++i) {
    std::string previous = "&lol" + std::to_string(i - 1) + ";";
    doc += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) doc += previous;
    doc += "\">\n";
  }
  return doc + "]>\n<lolz a=\"&lol9;\">&lol9;</lolz>";
}

// Larger than the reader's own reads, so that the input reaches it in several pieces.
std::wstring ManyItems(int count) {
  std::wstring doc = L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<r>";
  // Each item carries a character from the basic plane and a surrogate pair, so that pieces of
  // input can end inside a multi-unit character.
  for (int i = 0; i < count; ++i) doc += L"<Item id=\"" + std::to_wstring(i) + L"\" name=\"\x4E2D\xD83D\xDE00\"><c/></Item>\n";
  return doc + L"</r>";
}

std::wstring ManyItemsTree(int count) {
  std::wstring tree = L"r(";
  // Must match what Render makes of ManyItems(count).
  for (int i = 0; i < count; ++i) tree += (i ? L"," : L"") + std::wstring(L"Item[id=") + std::to_wstring(i) + L",name=\x4E2D\xD83D\xDE00](c)";
  return tree + L")";
}

std::string Utf8Bytes(const std::wstring& text) {
  // The first call only measures; the second fills the string. Surrogate pairs become four-byte
  // sequences.
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  return bytes;
}

// Built once at namespace scope, so that kDocuments can point at its c_str for the whole run.
const std::wstring kManyItemsTree = ManyItemsTree(2000);

struct DocumentCase {
  const char* label;
  std::string bytes;
  const wchar_t* tree;  // nullptr: the load fails
};

// The declared encoding name is ignored: a byte-order mark or UTF-8 decides, so bytes that are not
// valid UTF-8 fail even when a single-byte encoding is declared. Tabs and newlines in attribute
// values become spaces.
const DocumentCase kDocuments[] = {
    {"element children only, attributes in document order",
     "<?xml version=\"1.0\"?><!-- lead --><root z=\"1\" a=\"2\" m=\"3\">text<a/><!-- c --><?pi x?>"
     "<b k=\"v\"><c/></b><![CDATA[<d/>]]>tail</root><!-- trail -->",
     L"root[z=1,a=2,m=3](a,b[k=v](c))"},
    {"names keep their case and prefix, xmlns stays an attribute",
     "<Doc xmlns:ui=\"urn:ui\"><ui:Button ID=\"x\"/><ITEM/></Doc>", L"Doc[xmlns:ui=urn:ui](ui:Button[ID=x],ITEM)"},
    {"references and white space in attribute values",
     "<r v=\"&lt;&amp;&#x4E2D;&#20013;\" w=\"a\tb\nc\"/>", L"r[v=<&\x4E2D\x4E2D,w=a b c]"},
    {"UTF-8 with its byte-order mark", "\xEF\xBB\xBF<r v=\"\xC3\xA9\"/>", L"r[v=\xE9]"},
    {"UTF-8 whose declaration names ISO-8859-1 is read as UTF-8",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r v=\"\xC3\xA9\xE4\xB8\xAD\"/>", L"r[v=\xE9\x4E2D]"},
    {"declaration with standalone after the encoding",
     "<?xml version='1.0' encoding='windows-1252' standalone='yes'?>\n<r v=\"\xC3\xA9\"/>", L"r[v=\xE9]"},
    {"UTF-16 little-endian with its mark",
     Utf16Bytes(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<r v=\"\x4E2D\xE9\"><c/></r>", false),
     L"r[v=\x4E2D\xE9](c)"},
    {"UTF-16 big-endian with its mark, declaring UTF-8",
     Utf16Bytes(L"<?xml version=\"1.0\" encoding=\"utf-8\"?><r v=\"\x4E2D\"/>", true), L"r[v=\x4E2D]"},
    {"UTF-16 larger than one read of the reader", Utf16Bytes(ManyItems(2000), false), kManyItemsTree.c_str()},
    {"UTF-8 larger than one read of the reader", Utf8Bytes(ManyItems(2000)), kManyItemsTree.c_str()},
    {"UTF-8 beyond the basic plane", "<r v=\"\xF0\x9F\x98\x80\"/>", L"r[v=\xD83D\xDE00]"},
    {"UTF-16 beyond the basic plane", Utf16Bytes(L"<r v=\"\xD83D\xDE00\"/>", false), L"r[v=\xD83D\xDE00]"},
    {"UTF-16 with a lone surrogate", Utf16Bytes(L"<r v=\"\xD800\"/>", false), nullptr},
    {"external document type is not fetched",
     "<!DOCTYPE root SYSTEM \"http://localhost:1/none.dtd\"><root/>", L"root"},
    {"bytes that are not UTF-8 without a mark", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r v=\"\xE9\"/>",
     nullptr},
    {"mismatched end tag", "<root><a></root>", nullptr},
    {"unclosed element", "<root><a/>", nullptr},
    {"input ends in text", "<root><a>text", nullptr},
    {"input ends in a start tag", "<root><a b=\"1\"", nullptr},
    {"only a start tag", "<root>", nullptr},
    {"HTML page cut short", "<html><body><p>Service unavailable", nullptr},
    {"repeated attribute", "<root a=\"1\" a=\"2\"/>", nullptr},
    {"two document elements", "<a/><b/>", nullptr},
    {"undeclared entity", "<root v=\"&nope;\"/>", nullptr},
    {"declared entities that grow beyond the expansion bound", Laughs(), nullptr},
    {"text without an element", "just text", nullptr},
    {"declaration and comment without an element", "<?xml version=\"1.0\"?><!-- nothing -->", nullptr},
    {"odd UTF-16 length", Utf16Bytes(L"<r/>", false) + "x", nullptr},
};

TEST(XmlElement, DocumentsLoadAsTheirTreeOrFail) {
  for (const auto& c : kDocuments) {
    SCOPED_TRACE(c.label);
    xml::XmlElement root;
    // Takes a pointer and a length, so the bytes need no terminating zero and may contain zeros,
    // as the UTF-16 cases do.
    bool loaded = root.LoadFromMemory(c.bytes.data(), c.bytes.size());
    if (c.tree) {
      EXPECT_TRUE(loaded);
      const std::wstring tree = Render(root), expected = c.tree;
      // Long trees: show where they part.
      const size_t differs = std::mismatch(tree.begin(), tree.end(), expected.begin(), expected.end()).first - tree.begin();
      EXPECT_EQ(tree.substr(differs < 40 ? 0 : differs - 40, 80), expected.substr(differs < 40 ? 0 : differs - 40, 80));
    } else {
      EXPECT_FALSE(loaded);
      // A failed load must leave no name, attributes or children.
      EXPECT_EQ(Render(root), L"");
    }
  }
}

TEST(XmlElement, LookupsAreExact) {
  const std::string doc = "<r Id=\"1\" id=\"2\"><Item n=\"a\"/><item n=\"b\"/><item n=\"c\"/></r>";
  xml::XmlElement root;
  ASSERT_TRUE(root.LoadFromMemory(doc.data(), doc.size()));
  // Attribute names are case-sensitive, so "id" and "Id" are two attributes; a name that is absent
  // gives an empty string.
  EXPECT_EQ(root.GetAttribute(L"id"), L"2");
  EXPECT_EQ(root.GetAttribute(L"Id"), L"1");
  EXPECT_EQ(root.GetAttribute(L"ID"), L"");
  ASSERT_NE(root.GetChild(L"item"), nullptr);
  // Two children are named exactly "item"; the first of them, with n="b", is returned, and "Item"
  // is not a match.
  EXPECT_EQ(root.GetChild(L"item")->GetAttribute(L"n"), L"b");
  EXPECT_EQ(root.GetChild(L"Item")->GetAttribute(L"n"), L"a");
  EXPECT_EQ(root.GetChild(L"ITEM"), nullptr);
}

TEST(XmlElement, LoadReadsFilesAndFailsOnEmptyOrMissingOnes) {
  const std::wstring folder = testfiles::FreshFolder();
  xml::XmlElement root;
  testfiles::WriteFile(folder + L"doc.xml", "<r a=\"1\"><c/></r>");
  ASSERT_TRUE(root.Load(folder + L"doc.xml"));
  EXPECT_EQ(Render(root), L"r[a=1](c)");

  testfiles::WriteFile(folder + L"empty.xml", "");
  // An empty file fails just as unparseable text does.
  EXPECT_FALSE(root.Load(folder + L"empty.xml"));
  EXPECT_EQ(Render(root), L"");  // a failed load leaves nothing of the earlier tree
  EXPECT_FALSE(root.Load(folder + L"missing.xml"));
}

TEST(XmlElement, LoadReadsAFileOpenForWritingElsewhere) {
  const std::wstring path = testfiles::FreshFolder() + L"open.xml";
  testfiles::WriteFile(path, "<r/>");
  // Holds the file open for reading and writing; Load must still open it, which Windows allows
  // only if Load's own share mode permits writing.
  HANDLE writer = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  xml::XmlElement root;
  EXPECT_TRUE(root.Load(path));
  ::CloseHandle(writer);
  EXPECT_EQ(root.name, L"r");
}

TEST(ReadDocumentFile, ReadsAFileLargerThanOneRead) {
  // More than the 32 MiB of one read, with a different byte at every offset of the pattern.
  std::string bytes(33u * 1024 * 1024 + 17, '\0');
  // The term i / 251 moves the byte sequence forward every 251 bytes, so a chunk read twice or
  // skipped changes the content.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  const std::wstring path = testfiles::FreshFolder() + L"large.bin";
  testfiles::WriteFile(path, bytes);
  std::vector<uint8_t> read;
  DWORD error = 0;
  ASSERT_TRUE(xml::ReadDocumentFile(path, read, error));
  ASSERT_EQ(read.size(), bytes.size());
  EXPECT_TRUE(std::equal(read.begin(), read.end(), reinterpret_cast<const uint8_t*>(bytes.data())));
  EXPECT_FALSE(xml::ReadDocumentFile(path + L".missing", read, error));
  // error receives the Windows error code of the failed open.
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(DropEncodingDeclaration, TakesOutOnlyTheEncodingName) {
  // Only a well-formed declaration at the very start loses its encoding="..." together with any
  // spaces around the equals sign. The space before it stays, so "1.0\" encoding=\"latin1\"?>"
  // becomes "1.0\" ?>".
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"<?xml version=\"1.0\" encoding=\"latin1\"?><r/>", L"<?xml version=\"1.0\" ?><r/>"},
      {L"<?xml version='1.0' encoding = 'x' standalone='no'?>", L"<?xml version='1.0'  standalone='no'?>"},
      {L"<?xml version=\"1.0\"?><r encoding=\"x\"/>", L"<?xml version=\"1.0\"?><r encoding=\"x\"/>"},
      {L"<r/><?xml version=\"1.0\" encoding=\"x\"?>", L"<r/><?xml version=\"1.0\" encoding=\"x\"?>"},
      // Malformed declarations stay malformed for the reader to reject.
      {L"<?xml version=\"1.0\" encoding=\"x\"standalone=\"no\"?>", L"<?xml version=\"1.0\" encoding=\"x\"standalone=\"no\"?>"},
      {L"<?xml version=\"1.0\" encoding=x?>", L"<?xml version=\"1.0\" encoding=x?>"},
      {L"<?xml version=\"1.0\" encoding=\"x?>", L"<?xml version=\"1.0\" encoding=\"x?>"},
  };
  for (const auto& c : cases) {
    std::wstring text = c.in;
    xml::DropEncodingDeclaration(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(DocumentElementCloses, FindsTheEndOfTheDocumentElement) {
  // A document element closes once its matching end tag or self-closing tag is seen. Markup
  // characters inside comments, processing instructions, CDATA, quoted attribute values and the
  // document type's internal subset are not counted; input that ends before then does not close.
  struct Case {
    const wchar_t* text;
    bool closes;
  } cases[] = {
      {L"<r/>", true},
      {L"<?xml version=\"1.0\"?><!-- <x> --><r a=\"/>\" b='>'><c/><![CDATA[</r>]]></r>", true},
      {L"<!DOCTYPE r [<!ENTITY e \"<x>]\"><!-- ] --><?pi ]?>]><r>&e;</r>", true},
      {L"<!DOCTYPE r SYSTEM \"r.dtd\"><r></r>", true},
      {L"", false},
      {L"text only", false},
      {L"<!-- no element -->", false},
      {L"<r><a/>", false},
      {L"<r><a>text", false},
      {L"<r><a b=\"1\"", false},
      {L"<r></r", false},
      {L"<r><!-- open", false},
      {L"<r><![CDATA[ open", false},
      {L"<!DOCTYPE r [<!ENTITY e \"x\">", false},
      {L"<html><body><p>cut", false},
  };
  for (const auto& c : cases) EXPECT_EQ(xml::DocumentElementCloses(c.text), c.closes) << c.text;
}

}  // namespace
