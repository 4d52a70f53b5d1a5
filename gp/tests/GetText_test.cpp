/*
 * Checks loading of GNU .mo catalogues, lookup of translations, the cache in front of the loader
 * and the choice of a language code. MoWriter builds catalogues in memory in either byte order;
 * tests load them as they are, patch single fields by offset, or send them through a file stream.
 * Looking up a text without an entry gives the text itself, which is how the tests see that
 * nothing was loaded. The locale is static state of GetTextLoader, so the test that changes it
 * saves and restores it.
 */
#include "gp/GetText.h"
#include "gp/Stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace QZ::GP {
struct GetTextLoaderAccess {
  static const char* code(const char* name) { return GetTextLoader::getLocaleIdentifier(name); }
};
} // namespace QZ::GP

using namespace QZ::GP;

namespace {

// Writes a catalogue in the GNU .mo layout: header, the two tables of
// (length, offset), then the strings, each followed by a zero byte.
struct MoWriter {
  std::vector<std::pair<std::string, std::string>> pairs;
  bool bigEndian = false;
  std::uint32_t magic = 0x950412DE;
  std::uint32_t revision = 0;

  // The header is seven 32-bit words, so the key table starts at 28, the value table at 28 + 8n
  // and the strings at 28 + 16n. For the four pairs of sample() that is 28, 60 and 92. Tests that
  // patch a field compute its offset from this layout.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out;
    // Grows the buffer when needed and writes the lowest byte first, or last for big endian: with
    // i = 0 it goes to at + 0 or at + 3.
    auto put = [&](size_t at, std::uint32_t v) {
      if (out.size() < at + 4) out.resize(at + 4);
      for (int i = 0; i < 4; ++i)
        out[at + (bigEndian ? 3 - i : i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const std::uint32_t n = static_cast<std::uint32_t>(pairs.size());
    const std::uint32_t keys = 28, values = keys + 8 * n;
    put(0, magic);
    put(4, revision);
    put(8, n);
    put(12, keys);
    put(16, values);
    put(20, 0);
    put(24, 0);
    size_t at = values + 8 * n;
    // The stored length leaves out the closing zero, while the position moves past it. Table
    // entries lie below the string area and strings are appended in rising order, so the resize
    // never cuts off bytes already written.
    auto string = [&](size_t entry, const std::string& s) {
      put(entry, static_cast<std::uint32_t>(s.size()));
      put(entry + 4, static_cast<std::uint32_t>(at));
      out.resize(at + s.size() + 1);
      std::memcpy(out.data() + at, s.data(), s.size());
      out[at + s.size()] = 0;
      at += s.size() + 1;
    };
    for (std::uint32_t i = 0; i < n; ++i) string(keys + 8 * i, pairs[i].first);
    for (std::uint32_t i = 0; i < n; ++i) string(values + 8 * i, pairs[i].second);
    return out;
  }
};

// The pairs are in byte order of their keys, as .mo files keep them, so the header entry with the
// empty key comes first. The plural pair needs explicit lengths, 4 + 1 + 5 = 10 and 7 + 1 + 8 =
// 16, or the string would end at the embedded zero.
MoWriter sample() {
  MoWriter w;
  w.pairs = {{"", "Content-Type: text/plain; charset=UTF-8\n"},
             {"Cancel", "Annuler"},
             {"OK", "D'accord"},
             {std::string("file\0files", 10), std::string("fichier\0fichiers", 16)}};
  return w;
}

// Builds the string from pointer and length, so the result does not depend on a closing zero.
std::string tr(const GetTextLoader& l, const char* text) {
  auto [p, n] = l.getLoadedText(text);
  return std::string(p, n);
}

// Writes little endian whatever the buffer holds, so it fits catalogues made with bigEndian left
// false. A failing ASSERT_LE leaves this helper but not the calling test.
void patch32(std::vector<std::uint8_t>& b, size_t at, std::uint32_t v) {
  ASSERT_LE(at + 4, b.size());
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

TEST(Catalogue, LoadsLittleAndBigEndianTwinsAlike) {
  for (bool big : {false, true}) {
    MoWriter w = sample();
    w.bigEndian = big;
    auto bytes = w.bytes();
    GetTextLoader l;
    ASSERT_TRUE(l.loadDomain(bytes.data(), bytes.size())) << big;
    EXPECT_EQ(l.size(), 3u); // the header entry is skipped
    EXPECT_EQ(tr(l, "OK"), "D'accord");
    EXPECT_EQ(tr(l, "Cancel"), "Annuler");
    EXPECT_EQ(tr(l, "file"), "fichier"); // singular key, first plural form
    EXPECT_EQ(tr(l, "Retry"), "Retry");  // no entry: the text itself
  }
}

TEST(Catalogue, LaterEntryReplacesAnEarlierOne) {
  MoWriter w;
  w.pairs = {{"OK", "first"}, {"OK", "second"}};
  auto bytes = w.bytes();
  GetTextLoader l;
  ASSERT_TRUE(l.loadDomain(bytes.data(), bytes.size()));
  EXPECT_EQ(tr(l, "OK"), "second");
}

// Damage that is found before the first pair loads nothing.
TEST(Catalogue, RefusesBrokenHeadersAndTables) {
  // An intact little-endian catalogue that the cases below copy and then damage in one place.
  // Entry 0 is the header entry, which is skipped, so damage in entry 1 is met before a pair is
  // stored.
  const auto good = sample().bytes();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    MoWriter w = sample();
    w.magic = 0x12345678;
    cases.push_back({"wrong magic", w.bytes()});
  }
  {
    MoWriter w = sample();
    w.revision = 1;
    cases.push_back({"revision 1", w.bytes()});
  }
  {
    MoWriter w;
    cases.push_back({"no strings", w.bytes()});
  }
  cases.push_back({"empty", {}});
  cases.push_back({"cut in the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 10)});
  // Byte 40 lies behind the 28-byte header but inside the key table, which runs from 28 to 60.
  cases.push_back({"cut in the tables", std::vector<std::uint8_t>(good.begin(), good.begin() + 40)});
  {
    auto b = good;
    // Adding the table's 32 bytes to this offset wraps to 16 in 32-bit arithmetic, so a bounds
    // check on such a sum would accept it.
    patch32(b, 12, 0xFFFFFFF0); // table of originals past the end
    cases.push_back({"key table past the end", b});
  }
  {
    auto b = good;
    // The offset equals the file size, so the start alone is not beyond the end; the 32 bytes that
    // should follow are what is lacking.
    patch32(b, 16, static_cast<std::uint32_t>(b.size())); // translations table at the very end
    cases.push_back({"value table past the end", b});
  }
  {
    auto b = good;
    patch32(b, 28 + 8 + 4, 0xFFFFFFFF); // first real key's offset
    cases.push_back({"string offset past the end", b});
  }
  {
    auto b = good;
    patch32(b, 28 + 8, 0xFFFFFFFF); // first real key's length
    cases.push_back({"string length past the end", b});
  }
  {
    auto b = good;
    // Eight bytes for each of 0xFFFFFFFF strings also overflow 32 bits. The broken key length
    // below puts damage in the first real entry as well.
    patch32(b, 8, 0xFFFFFFFF); // far more strings than the tables hold
    patch32(b, 28 + 8, 0xFFFFFFFF);
    cases.push_back({"huge count", b});
  }
  for (const auto& c : cases) {
    GetTextLoader l;
    EXPECT_FALSE(l.loadDomain(c.bytes.data(), c.bytes.size())) << c.what;
    EXPECT_EQ(l.size(), 0u) << c.what;
    EXPECT_EQ(tr(l, "OK"), "OK") << c.what;
  }
}

// A string beyond the end stops the load; the pairs before it stay.
TEST(Catalogue, TruncatedCatalogueKeepsThePairsBeforeTheDamage) {
  MoWriter w;
  w.pairs = {{"Abort", "Abandonner"}, {"Yes", "Oui"}};
  auto b = w.bytes();
  // The strings start at 60 and "Oui" occupies 81 to 83 with its zero at 84. Cutting 85 bytes to
  // 83 removes the last letter and the zero, so the entry reaches past the end.
  b.resize(b.size() - 2); // cuts the last translation ("Oui\0")
  GetTextLoader l;
  EXPECT_TRUE(l.loadDomain(b.data(), b.size()));
  EXPECT_EQ(tr(l, "Abort"), "Abandonner");
  EXPECT_EQ(tr(l, "Yes"), "Yes");
}

TEST(Catalogue, EntriesSharingOneLargeStringStopAtABudget) {
  // Every entry points its key at a different start inside one large block
  // without zero bytes: each key is nearly the whole block.
  const size_t n = 2000, block = 64 * 1024;
  // The tables put the block at 28 + 16 * 2000 = 32028, and the whole file has 97565 bytes.
  const std::uint32_t keys = 28, values = keys + 8 * n, data = values + 8 * n;
  std::vector<std::uint8_t> b(data + block + 1, 'x');
  patch32(b, 0, 0x950412DE);
  patch32(b, 4, 0);
  patch32(b, 8, n);
  patch32(b, 12, keys);
  patch32(b, 16, values);
  for (size_t i = 0; i < n; ++i) {
    // Key i starts i bytes later and is i bytes shorter, so all keys end at the same final zero
    // byte. Their lengths add up to more than 100 MiB, and without a limit a small file could
    // demand that much work and memory.
    patch32(b, keys + 8 * i, static_cast<std::uint32_t>(block - i));
    patch32(b, keys + 8 * i + 4, static_cast<std::uint32_t>(data + i));
    patch32(b, values + 8 * i, 1);
    patch32(b, values + 8 * i + 4, data);
  }
  b.back() = 0;
  GetTextLoader l;
  EXPECT_TRUE(l.loadDomain(b.data(), b.size()));
  EXPECT_LE(l.size(), 4u); // stops after about twice the file's bytes
}

TEST(Catalogue, NullTextTranslatesToEmpty) {
  GetTextLoader l;
  EXPECT_EQ(tr(l, nullptr), "");
}

TEST(TextDomain, CachesByAddress) {
  auto bytes = sample().bytes();
  GetTextDomain<const char*, std::string> domain;
  ASSERT_TRUE(domain.loader().loadDomain(bytes.data(), bytes.size()));
  // Two named arrays are guaranteed different addresses, whereas equal string literals may be
  // merged into one. The test also keeps the reference from the first get() across the second, so
  // adding an entry must not move existing ones.
  static const char a[] = "OK";
  static const char b[] = "OK";
  const std::string& ta = domain.get(a);
  const std::string& tb = domain.get(b);
  EXPECT_EQ(ta, "D'accord");
  EXPECT_EQ(tb, "D'accord");
  EXPECT_NE(&ta, &tb);           // two addresses, two entries
  EXPECT_EQ(&domain.get(a), &ta); // the same address, the cached entry
}

TEST(LanguageCode, FirstTwoLettersDecide) {
  struct Case {
    const char* name;
    const char* code;
  };
  // Upper and lower case count alike, and a name with fewer than two letters or an unlisted pair
  // gives ENG. "German" therefore gives ENG, because "Ge" is not the start of "de" or "Deutsch".
  const Case cases[] = {{"ja_JP", "JPN"},   {"JP", "JPN"},  {"fr", "FRA"},      {"fr_CA", "FRA"},
                        {"Deutsch", "DEU"}, {"de-AT", "DEU"}, {"it", "ITA"},    {"Italian", "ITA"},
                        {"Spanish", "SPA"}, {"es", "SPA"},  {"German", "ENG"},  {"pt", "ENG"},
                        {"", "ENG"},        {"j", "ENG"},   {"en_US.UTF-8", "ENG"}};
  for (const Case& c : cases) EXPECT_STREQ(GetTextLoaderAccess::code(c.name), c.code) << c.name;
}

TEST(Catalogue, ReadsThroughAStreamOverAFile) {
  for (bool big : {false, true}) {
    MoWriter w = sample();
    w.bigEndian = big;
    auto bytes = w.bytes();
    std::string path = ::testing::TempDir() + "qz-catalogue-" + std::to_string(big) + ".mo";
    {
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_TRUE(f);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    FileStream stream;
    ASSERT_TRUE(stream.open(path, IStorage::eRead));
    GetTextLoader l;
    EXPECT_TRUE(l.loadDomain(stream));
    EXPECT_EQ(tr(l, "Cancel"), "Annuler");
    // The loader sets the stream's byte order to match the catalogue, and the setting is still in
    // place after the load.
    EXPECT_EQ(stream.getByteOrder(), big ? Endian::eBigEndian : Endian::eLittleEndian);
    stream.close();
    std::remove(path.c_str());
  }
  MemoryStream closed; // no data: nothing loaded
  GetTextLoader l;
  EXPECT_FALSE(l.loadDomain(closed));
}

// This test program does not run from a bundle.
TEST(LanguageCode, WithoutABundleOnlyARequestGivesACode) {
  // The locale buffer is static and would carry over into other tests. The checks in between are
  // EXPECTs, which do not leave the function, so the restoring copy at the end is reached.
  char saved[sizeof GetTextLoader::s_Locale];
  std::memcpy(saved, GetTextLoader::s_Locale, sizeof saved);
  GetTextLoader::initLocale(nullptr);
  // A single byte 1 marks "no language" and differs from the empty string; an empty request is a
  // request and gives ENG, as the later check shows.
  EXPECT_EQ(GetTextLoader::s_Locale[0], 1); // no language
  EXPECT_EQ(GetTextLoader::s_Locale[1], 0);
  GetTextLoader::initLocale("Deutsch");
  EXPECT_STREQ(GetTextLoader::s_Locale, "DEU");
  GetTextLoader::initLocale("");
  EXPECT_STREQ(GetTextLoader::s_Locale, "ENG");
  GetTextLoader l;
  EXPECT_FALSE(l.loadLocaleDomain("lib", "ENG")); // no bundle, no catalogue
  std::memcpy(GetTextLoader::s_Locale, saved, sizeof saved);
}
