// PNG, JPEG and TGA reading, format detection, hostile and truncated files,
// and high-resolution names.

#include <uia/Picture.h>

#include "ImageEncoders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

// The sanitizers' allocator hooks (their run-time's public interface).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QZ_TEST_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang announces its sanitizers through __has_feature and GCC through the __SANITIZE_ macros, so
// both ways are asked.
#define QZ_TEST_ALLOCATION_HOOKS 1
#endif
#endif
#ifdef QZ_TEST_ALLOCATION_HOOKS
// Declared by hand, so the signature must match the sanitizer run-time's. The guard keeps the
// declaration, and the call further down, out of builds that have no such function to link with.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace {

using QZ::UIA::Picture;
using QZ::UIA::PictureProperties;
using namespace qztest;

constexpr auto kNoOrientation = PictureProperties::eOrientation(0);

// All four bytes are compared, alpha included, each on its own. With tolerance 3, 0xFFC8285A and
// 0xFFC62B5A match, as the differences are 2, 3 and 0. The subtraction is done in int, so it may
// go negative before the absolute value is taken.
bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int s = 0; s < 32; s += 8)
    if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > tolerance) return false;
  return true;
}

// The largest single allocation made while one is alive (sanitizer builds
// only, where the allocator has hooks; elsewhere it reports 0).
class LargestAllocation {
public:
  LargestAllocation() {
#ifdef QZ_TEST_ALLOCATION_HOOKS
    // The static local installs the hooks once for the process. They are not taken out again, so
    // s_recording decides whether an allocation counts.
    static const bool s_installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
    (void)s_installed;
#endif
    // The old maximum is cleared before recording starts. In the other order, an allocation made
    // in between could be wiped out. The state is static, so two objects alive at once would
    // disturb each other.
    s_largest = 0;
    s_recording = true;
  }
  ~LargestAllocation() { s_recording = false; }
  std::size_t bytes() const { return s_largest; }

private:
  // This runs inside the allocator, so it must not allocate memory itself, or it would call itself
  // again.
  static void onMalloc(const volatile void*, std::size_t size) {
    if (!s_recording) return;
    std::size_t seen = s_largest.load();
    // A failed exchange loads the current maximum into seen. The loop therefore ends when this
    // size is stored or when another thread has stored one at least as large.
    while (size > seen && !s_largest.compare_exchange_weak(seen, size)) {
    }
  }
  // The install call takes a pair of hooks. Frees do not matter to the maximum, so this one does
  // nothing.
  static void onFree(const volatile void*) {}
  // Atomic, because the hook runs on whichever thread allocates.
  static inline std::atomic<bool> s_recording{false};
  static inline std::atomic<std::size_t> s_largest{0};
};

// A picture with known contents, to show that a failed read left it alone.
void fillKnown(Picture& p) {
  // The pixels run from 0x11223300 to 0x11223305, so a pixel that was moved shows as well as one
  // that was overwritten.
  ASSERT_TRUE(p.setSize(3, 2));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) p.getRow(y)[x] = 0x11223300u + static_cast<std::uint32_t>(y * 3 + x);
}

// The size is asserted first, since the pixel loop would otherwise read outside a picture that had
// become smaller.
void expectKnown(const Picture& p, const std::string& what) {
  ASSERT_EQ(p.getWidth(), 3) << what;
  ASSERT_EQ(p.getHeight(), 2) << what;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(p.getPixel(x, y), 0x11223300u + static_cast<std::uint32_t>(y * 3 + x)) << what;
}

// ---- PNG ----

PngImage rgbaImage(int w, int h, std::uint32_t argb) {
  // Splits 0xAARRGGBB into the PNG sample order red, green, blue, alpha: 0xFF102030 becomes 10 20
  // 30 FF. The colour type is not set here, so the helper relies on the defaults of PngImage.
  PngImage s;
  s.width = w, s.height = h;
  for (int i = 0; i < w * h; ++i) {
    s.samples.push_back((argb >> 16) & 255);
    s.samples.push_back((argb >> 8) & 255);
    s.samples.push_back(argb & 255);
    s.samples.push_back(argb >> 24);
  }
  return s;
}

// With detection on, the alpha flag follows the pixels and not just the file's colour type: an
// RGBA file that is opaque throughout gives false, and one translucent pixel is enough for true.
TEST(PictureLoaders, PngColourTypes) {
  struct Case {
    const char* what;
    PngImage image;
    std::uint32_t first;   // pixel (0, 0)
    bool alphaChannel;
  };
  std::vector<Case> cases;
  cases.push_back({"RGBA, all opaque", rgbaImage(3, 2, 0xFF102030u), 0xFF102030u, false});
  {
    PngImage s = rgbaImage(3, 2, 0xFF102030u);
    // Sample 3 is the alpha of the first pixel; the other five stay opaque.
    s.samples[3] = 0x40;
    cases.push_back({"RGBA, one translucent", s, 0x40102030u, true});
  }
  {
    PngImage s;
    s.width = 2, s.height = 1, s.colorType = PNG_COLOR_TYPE_RGB, s.samples = {1, 2, 3, 4, 5, 6};
    cases.push_back({"RGB", s, 0xFF010203u, false});
  }
  {
    PngImage s;
    s.width = 2, s.height = 1, s.colorType = PNG_COLOR_TYPE_GRAY, s.samples = {0x7F, 0x80};
    cases.push_back({"grey", s, 0xFF7F7F7Fu, false});
  }
  {
    PngImage s;
    // 0x1B is 00 01 10 11 in binary, four samples in one byte. The first is 0, hence black.
    s.width = 4, s.height = 1, s.colorType = PNG_COLOR_TYPE_GRAY, s.depth = 2, s.samples = {0x1B};
    cases.push_back({"grey, 2 bits", s, 0xFF000000u, false});
  }
  {
    PngImage s;
    s.width = 1, s.height = 1, s.colorType = PNG_COLOR_TYPE_GRAY_ALPHA, s.samples = {0x33, 0x80};
    cases.push_back({"grey with alpha", s, 0x80333333u, true});
  }
  {
    PngImage s;
    // The first pixel uses palette entry 1, whose alpha is 0. Its colour 40, 50, 60 is still kept,
    // as 0x0028323C.
    s.width = 2, s.height = 1, s.colorType = PNG_COLOR_TYPE_PALETTE, s.samples = {0x01, 0x00};
    s.palette = {{10, 20, 30}, {40, 50, 60}};
    s.paletteAlpha = {255, 0};
    cases.push_back({"palette with transparency", s, 0x0028323Cu, true});
  }
  {
    PngImage s;
    s.width = 2, s.height = 1, s.colorType = PNG_COLOR_TYPE_RGB, s.samples = {0, 255, 0, 9, 8, 7};
    // The key equals the first pixel, which becomes transparent but keeps its green: 0x0000FF00.
    s.colourKey = true, s.key.red = 0, s.key.green = 255, s.key.blue = 0;
    cases.push_back({"RGB with a colour key", s, 0x0000FF00u, true});
  }
  {
    PngImage s;
    s.width = 2, s.height = 1, s.colorType = PNG_COLOR_TYPE_GRAY, s.samples = {5, 6};
    // The key matches the second pixel. The first stays opaque, yet the picture as a whole gets
    // the alpha flag.
    s.colourKey = true, s.key.gray = 6;
    cases.push_back({"grey with a colour key", s, 0xFF050505u, true});
  }
  {
    PngImage s;
    s.width = 1, s.height = 1, s.colorType = PNG_COLOR_TYPE_RGB_ALPHA, s.depth = 16;
    s.samples = {0x00, 0xAB, 0x00, 0xCD, 0x00, 0xEF, 0xFF, 0xFF};
    cases.push_back({"16-bit RGBA", s, 0xFFABCDEFu, false});
  }
  {
    PngImage s = rgbaImage(9, 9, 0xFF000000u);
    for (int i = 0; i < 81; ++i) s.samples[i * 4] = static_cast<unsigned char>(i);
    s.interlaced = true;
    // Pixel (0, 0) has red 0, so this row proves little about the order of the interlaced passes.
    // The next test goes through all 81 pixels.
    cases.push_back({"interlaced", s, 0xFF000000u, false});
  }
  for (auto& c : cases) {
    ByteStream in(encodePng(c.image));
    ASSERT_FALSE(in.bytes.empty()) << c.what;
    Picture p;
    ASSERT_TRUE(p.readPNG(in.stream, kNoOrientation, true)) << c.what;
    EXPECT_EQ(p.getWidth(), c.image.width) << c.what;
    EXPECT_EQ(p.getHeight(), c.image.height) << c.what;
    EXPECT_EQ(p.getPixel(0, 0), c.first) << c.what;
    EXPECT_EQ(p.hasAlphaChannel(), c.alphaChannel) << c.what;
  }
}

TEST(PictureLoaders, PngPixelDetails) {
  // Grey at 2 bits: 0, 1, 2, 3 -> 0, 85, 170, 255.
  PngImage g;
  g.width = 4, g.height = 1, g.colorType = PNG_COLOR_TYPE_GRAY, g.depth = 2, g.samples = {0x1B};
  ByteStream gs(encodePng(g));
  Picture p;
  ASSERT_TRUE(p.readPNG(gs.stream, kNoOrientation, true));
  EXPECT_EQ(p.getPixel(1, 0), 0xFF555555u);
  EXPECT_EQ(p.getPixel(3, 0), 0xFFFFFFFFu);
  // Interlaced rows come out in place.
  PngImage s = rgbaImage(9, 9, 0xFF000000u);
  for (int i = 0; i < 81; ++i) s.samples[i * 4] = static_cast<unsigned char>(i);
  s.interlaced = true;
  ByteStream is(encodePng(s));
  // The same picture is read into again and again, so a successful read must also replace the size
  // and pixels of the previous one, here 4 x 1 by 9 x 9.
  ASSERT_TRUE(p.readPNG(is.stream, kNoOrientation, true));
  // Interlacing delivers the pixels in seven passes, out of order. Red equals the pixel's index,
  // so any pixel put in the wrong place is noticed.
  for (int i = 0; i < 81; ++i) EXPECT_EQ(p.getPixel(i % 9, i / 9), 0xFF000000u | i << 16) << i;
  // Palette transparency: the transparent entry has alpha 0.
  PngImage pal;
  pal.width = 2, pal.height = 1, pal.colorType = PNG_COLOR_TYPE_PALETTE, pal.samples = {0x01, 0x00};
  pal.palette = {{10, 20, 30}, {40, 50, 60}};
  pal.paletteAlpha = {255, 0};
  ByteStream ps(encodePng(pal));
  ASSERT_TRUE(p.readPNG(ps.stream, kNoOrientation, true));
  EXPECT_EQ(p.getPixel(0, 0) >> 24, 0u);
  EXPECT_EQ(p.getPixel(1, 0), 0xFF0A141Eu);
  // Without detection the alpha flag is off.
  PngImage t = rgbaImage(1, 1, 0x10203040u);
  ByteStream ts(encodePng(t));
  // The flag is switched on beforehand, so finding it off proves that the read cleared it. The
  // alpha bits in the pixels, 0x10, are kept all the same.
  p.setAlphaChannel(true);
  ASSERT_TRUE(p.readPNG(ts.stream, kNoOrientation, false));
  EXPECT_FALSE(p.hasAlphaChannel());
  EXPECT_EQ(p.getPixel(0, 0), 0x10203040u);
}

TEST(PictureLoaders, PngColourKeyFixture) {
  ByteStream in(readFile(dataPath("pictures/colour-key.png")));
  Picture p;
  ASSERT_TRUE(p.readPNG(in.stream, kNoOrientation, true));
  EXPECT_TRUE(p.hasAlphaChannel());
  // The keyed pixel is transparent but keeps the key colour. Its neighbour 200, 10, 20 stays
  // opaque.
  EXPECT_EQ(p.getPixel(0, 0), 0x0000FF00u);
  EXPECT_EQ(p.getPixel(1, 0), 0xFFC80A14u);
}

TEST(PictureLoaders, HostileAndBrokenFilesFailCleanly) {
  const char* files[] = {"pictures/huge-header.png", "pictures/truncated.png", "pictures/huge-header.tga",
                         "pictures/truncated.tga"};
  for (const char* f : files) {
    Bytes b = readFile(dataPath(f));
    ASSERT_FALSE(b.empty()) << f;
    ByteStream in(b);
    Picture p;
    ASSERT_TRUE(p.setSize(2, 2));
    EXPECT_FALSE(p.readDetect(in.stream, kNoOrientation, true)) << f;
    // A size that did not fit was refused: the picture is as it was.
    if (std::string(f).find("huge") != std::string::npos) {
      EXPECT_EQ(p.getWidth(), 2) << f;
      // 16 bytes are the 2 x 2 pixels of 4 bytes from before, so the buffer was not enlarged for
      // the claimed size either.
      EXPECT_EQ(p.getCapacity(), 16u) << f;
    }
  }
  // Every prefix of a valid PNG and TGA fails or reads a whole picture.
  PngImage s = rgbaImage(7, 5, 0x80FF8000u);
  const Bytes png = encodePng(s);
  // The prefixes start at length 0 and stay shorter than the file. Even one that lacks just the
  // last bytes of the end chunk has to fail.
  for (std::size_t n = 0; n < png.size(); n += 3) {
    ByteStream in(Bytes(png.begin(), png.begin() + n));
    Picture p;
    EXPECT_FALSE(p.readPNG(in.stream, kNoOrientation, true)) << n;
  }
  // TGA has no signature at its start, so the refusal must come from the header fields: the type
  // byte here is 0x5A, neither 2 nor 10.
  ByteStream garbage(Bytes(100, 0x5A));
  Picture p;
  EXPECT_FALSE(p.readDetect(garbage.stream, kNoOrientation, true));
  QZ::GP::Stream none;
  EXPECT_FALSE(p.readDetect(none, kNoOrientation, true));
}

// ---- JPEG ----

JpegImage uniformJpeg(int w, int h, std::vector<unsigned char> sample, J_COLOR_SPACE in, J_COLOR_SPACE stored) {
  // The number of components follows from the sample given. A single flat colour survives the
  // lossy coding almost exactly, which is why the callers can compare with a small tolerance.
  JpegImage s;
  s.width = w, s.height = h;
  s.components = static_cast<int>(sample.size());
  s.inSpace = in, s.storedSpace = stored;
  for (int i = 0; i < w * h; ++i) s.samples.insert(s.samples.end(), sample.begin(), sample.end());
  return s;
}

// The stream ends with this function, so whatever the caller looks at afterwards must already be
// in the picture.
void readJpeg(const Bytes& b, Picture& p, bool& ok) {
  ByteStream in(b);
  ok = p.readJPG(in.stream, kNoOrientation, true);
}

TEST(PictureLoaders, JpegColourSpaces) {
  struct Case {
    const char* what;
    JpegImage image;
    std::uint32_t want;
  };
  std::vector<Case> cases = {
      {"grey", uniformJpeg(16, 8, {0x64}, JCS_GRAYSCALE, JCS_GRAYSCALE), 0xFF646464u},
      {"YCbCr", uniformJpeg(16, 8, {200, 40, 90}, JCS_RGB, JCS_YCbCr), 0xFFC8285Au},
      {"RGB", uniformJpeg(16, 8, {200, 40, 90}, JCS_RGB, JCS_RGB), 0xFFC8285Au},
      // Adobe CMYK stores inverted inks: red is C 255, M 0, Y 0, K 255 as stored.
      {"CMYK with Adobe marker", uniformJpeg(16, 8, {255, 0, 0, 255}, JCS_CMYK, JCS_CMYK), 0xFFFF0000u},
      {"CMYK, inverted blue", uniformJpeg(16, 8, {0, 0, 255, 255}, JCS_CMYK, JCS_CMYK), 0xFF0000FFu},
      {"YCCK", uniformJpeg(16, 8, {255, 0, 0, 255}, JCS_CMYK, JCS_YCCK), 0xFFFF0000u},
  };
  {
    // Without the marker the inks are taken as they stand: no cyan, full magenta, full yellow and
    // no black make red. It is the same red as 255, 0, 0, 255 in the inverted form.
    JpegImage plain = uniformJpeg(16, 8, {0, 255, 255, 0}, JCS_CMYK, JCS_CMYK);
    plain.adobeMarker = false;
    cases.push_back({"CMYK without Adobe marker", plain, 0xFFFF0000u});
  }
  {
    // A progressive file spreads each block over several scans, so the decoder has to gather them
    // before the final colour appears.
    JpegImage prog = uniformJpeg(24, 24, {10, 200, 30}, JCS_RGB, JCS_YCbCr);
    prog.progressive = true;
    cases.push_back({"progressive", prog, 0xFF0AC81Eu});
  }
  for (const auto& c : cases) {
    Picture p;
    // JPEG carries no alpha, so a flag left on from before must be cleared by the read.
    p.setAlphaChannel(true);
    bool ok = false;
    readJpeg(encodeJpeg(c.image), p, ok);
    ASSERT_TRUE(ok) << c.what;
    EXPECT_EQ(p.getWidth(), c.image.width) << c.what;
    EXPECT_EQ(p.getHeight(), c.image.height) << c.what;
    EXPECT_FALSE(p.hasAlphaChannel()) << c.what;
    for (int y = 0; y < p.getHeight(); ++y)
      for (int x = 0; x < p.getWidth(); ++x) {
        ASSERT_TRUE(near(p.getPixel(x, y), c.want, 3)) << c.what << std::hex << " got " << p.getPixel(x, y);
        // Alpha has to be exactly 0xFF; the tolerance of the colour comparison would let 0xFC
        // through.
        ASSERT_EQ(p.getPixel(x, y) >> 24, 0xFFu);
      }
  }
}

TEST(PictureLoaders, JpegIccProfiles) {
  const Bytes srgb = srgbProfile(), cmyk = cmykProfile();
  ASSERT_FALSE(srgb.empty());
  ASSERT_FALSE(cmyk.empty());
  // These bytes are no valid profile. If the loader used them in spite of wrong numbering, the
  // read would fail, so a successful read with the right colour shows that they were ignored.
  const Bytes junk(300, 0x42);
  struct Case {
    const char* what;
    JpegImage image;
    bool ok;
    std::uint32_t want;
  };
  auto rgb = [](std::vector<Bytes> markers) {
    JpegImage s = uniformJpeg(8, 8, {200, 40, 90}, JCS_RGB, JCS_RGB);
    s.app2 = std::move(markers);
    return s;
  };
  auto cmykImage = [](std::vector<Bytes> markers) {
    JpegImage s = uniformJpeg(8, 8, {255, 0, 0, 255}, JCS_CMYK, JCS_CMYK);
    s.app2 = std::move(markers);
    return s;
  };
  // An ICC marker starts with a 12-byte name that includes its closing zero. Byte 12 is then the
  // part's number, counted from 1, and byte 13 the number of parts.
  std::vector<Bytes> dup = iccMarkers(junk, 2);
  dup[1][12] = 1;  // sequence number 1 twice
  std::vector<Bytes> zero = iccMarkers(junk, 2);
  zero[0][12] = 0;
  std::vector<Bytes> gap = iccMarkers(junk, 3);
  // Parts 1 and 3 of 3 remain, so the numbering is valid part by part but the profile is
  // incomplete.
  gap.erase(gap.begin() + 1);
  gap[1][13] = 3;
  // Three bytes are fewer than the 14 of an ICC marker's head, so the loader must check the length
  // before it looks at bytes 12 and 13.
  std::vector<Bytes> shortMarker = {Bytes{'I', 'C', 'C'}};
  const std::vector<Case> cases = {
      {"sRGB profile in three parts", rgb(iccMarkers(srgb, 3)), true, 0xFFC8285Au},
      {"counts 2 and 3 ignore the profile", rgb(iccMarkers(junk, 2, {2, 3})), true, 0xFFC8285Au},
      {"repeated sequence ignores it", rgb(dup), true, 0xFFC8285Au},
      {"sequence 0 ignores it", rgb(zero), true, 0xFFC8285Au},
      {"missing part ignores it", rgb(gap), true, 0xFFC8285Au},
      {"short marker is not a profile", rgb(shortMarker), true, 0xFFC8285Au},
      {"unreadable profile fails", rgb(iccMarkers(junk, 1)), false, 0},
      {"CMYK profile on RGB fails", rgb(iccMarkers(cmyk, 2)), false, 0},
      {"sRGB profile on CMYK fails", cmykImage(iccMarkers(srgb, 1)), false, 0},
      {"CMYK profile on CMYK converts", cmykImage(iccMarkers(cmyk, 1)), true, 0xFFFF0000u},
  };
  for (const auto& c : cases) {
    Picture p;
    bool ok = false;
    readJpeg(encodeJpeg(c.image), p, ok);
    ASSERT_EQ(ok, c.ok) << c.what;
    // A refused file has no pixels to compare.
    if (!ok) continue;
    // The managed CMYK path goes through a coarse table: a wider tolerance.
    const int tolerance = std::string(c.what).find("CMYK") != std::string::npos ? 40 : 3;
    EXPECT_TRUE(near(p.getPixel(3, 3), c.want, tolerance)) << c.what << std::hex << " got " << p.getPixel(3, 3);
  }
}

TEST(PictureLoaders, JpegTruncatedAndHostile) {
  JpegImage s = uniformJpeg(40, 30, {10, 120, 230}, JCS_RGB, JCS_YCbCr);
  // The cast wraps at 256, which gives a busy picture and therefore enough scan data to cut into.
  for (int i = 0; i < 40 * 30 * 3; ++i) s.samples[i] = static_cast<unsigned char>(i * 7);
  const Bytes jpg = encodeJpeg(s);
  // Every prefix ends the decoding with an error or at an end-of-image.
  for (std::size_t n = 0; n < jpg.size(); n += 11) {
    Picture p;
    bool ok = false;
    readJpeg(Bytes(jpg.begin(), jpg.begin() + n), p, ok);
    // A cut inside the scan may still succeed, but then the picture must have the full size from
    // the frame header, not the size of the part that arrived.
    if (ok) {
      EXPECT_EQ(p.getWidth(), 40);
      EXPECT_EQ(p.getHeight(), 30);
    }
  }
  // A frame header claiming 65500 x 65500: refused before decoding.
  Bytes huge = jpg;
  // Looks for the baseline frame header FF C0. After the marker come two bytes of length and one
  // of precision, then height at i + 5 and width at i + 7, high byte first: 0xFFDC is 65500.
  // libjpeg by default accepts sides up to just that value, so the refusal has to come from the
  // loader. The bound i + 9 keeps the writes inside the file.
  for (std::size_t i = 0; i + 9 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = 0xFF, huge[i + 6] = 0xDC, huge[i + 7] = 0xFF, huge[i + 8] = 0xDC;
      break;
    }
  Picture p;
  ASSERT_TRUE(p.setSize(3, 3));
  bool ok = true;
  readJpeg(huge, p, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(p.getWidth(), 3);
  // A closed storage suspends the source: failure.
  QZ::GP::MemoryStream closed;
  EXPECT_FALSE(p.readJPG(closed, kNoOrientation, true));
}

// ---- TGA ----

Bytes tgaHeader(int type, int w, int h, int depth, int descriptor, int idLength = 0) {
  // The 18-byte header stores the width at 12 and the height at 14, low byte first: 9000 is 0x2328
  // and becomes 28 23. Descriptor 0x20 puts the first row at the top. An ID length is only
  // announced here; the caller has to append the ID bytes.
  Bytes b(18, 0);
  b[0] = static_cast<unsigned char>(idLength);
  b[2] = static_cast<unsigned char>(type);
  b[12] = w & 255, b[13] = w >> 8, b[14] = h & 255, b[15] = h >> 8;
  b[16] = static_cast<unsigned char>(depth);
  b[17] = static_cast<unsigned char>(descriptor);
  return b;
}

// The first argument is a copy, so the caller's bytes are not changed.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PictureLoaders, TgaVariants) {
  struct Case {
    const char* what;
    Bytes file;
    int w, h;
    std::vector<std::uint32_t> pixels;
    bool alphaChannel;
  };
  // Pixels are stored blue first, so 1, 2, 3 reads as 0xFF030201. A run byte has its top bit set
  // and its low bits hold the count less one: 0x83 means 4 pixels, and 0xFF means 128, cut here to
  // the 2 that are left. At 16 bits a channel is 5 bits wide, 31 * 8 = 0xF8. 0x7FFF reads as
  // opaque and 0x0000 as transparent, though the top bit is clear in both.
  const std::vector<Case> cases = {
      // Bottom-left origin: the rows come out swapped.
      {"24-bit, bottom-left origin", cat(tgaHeader(2, 2, 2, 24, 0), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 2, 2,
       {0xFF090807u, 0xFF0C0B0Au, 0xFF030201u, 0xFF060504u}, false},
      {"24-bit, top-left origin", cat(tgaHeader(2, 2, 2, 24, 0x20), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 2, 2,
       {0xFF030201u, 0xFF060504u, 0xFF090807u, 0xFF0C0B0Au}, false},
      {"32-bit run of four", cat(tgaHeader(10, 2, 2, 32, 0x20), {0x83, 1, 2, 3, 255}), 2, 2,
       {0xFF030201u, 0xFF030201u, 0xFF030201u, 0xFF030201u}, false},
      {"32-bit literal and cut run", cat(tgaHeader(10, 3, 1, 32, 0x20), {0x00, 9, 8, 7, 6, 0xFF, 1, 1, 1, 1}), 3, 1,
       {0x06070809u, 0x01010101u, 0x01010101u}, true},
      {"16-bit", cat(tgaHeader(2, 2, 1, 16, 0x20), {0xFF, 0x7F, 0x00, 0x00}), 2, 1, {0xFFF8F8F8u, 0x00000000u}, true},
      {"16-bit channels", cat(tgaHeader(2, 1, 1, 16, 0x20), {0x1F, 0x7C}), 1, 1, {0xFFF800F8u}, false},
      {"ID field", readFile(dataPath("pictures/id-field.tga")), 2, 2,
       {0xFF030201u, 0xFF060504u, 0xFF090807u, 0xFF0C0B0Au}, false},
      {"24-bit run-length", readFile(dataPath("pictures/rle24.tga")), 3, 2,
       {0xFF1E140Au, 0xFF1E140Au, 0xFF1E140Au, 0xFF1E140Au, 0xFF030201u, 0xFF060504u}, false},
      {"colour map skipped", readFile(dataPath("pictures/colour-map.tga")), 2, 1, {0xFF030201u, 0x80060504u}, true},
  };
  for (const auto& c : cases) {
    ByteStream in(c.file);
    Picture p;
    ASSERT_TRUE(p.readTGA(in.stream, kNoOrientation, true)) << c.what;
    ASSERT_EQ(p.getWidth(), c.w) << c.what;
    ASSERT_EQ(p.getHeight(), c.h) << c.what;
    // The expected pixels are listed from the top row down, whatever the order in the file.
    for (std::size_t i = 0; i < c.pixels.size(); ++i)
      EXPECT_EQ(p.getPixel(static_cast<int>(i) % c.w, static_cast<int>(i) / c.w), c.pixels[i]) << c.what << " " << i;
    EXPECT_EQ(p.hasAlphaChannel(), c.alphaChannel) << c.what;
  }
  // A big-endian stream reads the header in that order and swaps 32-bit pixels.
  Bytes beFile = tgaHeader(2, 1, 1, 32, 0x20);
  // With the two bytes swapped, the size 1 x 1 reads correctly in big-endian order alone. The
  // pixel bytes 1, 2, 3, 4 then form 0x01020304, where a little-endian stream would give
  // 0x04030201.
  std::swap(beFile[12], beFile[13]);
  std::swap(beFile[14], beFile[15]);
  ByteStream be2(cat(beFile, {1, 2, 3, 4}), QZ::GP::Endian::eBigEndian);
  Picture p;
  ASSERT_TRUE(p.readTGA(be2.stream, kNoOrientation, true));
  EXPECT_EQ(p.getPixel(0, 0), 0x01020304u);
}

TEST(PictureLoaders, TgaRefusals) {
  // In the run-length row the packet promises four pixels of 4 bytes, but 3 bytes follow. In the
  // last row the ID is said to be 200 bytes long while the file has 4 left, so skipping it must
  // already fail.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"colour-mapped type", cat(tgaHeader(1, 1, 1, 8, 0), {0})},
      {"grey type", cat(tgaHeader(3, 1, 1, 8, 0), {0})},
      {"depth 8", cat(tgaHeader(2, 1, 1, 8, 0), {0})},
      {"short header", Bytes(10, 0)},
      {"run-length cut short", cat(tgaHeader(10, 4, 4, 32, 0), {0x83, 1, 2, 3})},
      {"ID field longer than the file", cat(tgaHeader(2, 1, 1, 32, 0, 200), {1, 2, 3, 4})},
  };
  for (const auto& [what, file] : cases) {
    ByteStream in(file);
    Picture p;
    EXPECT_FALSE(p.readTGA(in.stream, kNoOrientation, true)) << what;
  }
}

// ---- limits and failed reads ----

// Tiny files whose headers claim about 30000 x 30000 pixels, and PNG files
// with a text chunk that declares almost 2 GiB: each is refused without a
// large allocation, and the picture read into keeps its pixels.
TEST(PictureLoaders, ClaimedSizesAreRefusedBeforeAnyLargeAllocation) {
  // 30000 is below the side limit of 32767, so it is the pixel count that must refuse these sizes:
  // 900 million pixels of 4 bytes would take 3.6 GB.
  const char* files[] = {"pictures/claims-30000-square.png", "pictures/claims-30000-square.jpg",
                         "pictures/claims-30000-square.tga", "pictures/claims-30000-square-depth8.tga",
                         "pictures/text-chunk-2gib.png",     "pictures/ztxt-chunk-2gib.png"};
  for (const char* f : files) {
    Bytes b = readFile(dataPath(f));
    ASSERT_FALSE(b.empty()) << f;
    ByteStream in(b);
    Picture p;
    fillKnown(p);
    // Made after the file is loaded and the picture is filled, so that the maximum covers the read
    // alone.
    LargestAllocation largest;
    EXPECT_FALSE(p.readDetect(in.stream, kNoOrientation, true)) << f;
    // The bound is 16 MiB. In a build without the hooks the value is 0 and this line passes by
    // itself; the refusal and the untouched picture are still checked.
    EXPECT_LT(largest.bytes(), 16u << 20) << f;
    expectKnown(p, f);
  }
}

TEST(PictureLoaders, TheSizeLimitIsSixtyFourMegapixelsAndSidesOf32767) {
  // 32767 * 2048 is 67106816, just under 8192 * 8192 = 67108864. One more row of 8192 exceeds the
  // limit, although both sides are far below 32767.
  EXPECT_TRUE(Picture::isDecodableSize(32767, 2048, "test"));
  EXPECT_TRUE(Picture::isDecodableSize(8192, 8192, "test")); // exactly 64 M pixels
  // An empty size counts as decodable; a negative side does not.
  EXPECT_TRUE(Picture::isDecodableSize(0, 0, "test"));
  EXPECT_FALSE(Picture::isDecodableSize(8192, 8193, "test"));
  EXPECT_FALSE(Picture::isDecodableSize(32768, 1, "test"));
  EXPECT_FALSE(Picture::isDecodableSize(1, 32768, "test"));
  EXPECT_FALSE(Picture::isDecodableSize(-1, 1, "test"));
  // A TGA within the sides but above the pixel count.
  ByteStream in(tgaHeader(2, 9000, 9000, 32, 0));
  Picture p;
  fillKnown(p);
  EXPECT_FALSE(p.readTGA(in.stream, kNoOrientation, true));
  expectKnown(p, "9000 x 9000 TGA");
}

// Files whose headers are sound and whose data is cut short or broken: the
// read fails and the picture keeps its size, pixels and alpha property.
TEST(PictureLoaders, AFailedReadLeavesThePictureAsItWas) {
  PngImage png = rgbaImage(7, 5, 0x80FF8000u);
  const Bytes pngFile = encodePng(png);
  JpegImage jpg = uniformJpeg(16, 16, {10, 120, 230}, JCS_RGB, JCS_YCbCr);
  const Bytes jpgFile = encodeJpeg(jpg);
  Bytes jpgBroken = jpgFile;
  // Halving the file is not enough for a failure, since a JPEG cut in its scan decodes what it
  // has. The precision byte, 4 bytes after the start of the frame marker, is therefore changed
  // too.
  jpgBroken.resize(jpgBroken.size() / 2);
  for (std::size_t i = 0; i + 1 < jpgBroken.size(); ++i) // a frame of 12 bits per sample: not decodable
    if (jpgBroken[i] == 0xFF && jpgBroken[i + 1] == 0xC0) {
      jpgBroken[i + 4] = 12;
      break;
    }
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"PNG cut in its image data", Bytes(pngFile.begin(), pngFile.end() - 20)},
      {"PNG of a bad colour type", readFile(dataPath("pictures/truncated.png"))},
      // Found by the fuzz target: whole image data, then a broken end chunk.
      {"PNG whose end chunk is broken", readFile(dataPath("pictures/fuzz-broken-end-chunk.png"))},
      {"PNG broken by the fuzzer", readFile(dataPath("pictures/fuzz-broken-png.png"))},
      {"JPEG broken by the fuzzer", readFile(dataPath("pictures/fuzz-broken-jpeg.jpg"))},
      {"TGA cut short by the fuzzer", readFile(dataPath("pictures/fuzz-short-tga.tga"))},
      {"JPEG with a bad sample precision", jpgBroken},
      {"TGA cut in its pixels", cat(tgaHeader(2, 4, 4, 32, 0), Bytes(40, 7))},
      {"TGA of depth 8", cat(tgaHeader(2, 2, 2, 8, 0), Bytes(4, 7))},
      {"TGA run-length cut short", cat(tgaHeader(10, 4, 4, 24, 0), {0x83, 1, 2, 3})},
  };
  for (const auto& [what, file] : cases) {
    ByteStream in(file);
    Picture p;
    fillKnown(p);
    // Alpha flag and origin are set to values a successful read could change, so they show whether
    // a failed one wrote any property before giving up.
    p.setAlphaChannel(true);
    p.setOrigin(QZ::GP::Point{1, 1});
    // Detection offers the file to one format after another, so none of the attempts may touch the
    // picture before it has succeeded.
    EXPECT_FALSE(p.readDetect(in.stream, kNoOrientation, true)) << what;
    expectKnown(p, what);
    EXPECT_TRUE(p.hasAlphaChannel()) << what;
    EXPECT_EQ(p.getOrigin().x, 1) << what;
  }
}

// A JPEG cut in its scan data decodes what it has: the source manager
// supplies the end-of-image marker once the storage's data has ended.
TEST(PictureLoaders, ATruncatedJpegDecodesWhatItHas) {
  JpegImage s = uniformJpeg(64, 48, {0, 0, 0}, JCS_RGB, JCS_YCbCr);
  // i / 3 is the pixel's index, so the value is its column times 4: a grey ramp from 0 to 252 that
  // is the same in every row.
  for (int i = 0; i < 64 * 48 * 3; ++i) s.samples[i] = static_cast<unsigned char>((i / 3) % 64 * 4);
  s.quality = 90;
  const Bytes jpg = encodeJpeg(s);
  Picture full;
  bool ok = false;
  readJpeg(jpg, full, ok);
  ASSERT_TRUE(ok);
  // Cut at several points past the headers, among them a multiple of the
  // 512-byte source buffer (the storage then ends exactly on a refill).
  std::size_t sos = 0;
  // Finds the start of the scan, FF DA. Inside the scan data a byte FF is followed by a stuffed
  // 00, so the pair does not turn up there by chance.
  for (std::size_t i = 0; i + 1 < jpg.size(); ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) sos = i;
  ASSERT_GT(sos, 0u);
  for (std::size_t cut : {sos + 200, jpg.size() / 2 + 1, jpg.size() - 10, std::size_t(1024)}) {
    // Leaves out cuts that keep next to no scan data and cuts beyond the end. The fixed 1024,
    // twice the 512-byte buffer, may be either, depending on the size of the encoded file.
    if (cut <= sos + 20 || cut >= jpg.size()) continue;
    Picture p;
    readJpeg(Bytes(jpg.begin(), jpg.begin() + cut), p, ok);
    ASSERT_TRUE(ok) << cut;
    ASSERT_EQ(p.getWidth(), 64) << cut;
    ASSERT_EQ(p.getHeight(), 48) << cut;
    // The top row comes first in the scan and is complete before any of the cuts, so it must equal
    // the full decode. Rows further down may be missing and are not compared.
    for (int x = 0; x < 64; ++x) EXPECT_EQ(p.getPixel(x, 0), full.getPixel(x, 0)) << cut << " x " << x;
  }
}

// ---- detection and names ----

TEST(PictureLoaders, DetectTriesEachFormatFromTheStartPosition) {
  const Bytes prefix = {0xAA, 0xBB, 0xCC};
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"png", encodePng(rgbaImage(2, 3, 0xFF123456u))},
      {"jpeg", encodeJpeg(uniformJpeg(2, 3, {0x12, 0x34, 0x56}, JCS_RGB, JCS_YCbCr))},
      {"tga", cat(tgaHeader(2, 2, 3, 32, 0x20), Bytes(24, 0xFF))},
  };
  for (const auto& [what, file] : files) {
    ByteStream in(cat(prefix, file));
    // The file starts at byte 3. A format tried after another one has already read some bytes must
    // begin at 3 again; going back to 0 would land in the prefix.
    in.stream.getStorage()->seek64(3, QZ::GP::IStorage::eSeekSet);
    Picture p;
    // A successful read resets the origin to (0, 0), whereas a failed one keeps it.
    p.setOrigin(QZ::GP::Point{4, 4});
    ASSERT_TRUE(p.readDetect(in.stream, PictureProperties::eHorizontal, true)) << what;
    EXPECT_EQ(p.getWidth(), 2) << what;
    EXPECT_EQ(p.getHeight(), 3) << what;
    EXPECT_EQ(p.getOrigin(), (QZ::GP::Point{0, 0})) << what;
    EXPECT_FALSE(p.isClipping()) << what;
    // The TGA is filled with 0xFF bytes and not with the common colour, so for it the size, origin
    // and clipping are what is checked.
    EXPECT_TRUE(near(p.getPixel(1, 1), 0xFF123456u, 3) || std::string(what) == "tga") << what;
  }
}

TEST(PictureLoaders, HighResolutionNames) {
  using QZ::UIA::resolveHiDPIUrl;
  const std::vector<std::tuple<std::string, float, std::string>> cases = {
      {"a/b.png", 2.0f, "a/b@2x.png"}, {"a/b.png", 1.0f, "a/b.png"},  {"a/b.png", 3.0f, "a/b@2x.png"},
      {"b.png", 2.0f, "b@2x.png"},     {"x/y/name", 2.0f, "x/y/name@2x"}, {"p/a.b.tga", 1.5f, "p/a.b@2x.tga"},
  };
  for (const auto& [path, scale, want] : cases) EXPECT_EQ(resolveHiDPIUrl(path, scale), want) << path << " " << scale;
}

} // namespace
