/*
 * Checks that a text table loaded from locale XML maps each id to its text and that any id without
 * an entry looks itself up. Tag and attribute names match in any case, but ids match exactly. A
 * later element with the same id wins. Elements that are not direct Text children of the root, or
 * that lack an id or a value, are skipped. A reload replaces the whole table, and a failed load or
 * Clear leaves it empty.
 */
#include "ui/TextTable.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Passes the string's bytes with their length, so the XML needs no terminating zero.
bool Load(ui::TextTable& table, const std::string& xml) { return table.LoadFromXml(xml.data(), xml.size()); }

TEST(TextTable, LocaleFileRules) {
  ui::TextTable table;
  // The first three elements differ only in the case of tag and attribute names, and the third
  // holds its value as UTF-8 bytes, which Lookup returns as UTF-16.
  ASSERT_TRUE(Load(table,
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                   "<Locale>\n"
                   "  <Text id=\"wnd_install\" value=\"Install\"/>\n"
                   "  <TEXT ID=\"upper\" VALUE=\"names in any case\"/>\n"
                   "  <text Id=\"mixed\" Value=\"\xE5\xAE\x89\xE8\xA3\x85\"/>\n"
                   "  <Text id=\"twice\" value=\"first\"/>\n"
                   "  <Text id=\"twice\" value=\"second\"/>\n"
                   "  <Text id=\"blank\" value=\"Pintasan  \"/>\n"
                   "  <Text id=\"empty\" value=\"\"/>\n"
                   "  <Text id=\"no_value\"/>\n"
                   "  <Text value=\"no id\"/>\n"
                   "  <String id=\"other_tag\" value=\"not a text\"/>\n"
                   "  <Group><Text id=\"nested\" value=\"not a direct child\"/></Group>\n"
                   "</Locale>\n"));
  struct Case {
    const wchar_t* id;
    const wchar_t* text;
  };
  const Case cases[] = {
      {L"wnd_install", L"Install"},
      {L"upper", L"names in any case"},
      {L"mixed", L"\u5b89\u88c5"},
      {L"twice", L"second"},           // a later element replaces the earlier value
      {L"blank", L"Pintasan  "},       // values are kept as written, blanks included
      {L"empty", L""},                 // an empty value is a value
      {L"no_value", L"no_value"},      // skipped elements leave the id to show itself
      {L"other_tag", L"other_tag"},
      {L"nested", L"nested"},
      {L"WND_INSTALL", L"WND_INSTALL"},  // ids are matched exactly
      {L"wnd_title", L"wnd_title"},
      {L"", L""},
      {L"Installing Orbitale 42%", L"Installing Orbitale 42%"},
  };
  for (const Case& c : cases) EXPECT_EQ(table.Lookup(c.id), c.text) << "id: " << testing::PrintToString(std::wstring(c.id));
  // Six distinct ids are stored: the two "twice" elements count once, and the four skipped
  // elements add none.
  EXPECT_EQ(table.Size(), 6u);
}

TEST(TextTable, ReloadReplacesAndBadXmlEmpties) {
  ui::TextTable table;
  ASSERT_TRUE(Load(table, "<Locale><Text id=\"a\" value=\"A\"/><Text id=\"b\" value=\"B\"/></Locale>"));
  ASSERT_TRUE(Load(table, "<Locale><Text id=\"b\" value=\"b2\"/></Locale>"));
  EXPECT_EQ(table.Lookup(L"a"), L"a");  // nothing of the earlier file stays behind
  EXPECT_EQ(table.Lookup(L"b"), L"b2");

  // The Text element is never closed, so the XML is malformed; the load fails and the table is
  // emptied rather than keeping "b2".
  EXPECT_FALSE(Load(table, "<Locale><Text id=\"a\" value=\"A\"></Locale>"));
  EXPECT_EQ(table.Size(), 0u);
  EXPECT_EQ(table.Lookup(L"b"), L"b");
  // A null buffer of length zero fails as well.
  EXPECT_FALSE(table.LoadFromXml(nullptr, 0));

  ASSERT_TRUE(Load(table, "<Locale><Text id=\"a\" value=\"A\"/></Locale>"));
  table.Clear();
  EXPECT_EQ(table.Lookup(L"a"), L"a");
}

}  // namespace
