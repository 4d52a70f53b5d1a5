// Fonts: creation from a program resource or a stream, measuring, positions
// and text rendering.

#include <uia/Font.h>

#include <uia/Picture.h>
#include <uia/ResourceFacade.h>

#include "../Picture/PixelOps_UIA.h"

#include <gp/Stream.h>
#include <gp/Utf8Iterator.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace QZ::UIA {

namespace {

// The whole content of a stream: seek to the end, take the position, seek to
// the start, read everything. No bytes when a step fails or the read is short.
std::vector<std::uint8_t> toStdVectorRaw(GP::Stream& stream) {
  GP::IStorage* storage = stream.getStorage();
  if (!storage) return {};
  if (!storage->seek64(0, GP::IStorage::eSeekEnd)) return {};
  const long long size = storage->getPos64();
  // An empty stream ends here as well, so callers can't tell it from a failed one.
  if (size <= 0 || !storage->seek64(0, GP::IStorage::eSeekSet)) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (storage->read(bytes.data(), bytes.size()) != bytes.size()) return {};
  return bytes;
}

// A zero-terminated copy of text where its length is given (the code-point
// iterator reads up to the terminator); small texts stay on the stack.
class TerminatedText {
public:
  TerminatedText(const char* text, std::size_t length) {
    length = ::strnlen(text, length); // the text may end before the given length
    // Strictly less, to leave room for the terminator: 255 bytes fit into the array, 256 go to the
    // string.
    if (length < sizeof m_small) {
      std::memcpy(m_small, text, length);
      m_small[length] = 0;
      m_p = m_small;
    } else {
      m_big.assign(text, length);
      m_p = m_big.c_str();
    }
  }
  const char* get() const { return m_p; }

private:
  char m_small[256];
  std::string m_big;
  // May point into this same object, so an instance must not be copied or moved.
  const char* m_p;
};

} // namespace

// The result is dropped. A font that could not be created has no cache: it measures widths as 0,
// reports a height of 10 and draws no text.
Font::Font(const CreateData& data) { create(data); }

Font::Font(GP::Stream& stream, const CreateData& data) { allocateFont(data, toStdVectorRaw(stream)); }

Font::~Font() = default;

bool Font::create(const CreateData& data) {
  // Works once: a font that already has a cache refuses, and resource id 0 names no resource.
  if (!m_caches.empty() || data.resourceId == 0) return false;
  std::unique_ptr<GP::Stream> stream(ResourceFacade::getResource(data.resourceId, "TTFd", GP::Endian::eLittleEndian));
  std::vector<std::uint8_t> bytes;
  // A missing resource leaves the bytes empty, which still succeeds if the engine already has a
  // font under this key.
  if (stream) bytes = toStdVectorRaw(*stream);
  return allocateFont(data, bytes);
}

// Stores the settings even when it fails later. The cache made here is for scale 1; other scales
// are added by setBackingScaleFactor, which relies on the engine having kept the bytes from this
// call.
bool Font::allocateFont(const CreateData& data, const std::vector<std::uint8_t>& bytes) {
  m_engine = data.engine;
  m_resourceId = data.resourceId;
  m_name = data.name;
  m_pixelSize = data.pixelSize;
  m_underline = (data.flags & CreateData::eUnderline) != 0;
  m_hinting = (data.flags & CreateData::eHinting) != 0;
  if (!m_engine) return false;
  auto cache = m_engine->createRenderCache(key(), {m_pixelSize, m_hinting}, &bytes);
  if (!cache) return false;
  m_caches[1.0f] = std::move(cache);
  return true;
}

// Fonts without a resource id are told apart by name alone, so two streams under one name share
// the bytes registered first.
DETAIL::FreeType::FontKey Font::key() const {
  if (m_resourceId != 0) return DETAIL::FreeType::FontKey(m_resourceId);
  return DETAIL::FreeType::FontKey(m_name);
}

DETAIL::FTRenderCache* Font::getRenderCache() const {
  // An exact match on the scale; null when no cache could be made for it, which callers have to
  // handle.
  auto it = m_caches.find(m_scale);
  return it == m_caches.end() ? nullptr : it->second.get();
}

void Font::setBackingScaleFactor(float scale) const {
  if (scale == m_scale) return;
  m_scale = scale;
  if (m_caches.count(scale) || !m_engine) return;
  // The scaled size is rounded to whole pixels: 13 at scale 1.5 is 19.5 and becomes 20. A null
  // byte pointer is enough because the key is registered already.
  const int size = static_cast<int>(std::lround(m_pixelSize * scale));
  if (auto cache = m_engine->createRenderCache(key(), {size, m_hinting}, nullptr)) m_caches[scale] = std::move(cache);
}

// The shared loop behind measuring, hit testing and drawing. It hands f the glyph, the byte offset
// and the byte length of each composed character up to a line feed or the terminator. The glyph is
// null when it can't be loaded. When f returns false, the result is the offset of that character,
// otherwise the offset where the line ends.
template <class F> std::size_t Font::walkLine(const char* text, F&& f) const {
  DETAIL::FTRenderCache* cache = getRenderCache();
  qz::string::utf8_iterator it(text, qz::string::utf8_iterator::eModeComposed);
  it.import_next_nfc_codepoint();
  while (it.codepoint() != 0 && it.codepoint() != U'\n') {
    const std::size_t offset = static_cast<std::size_t>(it.position() - text);
    const DETAIL::FTCharBitmap* glyph = cache ? cache->getCharBitmap(it.codepoint()) : nullptr;
    if (!f(glyph, offset, it.m_unitLength)) return offset;
    it.import_next_nfc_codepoint();
  }
  return static_cast<std::size_t>(it.position() - text);
}

// Measures the first line only. A negative length means up to the terminator; any other length
// needs a terminated copy, because the iterator knows no end but the terminator.
int Font::getStringWidth(const char* text, int length) const {
  if (!text || !getRenderCache()) return 0;
  std::unique_ptr<TerminatedText> copy;
  if (length >= 0) {
    copy = std::make_unique<TerminatedText>(text, static_cast<std::size_t>(length));
    text = copy->get();
  }
  int width = 0;
  walkLine(text, [&](const DETAIL::FTCharBitmap* g, std::size_t, std::size_t) {
    if (g) width += g->roundedAdvance();
    return true;
  });
  return width;
}

int Font::getStringWidthMultiline(const std::string& text) const {
  int widest = 0;
  std::size_t start = 0;
  // Start may equal the size: after a final line feed it points at the terminator and measures an
  // empty line.
  while (start <= text.size()) {
    widest = std::max(widest, getStringWidth(text.c_str() + start));
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return widest;
}

// Finds the byte offset for a pixel position. With characters 10 wide and one byte long, nearest
// rounding turns x = 14 into offset 1 and x = 16 into 2; the tie at 15 stays before the character,
// giving 1. An x beyond the line yields the offset of its end.
int Font::getCharPos(const char* text, int x, eRounding rounding) const {
  if (!text || x < 1) return 0;
  int pen = 0;
  std::size_t result = 0;
  bool decided = false;
  const std::size_t end = walkLine(text, [&](const DETAIL::FTCharBitmap* g, std::size_t offset, std::size_t length) {
    const int w = g ? g->roundedAdvance() : 0;
    const int right = pen + w;
    if (right > x) {
      const std::size_t after = offset + length;
      if (rounding == eRoundAfter)
        result = after;
      else if (rounding == eRoundNearest)
        result = (right - x < x - pen) ? after : offset;
      else
        result = offset;
      decided = true;
      return false;
    }
    pen = right;
    return true;
  });
  return static_cast<int>(decided ? result : end);
}

int Font::getCharHeight() const {
  DETAIL::FTRenderCache* cache = getRenderCache();
  return cache ? cache->getLineHeight() : 10;
}

int Font::getHorizontalAlignmentOffset(const char* line, eAlignment alignment, int width) const {
  // The left flag wins over the others; without left or right the line is centred.
  if ((alignment & eAlignLeft) || !line) return 0;
  int lineWidth = 0;
  walkLine(line, [&](const DETAIL::FTCharBitmap* g, std::size_t, std::size_t) {
    if (g) lineWidth += g->roundedAdvance();
    // Stops as soon as the line fills the width, since the offset is 0 from there on.
    return lineWidth < width;
  });
  if (lineWidth >= width) return 0;
  if (alignment & eAlignRight) return width - lineWidth;
  // An odd remainder is rounded up: width 100 and a line of 33 give 34.
  return (width - lineWidth + 1) / 2;
}

void Font::renderChar(Picture& picture, int x, int baseline, const DETAIL::FTCharBitmap& glyph,
                      std::uint32_t argb) const {
  DETAIL::FTRenderCache* cache = getRenderCache();
  // Comes before the tests below, so a space, which has no bitmap, is underlined too. A negative
  // underline position lies below the baseline: -2 puts the bar at baseline + 2.
  if (m_underline && cache)
    picture.fillArea(x, baseline - cache->getUnderlinePosition(), glyph.roundedAdvance(),
                     cache->getUnderlineThickness(), argb);
  if ((argb >> 24) == 0 || glyph.width == 0 || glyph.rows == 0) return;
  // Only inside the clip rectangle (and never outside the picture).
  const GP::Rect limit = picture.getDrawableRect();
  const GP::Point& o = picture.getOrigin();
  // Wide integers, so that positions far outside can't overflow before they are cut to the limits.
  const long long gx = static_cast<long long>(x) + glyph.left, gy = static_cast<long long>(baseline) - glyph.top;
  const long long x0 = std::max<long long>(gx, limit.left), x1 = std::min<long long>(gx + glyph.width, limit.right);
  const long long y0 = std::max<long long>(gy, limit.top), y1 = std::min<long long>(gy + glyph.rows, limit.bottom);
  for (long long py = y0; py < y1; ++py) {
    const std::uint8_t* cov = glyph.coverage.data() + (py - gy) * glyph.pitch;
    // The limits and px are relative to the picture's origin; adding the origin here turns them
    // into real rows and columns.
    std::uint32_t* row = picture.getRow(static_cast<int>(py + o.y)) + o.x;
    for (long long px = x0; px < x1; ++px) {
      std::uint32_t& d = row[px];
      d = PictureSCALAR::blendCoverage(d, argb, cov[px - gx]);
    }
  }
}

void Font::renderTextMultiline(Picture& picture, const GP::Rect& box, const GP::CharSequence<char>& text,
                               std::uint32_t argb, eAlignment alignment, int lineSpacing) const {
  DETAIL::FTRenderCache* cache = getRenderCache();
  if (!cache || text.empty() || box.isEmpty()) return;
  const TerminatedText terminated(text.data(), static_cast<std::size_t>(text.length()));
  const char* p = terminated.get();
  const char* end = p + std::strlen(p);

  // The clip state is saved because it is narrowed to the box for drawing and put back at the end.
  // An existing clip is intersected, not replaced, and an empty rectangle results if the two don't
  // overlap.
  const bool wasClipping = picture.isClipping();
  const GP::Rect oldClip = picture.getClipRect();
  if (!wasClipping)
    picture.setClipRect(box);
  else
    picture.setClipRect(box.overlaps(oldClip) ? box.intersection(oldClip) : GP::Rect{});

  const long long n = std::count(p, end, '\n');
  const long long lineHeight = cache->getLineHeight(), ascent = cache->getAscent();
  // Spacing counts between lines only. Two lines of height 20 with spacing 4 make 44; in a box
  // from 0 to 100 with ascent 15 the first baseline is 71 at the bottom, 15 at the top and 43 in
  // the middle.
  const long long total = n * lineSpacing + (n + 1) * lineHeight;
  long long baseline;
  if (alignment & eAlignBottom)
    baseline = box.bottom - total + ascent;
  else if (alignment & eAlignTop)
    baseline = box.top + ascent;
  else
    baseline = box.top + ascent + (box.bottom - (total + box.top)) / 2;

  const char* line = p;
  while (true) {
    if (baseline > box.bottom) break;
    // Lines wholly above the box are not drawn, but the baseline still advances past them.
    if (baseline + lineHeight >= box.top) {
      long long pen = box.left;
      // A line at least as wide as the box gets offset 0, so it starts at the left edge and loses
      // its right end.
      if (!(alignment & eAlignLeft)) pen += getHorizontalAlignmentOffset(line, alignment, box.width());
      walkLine(line, [&](const DETAIL::FTCharBitmap* g, std::size_t, std::size_t) {
        if (pen >= box.right) return false;
        if (g) {
          renderChar(picture, static_cast<int>(pen), static_cast<int>(baseline), *g, argb);
          pen += g->roundedAdvance();
        }
        return true;
      });
    }
    const char* lf = std::strchr(line, '\n');
    if (!lf) break;
    line = lf + 1;
    baseline += lineHeight + lineSpacing;
  }

  if (wasClipping)
    picture.setClipRect(oldClip);
  else
    picture.resetClipRect();
}

} // namespace QZ::UIA
