// The picture raster: buffer, clipping and origin, and the primitive drawing
// operations with their blending.

#include <uia/Picture.h>

#include "PixelOps_UIA.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace QZ::UIA {

using namespace PictureSCALAR;

namespace {

// Owns a 32-bit pixel buffer with rows packed end to end and draws into it. Drawing coordinates
// are relative to m_origin, which is added just before a row is addressed. The plain drawing
// methods cut their shape to getDrawableRect() and pass the rest to the UC methods, which check no
// bounds and need coordinates inside the picture. Blending follows m_legacyAlpha. setSize() or
// takePixels() has to supply a buffer before anything is drawn, and both reset origin and clip.
constexpr long long kIntMin = std::numeric_limits<int>::min();
constexpr long long kIntMax = std::numeric_limits<int>::max();

// Saturates instead of wrapping: negating an origin of -2147483648 gives 2147483648, which becomes
// 2147483647.
int clampInt(long long v) { return static_cast<int>(std::clamp(v, kIntMin, kIntMax)); }

GP::Rect makeRect(long long l, long long t, long long r, long long b) {
  return GP::Rect{clampInt(l), clampInt(t), clampInt(r), clampInt(b)};
}

// The rectangle (x, y, w, h) cut to limit; empty when they do not overlap.
bool cutTo(long long x, long long y, long long w, long long h, const GP::Rect& limit, GP::Rect& out) {
  if (w <= 0 || h <= 0 || limit.isEmpty()) return false;
  // The sums are formed in 64 bits, so x + w cannot wrap for int arguments. With x = -5, w = 10
  // and a limit from 0 to 100, l is 0 and r is 5. The results lie within limit, so the narrowing
  // below loses nothing, and out stays untouched when false is returned.
  long long l = std::max<long long>(x, limit.left), t = std::max<long long>(y, limit.top);
  long long r = std::min<long long>(x + w, limit.right), b = std::min<long long>(y + h, limit.bottom);
  if (l >= r || t >= b) return false;
  out = GP::Rect{static_cast<int>(l), static_cast<int>(t), static_cast<int>(r), static_cast<int>(b)};
  return true;
}

} // namespace

Picture::Picture() = default;
Picture::~Picture() = default;

// Makes the buffer fit width * height pixels of four bytes, without touching m_width or m_height.
// Pixels are not carried over to a new buffer, and new memory is uninitialised, so callers that
// need a known background must clear it.
bool Picture::reallocData(int width, int height, bool force) {
  if (width < 0 || height < 0) return false;
  // Computed in 64 bits: a size that does not fit the capacity is refused.
  const unsigned long long needed = static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) * 4ull;
  // 32768 x 32768 pixels need 4294967296 bytes, one more than a 32-bit unsigned holds, and are
  // refused.
  if (needed > std::numeric_limits<unsigned>::max()) return false;
  const unsigned size = static_cast<unsigned>(needed);
  if (m_pBuffer && size == m_capacity) return true;
  // Without force a larger buffer is kept and reused, so shrinking costs no allocation. With force
  // it is replaced by one of the exact size.
  if (!m_pBuffer || force || m_capacity < size) {
    m_pBuffer.reset();
    m_pPixels = nullptr;
    m_capacity = 0;
    // An empty picture still gets a small block, so its pixel pointer is not null and success can
    // be told from a failed allocation.
    const unsigned alloc = size == 0 ? 16u : size;
    m_pBuffer.reset(new (std::nothrow) std::uint8_t[alloc]);
    if (!m_pBuffer) return false;
    m_capacity = alloc;
    m_pPixels = reinterpret_cast<std::uint32_t*>(m_pBuffer.get());
  }
  return m_pBuffer != nullptr;
}

bool Picture::setSize(int width, int height, bool force) {
  if (!reallocData(width, height, force)) return false;
  // Reached only once the buffer fits. The size must be stored before resetClipRect(), which
  // builds its rectangle from it.
  m_width = width;
  m_height = height;
  m_origin = GP::Point{};
  resetClipRect();
  return true;
}

void Picture::takePixels(Picture& other) {
  // Exchanges buffers without copying pixels: other receives this picture's former buffer and
  // size. The owner, the raw pointer into it and the capacity have to move together. Properties
  // such as orientation and borders stay where they are.
  std::swap(m_pBuffer, other.m_pBuffer);
  std::swap(m_pPixels, other.m_pPixels);
  std::swap(m_capacity, other.m_capacity);
  std::swap(m_width, other.m_width);
  std::swap(m_height, other.m_height);
  m_origin = GP::Point{};
  resetClipRect();
}

std::uint32_t Picture::getPixel(int x, int y) const {
  // Takes raw buffer coordinates, not ones relative to the origin. Outside the picture the answer
  // is 0, which equals a fully transparent black pixel.
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
  return getRow(y)[x];
}

unsigned Picture::getAnimationWidth() const {
  const unsigned w = static_cast<unsigned>(m_width);
  // Frames share the width only when they lie side by side. The division drops the remainder: 100
  // pixels in 3 frames give 33 each, and the last column belongs to no frame.
  return m_orientation == eVertical ? w : w / getNumFrames();
}

unsigned Picture::getAnimationHeight() const {
  const unsigned h = static_cast<unsigned>(m_height);
  return m_orientation == eVertical ? h / getNumFrames() : h;
}

GP::Rect Picture::getDrawableRect() const {
  if (m_clipping) return m_clipRect;
  // Without a clip this is the whole picture seen from the origin. A 100 x 50 picture with origin
  // (10, 5) gives -10 to 90 across and -5 to 45 down, so negative coordinates can still be drawn.
  // Right and bottom are exclusive.
  return makeRect(-static_cast<long long>(m_origin.x), -static_cast<long long>(m_origin.y),
                  static_cast<long long>(m_width) - m_origin.x, static_cast<long long>(m_height) - m_origin.y);
}

void Picture::setClipRect(const GP::Rect& rect) {
  const long long ox = m_origin.x, oy = m_origin.y;
  // Nothing left of or above the origin can be drawn.
  const GP::Rect area = makeRect(std::max(0ll, -ox), std::max(0ll, -oy), m_width - ox, m_height - oy);
  // rect is relative to the origin. A rectangle that misses the area leaves an empty clip with
  // clipping on, so the clipped methods draw nothing rather than everything.
  if (area.overlaps(rect))
    m_clipRect = area.intersection(rect);
  else
    m_clipRect = GP::Rect{};
  m_clipping = true;
}

void Picture::resetClipRect() {
  // With the flag off, getDrawableRect() and setOrigin() ignore m_clipRect.
  m_clipping = false;
  m_clipRect = GP::Rect{0, 0, m_width, m_height};
}

void Picture::setOrigin(const GP::Point& origin) {
  if (m_clipping) {
    // The clip has to stay on the same pixels, so it shifts by old origin minus new. Moving the
    // origin from 0 to 10 turns a clip of 20 to 50 into 10 to 40.
    const long long dx = static_cast<long long>(m_origin.x) - origin.x;
    const long long dy = static_cast<long long>(m_origin.y) - origin.y;
    const GP::Rect converted = makeRect(m_clipRect.left + dx, m_clipRect.top + dy, m_clipRect.right + dx,
                                        m_clipRect.bottom + dy);
    // Must come before setClipRect(), which measures its area from m_origin. A part of the clip
    // left of or above the new origin is cut off for good: 5 to 50 becomes 0 to 40 at origin 10,
    // and 10 to 50 after moving back to 0.
    m_origin = origin;
    setClipRect(converted);
  } else {
    m_origin = origin;
  }
}

void Picture::clear(std::uint32_t argb) {
  // Fills the buffer as one run, ignoring clip and origin. The product fits an int because
  // reallocData() accepts fewer than 2^30 pixels.
  if (m_pPixels) fillRowSolid(m_pPixels, m_width * m_height, argb);
}

void Picture::setAreaColor(const GP::Rect& rect, std::uint32_t argb) {
  // Limited to the picture whatever the clip state.
  const GP::Rect area = makeRect(-static_cast<long long>(m_origin.x), -static_cast<long long>(m_origin.y),
                                 static_cast<long long>(m_width) - m_origin.x,
                                 static_cast<long long>(m_height) - m_origin.y);
  if (!area.overlaps(rect)) return;
  const GP::Rect r = area.intersection(rect);
  for (int y = r.top; y < r.bottom; ++y)
    fillRowSolid(getRow(y + m_origin.y) + r.left + m_origin.x, r.width(), argb);
}

// Blends one pixel with no check of clip or bounds. Both line algorithms end here, so their own
// tests must keep the coordinates inside the picture.
void Picture::setPixelUC(int x, int y, std::uint32_t argb) {
  std::uint32_t& p = getRow(y + m_origin.y)[x + m_origin.x];
  p = blendPoint(p, argb, m_legacyAlpha);
}

void Picture::drawLineHUC(int x, int y, int length, std::uint32_t argb) {
  if (length <= 0) return;
  fillLineTransparentImpl(getRow(y + m_origin.y) + x + m_origin.x, length, argb, m_legacyAlpha);
}

void Picture::drawLineVUC(int x, int y, int length, std::uint32_t argb) {
  if (length <= 0 || alphaOf(argb) == 0) return;
  std::uint32_t* p = getRow(y + m_origin.y) + x + m_origin.x;
  // Adding m_width moves one row down, because rows have no padding between them.
  for (int i = 0; i < length; ++i, p += m_width) *p = blendPoint(*p, argb, m_legacyAlpha);
}

void Picture::drawLineH(int x, int y, int length, std::uint32_t argb) {
  GP::Rect r;
  if (cutTo(x, y, length, 1, getDrawableRect(), r)) drawLineHUC(r.left, r.top, r.width(), argb);
}

void Picture::drawLineV(int x, int y, int length, std::uint32_t argb) {
  GP::Rect r;
  if (cutTo(x, y, 1, length, getDrawableRect(), r)) drawLineVUC(r.left, r.top, r.height(), argb);
}

// With a limit, pixels outside it are skipped. With a null limit the caller guarantees that the
// whole line lies in the picture. From (0, 0) to (4, 2) it plots (0,0), (1,1), (2,1) and (3,2).
void Picture::drawLineBresenham(int ix0, int iy0, int ix1, int iy1, std::uint32_t argb, const GP::Rect* limit) {
  if (alphaOf(argb) == 0) return;
  // Widened because the difference of two ints can need 33 bits.
  const long long x0 = ix0, y0 = iy0, x1 = ix1, y1 = iy1;
  const long long dx = x1 - x0, dy = y1 - y0;
  const long long adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const long long sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  if (limit) {
    if (limit->isEmpty()) return;
    // A line whose bounding box misses the limit draws nothing.
    if (std::max(x0, x1) < limit->left || std::min(x0, x1) >= limit->right || std::max(y0, y1) < limit->top ||
        std::min(y0, y1) >= limit->bottom)
      return;
  }
  bool entered = false;
  // Plots one pixel; false once the line has left the limit for good (the
  // pixels inside an axis-aligned rectangle form one run of the sequence).
  auto plot = [&](long long x, long long y) {
    if (limit) {
      const bool inside = x >= limit->left && x < limit->right && y >= limit->top && y < limit->bottom;
      // Before the line has entered, an outside pixel lets the walk go on; after that it ends it.
      // The test is still needed although walk() trims the major axis, since the minor coordinate
      // may be outside.
      if (!inside) return !entered;
      entered = true;
    }
    setPixelUC(static_cast<int>(x), static_cast<int>(y), argb);
    return true;
  };
  // Walks the steps k = 0 .. major - 1 along the major axis (the end point is
  // not drawn). With a limit, only the steps whose major coordinate lies
  // inside it are walked, so a far-away end point costs nothing: the minor
  // coordinate and the error term at the first of them come in closed form
  // (after k steps the minor axis has moved floor((2 minor k + major) / (2 major))).
  auto walk = [&](long long a0, long long b0, long long sa, long long sb, long long major, long long minor,
                  long long lo, long long hi, bool xMajor) {
    long long kStart = 0, kEnd = major;
    if (limit) {
      // From a0 = -100 upwards with a limit of 0 to 50, steps 100 to 149 are walked. From a0 = 60
      // downwards the first step is 11, at coordinate 49.
      kStart = std::max(0LL, sa > 0 ? lo - a0 : a0 - (hi - 1));
      kEnd = std::min(major, sa > 0 ? hi - a0 : a0 - lo + 1);
    }
    if (kStart >= kEnd) return;
    // The product of two 32-bit distances doubled can exceed 64 bits, hence the wider type. For
    // major 4, minor 2 and step 3 this is (12 + 4) / 8 = 2, the same row that stepping from the
    // start reaches.
    const __int128 moved = (__int128(2) * minor * kStart + major) / (__int128(2) * major);
    long long b = b0 + sb * static_cast<long long>(moved);
    long long err = static_cast<long long>(__int128(2) * minor - major + __int128(2) * minor * kStart -
                                           __int128(2) * major * moved);
    for (long long k = kStart; k < kEnd; ++k) {
      const long long a = a0 + sa * k;
      if (!(xMajor ? plot(a, b) : plot(b, a))) return;
      if (err >= 0) {
        b += sb;
        err -= 2 * major;
      }
      err += 2 * minor;
    }
  };
  // Exact diagonals take the second branch. A line whose two ends coincide takes neither and draws
  // nothing, which also keeps major from being zero in the division.
  if (2 * ady < 2 * adx) {
    walk(x0, y0, sx, sy, adx, ady, limit ? limit->left : 0, limit ? limit->right : 0, true);
  } else if (dy != 0) {
    walk(y0, x0, sy, sx, ady, adx, limit ? limit->top : 0, limit ? limit->bottom : 0, false);
  }
}

void Picture::drawLineUC(int x0, int y0, int x1, int y1, std::uint32_t argb) {
  drawLineBresenham(x0, y0, x1, y1, argb, nullptr);
}

void Picture::drawLine(int x0, int y0, int x1, int y1, std::uint32_t argb) {
  const GP::Rect limit = getDrawableRect();
  drawLineBresenham(x0, y0, x1, y1, argb, &limit);
}

void Picture::drawLineAA(float fx0, float fy0, float fx1, float fy1, std::uint32_t argb) {
  const std::uint32_t ca = alphaOf(argb);
  if (ca == 0) return;
  const GP::Rect lim = getDrawableRect();
  if (lim.isEmpty()) return;
  // Rejected before any conversion to integer, which has no defined result for NaN or infinity.
  if (!std::isfinite(fx0) || !std::isfinite(fy0) || !std::isfinite(fx1) || !std::isfinite(fy1)) return;
  double x0 = fx0, y0 = fy0, x1 = fx1, y1 = fy1;
  // The line's bounding box (with the pixel it may spill into) must meet the limit.
  if (std::max(x0, x1) + 1 < lim.left || std::min(x0, x1) - 1 >= lim.right || std::max(y0, y1) + 1 < lim.top ||
      std::min(y0, y1) - 1 >= lim.bottom)
    return;
  // Cut the segment to the limit widened by two pixels (Liang-Barsky), so
  // that far-away end points cost nothing; the pixels inside are unchanged.
  {
    // t0 and t1 are the fractions of the segment where it enters and leaves the widened box. With
    // lim.left = 0 and x running from -10 to 10, the left edge gives u = -8 / -20 = 0.4, which
    // puts the new start at x = -2.
    const double l = lim.left - 2.0, t = lim.top - 2.0, r = lim.right + 2.0, b = lim.bottom + 2.0;
    double t0 = 0, t1 = 1;
    const double ddx = x1 - x0, ddy = y1 - y0;
    const double p[4] = {-ddx, ddx, -ddy, ddy};
    const double q[4] = {x0 - l, r - x0, y0 - t, b - y0};
    for (int i = 0; i < 4; ++i) {
      // The segment runs parallel to this edge: it is either wholly outside or not limited by it.
      if (p[i] == 0) {
        if (q[i] < 0) return;
        continue;
      }
      const double u = q[i] / p[i];
      if (p[i] < 0)
        t0 = std::max(t0, u);
      else
        t1 = std::min(t1, u);
      if (t0 > t1) return;
    }
    const double nx0 = x0 + t0 * ddx, ny0 = y0 + t0 * ddy;
    const double nx1 = x0 + t1 * ddx, ny1 = y0 + t1 * ddy;
    x0 = nx0, y0 = ny0, x1 = nx1, y1 = ny1;
  }
  const bool steep = std::fabs(y1 - y0) > std::fabs(x1 - x0);
  // From here x is the longer axis and runs upwards, so the gradient stays within -1 to 1 and each
  // step touches two neighbouring pixels. plot() swaps the axes back.
  if (steep) {
    std::swap(x0, y0);
    std::swap(x1, y1);
  }
  if (x0 > x1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  const std::uint32_t rgb = argb & 0x00FFFFFFu;
  auto plot = [&](long long major, long long minor, unsigned weight) {
    if (weight == 0) return;
    const long long px = steep ? minor : major, py = steep ? major : minor;
    if (px < lim.left || px >= lim.right || py < lim.top || py >= lim.bottom) return;
    // Scales the colour's alpha by coverage, rounded: alpha 128 at weight 128 gives 16511 / 255 =
    // 64.
    const std::uint32_t a = (ca * weight + 127) / 255;
    if (a == 0) return;
    setPixelUC(static_cast<int>(px), static_cast<int>(py), rgb | a << 24);
  };
  auto weight = [](double w) { return static_cast<unsigned>(std::lround(std::clamp(w, 0.0, 1.0) * 255.0)); };
  const double dx = x1 - x0, dy = y1 - y0;
  // After the swap dx is zero only if dy is too, so the line is a point and the value merely
  // avoids dividing by zero.
  const double gradient = dx == 0 ? 1.0 : dy / dx;

  // First end point.
  double xend = std::floor(x0 + 0.5);
  double yend = y0 + gradient * (xend - x0);
  // The share of the end pixel that the line covers, with pixel centres at whole numbers. For x0 =
  // 2.25 the pixel is 2, reaching to 2.5, and the gap is 0.25. The fraction of yend then splits
  // this between two rows.
  double xgap = 1.0 - ((x0 + 0.5) - std::floor(x0 + 0.5));
  const long long xpx1 = static_cast<long long>(xend);
  long long ypx = static_cast<long long>(std::floor(yend));
  double frac = yend - std::floor(yend);
  plot(xpx1, ypx, weight((1.0 - frac) * xgap));
  plot(xpx1, ypx + 1, weight(frac * xgap));
  const double intery0 = yend + gradient;

  // Second end point.
  xend = std::floor(x1 + 0.5);
  yend = y1 + gradient * (xend - x1);
  xgap = (x1 + 0.5) - std::floor(x1 + 0.5);
  const long long xpx2 = static_cast<long long>(xend);
  // When both ends fall in one column, a second plot would blend the same pixels twice.
  if (xpx2 != xpx1) {
    ypx = static_cast<long long>(std::floor(yend));
    frac = yend - std::floor(yend);
    plot(xpx2, ypx, weight((1.0 - frac) * xgap));
    plot(xpx2, ypx + 1, weight(frac * xgap));
  }

  // The run between them in 16.16 fixed point.
  const long long g = std::llround(gradient * 65536.0);
  long long intery = std::llround(intery0 * 65536.0);
  for (long long x = xpx1 + 1; x < xpx2; ++x, intery += g) {
    // The high part is the row and the next eight bits are the share of the row below. At 3.25
    // intery is 212992, so row 3 gets weight 191 and row 4 gets 64.
    const long long ip = intery >> 16;
    const unsigned f = static_cast<unsigned>((intery >> 8) & 0xFF);
    plot(x, ip, 255 - f);
    plot(x, ip + 1, f);
  }
}

void Picture::drawRectangle(int x, int y, int w, int h, std::uint32_t argb) {
  if (w <= 0 || h <= 0) return;
  // Rows take the corners and columns leave them out, so a translucent colour is not blended twice
  // there. At y = 0 with h = 5, rows 0 and 4 are full and the columns cover rows 1 to 3.
  drawLineH(x, y, w, argb);
  if (h >= 2) drawLineH(x, clampInt(static_cast<long long>(y) + h - 1), w, argb);
  if (h > 2) {
    drawLineV(x, clampInt(static_cast<long long>(y) + 1), h - 2, argb);
    // A one-pixel-wide rectangle has one side column, not the same one twice.
    if (w >= 2) drawLineV(clampInt(static_cast<long long>(x) + w - 1), clampInt(static_cast<long long>(y) + 1), h - 2, argb);
  }
}

void Picture::fillArea(int x, int y, int w, int h, std::uint32_t argb) {
  GP::Rect r;
  if (cutTo(x, y, w, h, getDrawableRect(), r)) fillAreaUC(r.left, r.top, r.width(), r.height(), argb);
}

void Picture::fillAreaUC(int x, int y, int w, int h, std::uint32_t argb) {
  if (w <= 0 || h <= 0 || alphaOf(argb) == 0) return;
  std::uint32_t* row = getRow(y + m_origin.y) + x + m_origin.x;
  if (alphaOf(argb) == 255) {
    // Whole rows follow one another in memory: one run.
    if (w == m_width && static_cast<long long>(w) * h <= INT_MAX)
      fillRowSolid(row, w * h, argb);
    else
      for (int r = 0; r < h; ++r, row += m_width) fillRowSolid(row, w, argb);
  } else
    fillAreaTransparentImpl(row, m_width, w, h, argb, m_legacyAlpha);
}

void Picture::invertArea(int x, int y, int w, int h) {
  GP::Rect r;
  if (!cutTo(x, y, w, h, getDrawableRect(), r)) return;
  for (int yy = r.top; yy < r.bottom; ++yy) {
    std::uint32_t* row = getRow(yy + m_origin.y) + r.left + m_origin.x;
    // Flips the three colour bytes and keeps alpha, so inverting the same area twice restores it.
    for (int i = 0; i < r.width(); ++i) row[i] ^= 0x00FFFFFFu;
  }
}

void Picture::copyAreaUC(int dx, int dy, int w, int h, const Picture& src, int sx, int sy) {
  if (w <= 0 || h <= 0) return;
  // Each position is relative to its own picture's origin. Neither picture's clip is consulted, so
  // the caller must have cut the area to both.
  std::uint32_t* d = getRow(dy + m_origin.y) + dx + m_origin.x;
  const std::uint32_t* s = src.getRow(sy + src.m_origin.y) + sx + src.m_origin.x;
  const bool legacy = m_legacyAlpha || src.m_legacyAlpha;
  for (int r = 0; r < h; ++r, d += m_width, s += src.m_width) {
    if (!src.hasAlphaChannel())
      std::memmove(d, s, static_cast<std::size_t>(w) * 4);
    else if (legacy)
      copyRowLegacy(d, s, w);
    else
      copyRowOver(d, s, w);
  }
}

unsigned Picture::getEmptyAreaFlags(unsigned frame) const {
  // Frames without a computed mask answer 0, which claims no cell as empty.
  return frame < m_emptyAreaFlags.size() ? m_emptyAreaFlags[frame] : 0u;
}

void Picture::initEmptyAreaFlags() {
  // Builds one nine-bit mask per frame, a set bit meaning that the cell has no visible pixel. The
  // old masks go first, so an early return leaves none. The drawing methods here do not update
  // them, so this has to run again after pixels, borders or flags change.
  m_emptyAreaFlags.clear();
  if (!m_pPixels || m_width <= 0 || m_height <= 0 || m_flags == 0 || !m_alphaChannel) return;
  const unsigned n = getNumFrames();
  const bool vertical = m_orientation == eVertical;
  const int fw = vertical ? m_width : static_cast<int>(static_cast<unsigned>(m_width) / n);
  const int fh = vertical ? static_cast<int>(static_cast<unsigned>(m_height) / n) : m_height;
  // More frames than pixels leave frames of no size: nothing to mark.
  if (fw <= 0 || fh <= 0) return;
  // An axis that does not stretch gets no borders, so all its pixels count as the middle band. The
  // outer cells then hold no pixels and stay marked empty.
  const int left = isHorzResizable() ? m_fixedLeft : 0, right = isHorzResizable() ? m_fixedRight : 0;
  const int top = isVertResizable() ? m_fixedTop : 0, bottom = isVertResizable() ? m_fixedBottom : 0;
  // Negative borders describe no nine-patch.
  if (left < 0 || right < 0 || top < 0 || bottom < 0) return;
  // The middle cell must keep at least one pixel in each direction.
  if (static_cast<long long>(fw) - left - right < 1 || static_cast<long long>(fh) - top - bottom < 1) return;
  m_emptyAreaFlags.resize(n);
  for (unsigned k = 0; k < n; ++k) {
    const int fx = vertical ? 0 : static_cast<int>(k) * fw, fy = vertical ? static_cast<int>(k) * fh : 0;
    // Starts with all nine cells empty, and a pixel with nonzero alpha clears its cell's bit. In a
    // frame 30 wide with borders of 5, x = 12 is column 1; in the middle row that is bit 4. If
    // only that cell is visible, the mask ends as 495.
    unsigned mask = 511;
    for (int y = 0; y < fh; ++y) {
      const int row = y < top ? 0 : (y < fh - bottom ? 1 : 2);
      const std::uint32_t* p = getRow(fy + y) + fx;
      for (int x = 0; x < fw; ++x) {
        if (alphaOf(p[x]) == 0) continue;
        const int col = x < left ? 0 : (x < fw - right ? 1 : 2);
        mask &= ~(1u << (row * 3 + col));
      }
    }
    m_emptyAreaFlags[k] = mask;
  }
}

} // namespace QZ::UIA
