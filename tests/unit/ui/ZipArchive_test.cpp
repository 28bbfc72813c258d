/*
 * Tests an in-memory zip reader against archives from two writers, stored as RCDATA resources of
 * the test binary. It also tries buffers that are not archives, every truncation, every
 * single-byte flip and hand-made header damage. Fixture copies an archive out of the resources,
 * and ExpectedEntries rebuilds the content each entry must hold. LayoutOf finds the end record and
 * the hello.txt directory entry so that the damage cases can patch fields at fixed offsets.
 * Throughout, Open or Read either fails, leaving the output empty, or yields exactly the expected
 * bytes.
 */
#include "ui/ZipArchive.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> Fixture(int id) {
  // Searches the running module, since the module handle is null; a missing resource gives an
  // empty vector, which the tests assert against.
  HRSRC info = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (info == nullptr) return {};
  const auto* data = static_cast<const uint8_t*>(::LockResource(::LoadResource(nullptr, info)));
  // The copy gives each test its own buffer, which the damage tests then change byte by byte.
  return std::vector<uint8_t>(data, data + ::SizeofResource(nullptr, info));
}

// The entries every fixture holds, rebuilt the way make_fixtures.py writes them.
std::vector<std::pair<std::string, std::vector<uint8_t>>> ExpectedEntries() {
  std::string hello;
  // Twenty lines of 13 bytes give 260 bytes; the damage cases below set the stored size to 100 and
  // to 261 around this length.
  for (int i = 0; i < 20; ++i) hello += "Hello, skin!\n";
  std::vector<uint8_t> bytes;
  // Byte i is (7*i + 3) & 0xFF, so byte 0 is 3 and byte 37 is 262 & 0xFF = 6.
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<uint8_t>((i * 7 + 3) & 0xFF));
  return {{"hello.txt", std::vector<uint8_t>(hello.begin(), hello.end())},
          {"img/bytes.bin", bytes},
          {"empty.txt", {}}};
}

// UTF-8 bytes of the name; only the python fixtures hold this entry, which is why their entry
// count is 4 and not 3.
const std::string kUnicodeName = "locale/\xE5\x90\x8D\xE5\xAD\x97.xml";

struct FixtureCase {
  int id;
  const char* name;
  bool hasUnicodeEntry;
};

const FixtureCase kFixtures[] = {
    {301, "python stored", true},          {302, "python deflated, comment", true},
    {303, "python data descriptors", true}, {304, "Info-ZIP stored", false},
    {305, "Info-ZIP deflated, comment", false}, {306, "Info-ZIP data descriptors", false},
};

TEST(ZipArchive, ReadsEveryEntryOfArchivesFromBothWriters) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Fixture(c.id);
    ASSERT_FALSE(bytes.empty());
    ui::ZipArchive zip;
    ASSERT_TRUE(zip.Open(bytes.data(), bytes.size()));
    EXPECT_EQ(zip.EntryCount(), c.hasUnicodeEntry ? 4u : 3u);
    for (const auto& [name, content] : ExpectedEntries()) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(zip.Has(name));
      // Starts non-empty, so the comparison shows that Read replaces the buffer rather than
      // appending to it.
      std::vector<uint8_t> out{1, 2, 3};
      ASSERT_TRUE(zip.Read(name, out));
      EXPECT_EQ(out, content);
    }
    if (c.hasUnicodeEntry) {
      std::vector<uint8_t> out;
      ASSERT_TRUE(zip.Read(kUnicodeName, out));
      EXPECT_EQ(std::string(out.begin(), out.end()),
                "<Locale><Text id=\"a\" value=\"\xE5\xAD\x97\"/></Locale>");
    }
    std::vector<uint8_t> out{1};
    EXPECT_FALSE(zip.Has("Hello.txt"));  // names match exactly
    // "img" is only the prefix of img/bytes.bin and has no entry of its own.
    EXPECT_FALSE(zip.Has("img"));
    EXPECT_FALSE(zip.Read("missing.txt", out));
    // A failed Read must empty the output even though it held a byte.
    EXPECT_TRUE(out.empty());
  }
}

TEST(ZipArchive, RefusesBuffersThatAreNoArchive) {
  ui::ZipArchive zip;
  EXPECT_FALSE(zip.Open(nullptr, 0));
  const char text[] = "this is plain text and no zip archive at all";
  EXPECT_FALSE(zip.Open(text, sizeof(text)));
  // The smallest valid archive: an end record with no entries.
  const uint8_t empty[22] = {'P', 'K', 5, 6};
  EXPECT_TRUE(zip.Open(empty, sizeof(empty)));
  EXPECT_EQ(zip.EntryCount(), 0u);
  EXPECT_FALSE(zip.Has("hello.txt"));
}

TEST(ZipArchive, EveryTruncationFailsToOpen) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Fixture(c.id);
    // Every proper prefix, from 0 bytes up to one byte short of the whole file, must be refused.
    for (size_t length = 0; length < bytes.size(); ++length) {
      // A copy of exactly `length` bytes, so that reading past it is reading past the allocation.
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + length);
      ui::ZipArchive zip;
      EXPECT_FALSE(zip.Open(cut.data(), cut.size())) << "length " << length;
    }
  }
}

// Any single damaged byte either makes the archive or the entry unreadable or leaves its content
// intact: a corrupted entry is never handed out as good data, and nothing reads out of bounds.
TEST(ZipArchive, DamagedBytesNeverYieldWrongContent) {
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = Fixture(c.id);
    for (size_t offset = 0; offset < bytes.size(); ++offset) {
      // Flips the lowest bit, the highest bit and all eight bits of each byte in turn.
      for (uint8_t mask : {0x01, 0x80, 0xFF}) {
        std::vector<uint8_t> damaged = bytes;
        damaged[offset] ^= mask;
        ui::ZipArchive zip;
        // Refusing to open is an allowed outcome; only archives that open have their entries
        // checked.
        if (!zip.Open(damaged.data(), damaged.size())) continue;
        for (const auto& [name, content] : ExpectedEntries()) {
          std::vector<uint8_t> out;
          if (zip.Read(name, out)) {
            EXPECT_EQ(out, content) << name << " offset " << offset << " mask " << int(mask);
          } else {
            EXPECT_TRUE(out.empty());
          }
        }
      }
    }
  }
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  // Little-endian, as zip stores its fields. The top byte is widened to uint32_t first, because
  // shifting an int-promoted byte of 0x80 or more by 24 would overflow int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Offsets into the Info-ZIP deflated archive without a comment change: end record, first directory
// entry ("empty.txt") and second ("hello.txt").
struct Layout {
  size_t end;
  size_t directory;
  size_t hello;
};
Layout LayoutOf(const std::vector<uint8_t>& b) {
  Layout l{};
  // Scans backward from the last offset where a 22-byte end record fits; fixture 305 carries a
  // comment, so the record does not start at size - 22.
  for (size_t p = b.size() - 22;; --p) {
    if (Get32(b, p) == 0x06054b50) {
      l.end = p;
      break;
    }
  }
  // Offset 16 of the end record holds where the central directory starts.
  l.directory = Get32(b, l.end + 16);
  size_t first = l.directory;
  // A central directory header is 46 fixed bytes, then the name, extra field and comment, whose
  // lengths sit at offsets 28, 30 and 32. Skipping past the first entry reaches the second.
  l.hello = first + 46 + (b[first + 28] | b[first + 29] << 8) + (b[first + 30] | b[first + 31] << 8) +
            (b[first + 32] | b[first + 33] << 8);
  return l;
}

TEST(ZipArchive, DamagedHeadersFailCleanly) {
  const std::vector<uint8_t> original = Fixture(305);
  const Layout l = LayoutOf(original);
  // Confirms that hello points at a central directory header signature before any damage is
  // applied.
  ASSERT_EQ(Get32(original, l.hello), 0x02014b50u);

  struct Case {
    const char* fault;
    void (*damage)(std::vector<uint8_t>&, const Layout&);
    bool opens;  // the directory still reads; the damage shows when hello.txt is read
  };
  // Offsets follow the zip format. In the end record, 4 is the disk number, 8 and 10 the entry
  // counts, 12 the directory size and 16 its offset. In a directory entry, 8 is the flags (bit 0
  // marks encryption), 10 the method, 16 the CRC, 20 and 24 the compressed and uncompressed sizes,
  // and 42 the local header offset. In a local header, 28 is the extra length.
  const Case cases[] = {
      {"directory offset past the end",
       [](std::vector<uint8_t>& b, const Layout& l) { Put32(b, l.end + 16, 0xFFFFFF00u); }, false},
      {"directory size past the end record",
       [](std::vector<uint8_t>& b, const Layout& l) { Put32(b, l.end + 12, Get32(b, l.end + 12) + 1); }, false},
      {"more entries than the directory holds",
       [](std::vector<uint8_t>& b, const Layout& l) { Put16(b, l.end + 8, 4); Put16(b, l.end + 10, 4); }, false},
      {"archive spread over disks",
       [](std::vector<uint8_t>& b, const Layout& l) { Put16(b, l.end + 4, 1); }, false},
      {"name length past the directory",
       [](std::vector<uint8_t>& b, const Layout& l) { Put16(b, l.hello + 28, 0xFFFF); }, false},
      {"local header offset past the data",
       [](std::vector<uint8_t>& b, const Layout& l) { Put32(b, l.hello + 42, 0x7FFFFFFF); }, false},
      {"compressed size past the data",
       [](std::vector<uint8_t>& b, const Layout& l) { Put32(b, l.hello + 20, 0x7FFFFFFF); }, true},
      {"uncompressed size beyond any deflate ratio",
       [](std::vector<uint8_t>& b, const Layout& l) { Put32(b, l.hello + 24, 0xFFFFFFF0u); }, true},
      {"uncompressed size too small",
       [](std::vector<uint8_t>& b, const Layout& l) { Put32(b, l.hello + 24, 100); }, true},
      {"uncompressed size too large",
       [](std::vector<uint8_t>& b, const Layout& l) { Put32(b, l.hello + 24, 261); }, true},
      {"wrong CRC",
       [](std::vector<uint8_t>& b, const Layout& l) { Put32(b, l.hello + 16, Get32(b, l.hello + 16) ^ 1); }, true},
      {"unsupported method",
       [](std::vector<uint8_t>& b, const Layout& l) { Put16(b, l.hello + 10, 12); }, true},
      {"encrypted entry",
       [](std::vector<uint8_t>& b, const Layout& l) { Put16(b, l.hello + 8, 1); }, true},
      {"local header signature",
       [](std::vector<uint8_t>& b, const Layout& l) { b[Get32(b, l.hello + 42)] = 'X'; }, true},
      {"local extra field length past the data",
       [](std::vector<uint8_t>& b, const Layout& l) { Put16(b, Get32(b, l.hello + 42) + 28, 0xFFFF); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<uint8_t> bytes = original;
    c.damage(bytes, l);
    ui::ZipArchive zip;
    // Damage that misplaces the directory, its entries or a local header refuses the whole
    // archive; the rest only shows when hello.txt is read.
    ASSERT_EQ(zip.Open(bytes.data(), bytes.size()), c.opens);
    if (!c.opens) continue;
    std::vector<uint8_t> out;
    EXPECT_FALSE(zip.Read("hello.txt", out));
    EXPECT_TRUE(out.empty());
    // The other entries are unharmed.
    EXPECT_TRUE(zip.Read("img/bytes.bin", out));
    EXPECT_EQ(out.size(), 1000u);
  }
}

}  // namespace
