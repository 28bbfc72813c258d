/*
 * Tests how network adapters are ranked and how one adapter's address is chosen. AdapterClass maps
 * a connection's MediaSubType and PnpInstanceID values to a class number. ChooseAdapterAddress
 * walks a list of adapters, taking the class of each from a callback. ClassFromRegistry reads the
 * same two values from the adapter's Connection key. A final test checks that CMacFetcher's
 * address is never all zeros.
 */
#include "KXMacID/MacFetcher.h"

#include <gtest/gtest.h>

#include <map>

#include "minilib/RegKey.h"

namespace {

using namespace KXMacID;

// Cases: subtype 1 with a PCI instance gives 0, and with any other or missing instance gives 2.
// Subtype 2 gives 1, and subtype 3 or no subtype gives 3.
TEST(AdapterClass, FromConnectionValues) {
  EXPECT_EQ(AdapterClass(1u, std::string("PCI\\VEN_8086&DEV_15B8")), 0);
  EXPECT_EQ(AdapterClass(1u, std::string("USB\\VID_0B95")), 2);
  EXPECT_EQ(AdapterClass(1u, std::nullopt), 2);
  EXPECT_EQ(AdapterClass(2u, std::string("PCI\\VEN_8086")), 1);
  EXPECT_EQ(AdapterClass(3u, std::string("PCI\\VEN_8086")), 3);
  EXPECT_EQ(AdapterClass(std::nullopt, std::string("PCI\\VEN_8086")), 3);
}

// Each test address is 00:50:56:00:00:last, so the chosen adapter is recognised by its last byte
// alone.
AdapterEntry Adapter(const char* name, uint32_t type, uint8_t last) { return {name, type, {0, 0x50, 0x56, 0, 0, last}}; }
const AdapterEntry kZero{"zero", 6, {0, 0, 0, 0, 0, 0}};

struct ChoiceCase {
  const char* name;
  std::vector<AdapterEntry> adapters;
  std::map<std::string, int> classes;
  int expectedLast;  // last address byte of the chosen adapter, -1 for none
};

// Cases: the first non-zero address is taken whatever its type. A later adapter replaces it only
// if its type is 6 or 23 and its class is strictly lower. In the last case a(3) is taken, b(1)
// replaces it, c(2) does not, and d(0) replaces b, giving 4.
TEST(ChooseAdapterAddress, Table) {
  const ChoiceCase cases[] = {
      {"none", {}, {}, -1},
      {"only zero addresses", {kZero, kZero}, {}, -1},
      {"first non-zero taken whatever its type", {kZero, Adapter("wifi", 71, 1)}, {{"wifi", 3}}, 1},
      {"Ethernet of a lower class replaces", {Adapter("usb", 6, 1), Adapter("pci", 6, 2)}, {{"usb", 2}, {"pci", 0}}, 2},
      {"PPP of a lower class replaces", {Adapter("tap", 53, 1), Adapter("ppp", 23, 2)}, {{"tap", 3}, {"ppp", 1}}, 2},
      {"other types never replace", {Adapter("usb", 6, 1), Adapter("wifi", 71, 2)}, {{"usb", 2}, {"wifi", 0}}, 1},
      {"equal class keeps the first", {Adapter("a", 6, 1), Adapter("b", 6, 2)}, {{"a", 2}, {"b", 2}}, 1},
      {"lowest class wins over the walk",
       {Adapter("a", 6, 1), Adapter("b", 6, 2), Adapter("c", 6, 3), Adapter("d", 6, 4)},
       {{"a", 3}, {"b", 1}, {"c", 2}, {"d", 0}}, 4},
  };
  for (const ChoiceCase& c : cases) {
    // Adapters missing from the case's map get class 3.
    auto chosen = ChooseAdapterAddress(c.adapters, [&c](const AdapterEntry& a) {
      auto it = c.classes.find(a.name);
      return it == c.classes.end() ? 3 : it->second;
    });
    if (c.expectedLast < 0) {
      EXPECT_FALSE(chosen) << c.name;
    } else {
      ASSERT_TRUE(chosen) << c.name;
      EXPECT_EQ((*chosen)[5], c.expectedLast) << c.name;
    }
  }
}

// Creates a Connection key for an adapter name no real adapter has, under the network class key in
// HKEY_LOCAL_MACHINE. This needs rights to write there. The class is checked after each value is
// written, and again after the tree is deleted.
TEST(CMacFetcher, ClassIsReadFromTheAdaptersConnectionKey) {
  const std::wstring base =
      L"System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
  const std::string name = "{5A1E0D3C-0000-4000-8000-QVXIDTEST01}";
  minilib::RegKey key;
  ASSERT_EQ(key.CreateKey(HKEY_LOCAL_MACHINE, base + std::wstring(name.begin(), name.end()) + L"\\Connection"), 0);
  EXPECT_EQ(CMacFetcher::ClassFromRegistry(name), 3);  // no values yet
  ASSERT_EQ(key.WriteDword(L"MediaSubType", 1), 0);
  EXPECT_EQ(CMacFetcher::ClassFromRegistry(name), 2);
  ASSERT_EQ(key.WriteText(L"PnpInstanceID", L"PCI\\VEN_10EC&DEV_8168"), 0);
  EXPECT_EQ(CMacFetcher::ClassFromRegistry(name), 0);
  ASSERT_EQ(key.WriteDword(L"MediaSubType", 2), 0);
  EXPECT_EQ(CMacFetcher::ClassFromRegistry(name), 1);
  // The open handle is closed before the parent deletes the tree.
  key.Close();
  minilib::RegKey parent;
  ASSERT_EQ(parent.OpenKey(HKEY_LOCAL_MACHINE, base), 0);
  EXPECT_EQ(parent.DeleteTree(std::wstring(name.begin(), name.end()).c_str()), 0);
  EXPECT_EQ(CMacFetcher::ClassFromRegistry(name), 3);
}

TEST(CMacFetcher, AlwaysGivesANonZeroAddress) {
  EXPECT_FALSE(IsZeroAddress(CMacFetcher().Address()));
}

}  // namespace
