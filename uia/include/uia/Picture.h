#pragma once
// A software raster of 32-bit pixels 0xAARRGGBB (bytes B, G, R, A in memory,
// rows top to bottom, stride width x 4) with a clip rectangle and a drawing
// origin. Every drawing operation adds the origin to its coordinates;
// operations ending in UC skip the clip rectangle.

#include <uia/PictureProperties.h>

#include <gp/Geometry.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QZ::UIA {

namespace PictureCombinerFunctors {
struct CopySource;
struct BlendUsingAlpha;
struct DyeUsingAlphaMask;
} // namespace PictureCombinerFunctors

class Picture : public PictureProperties {
public:
  // 0 smooth; any other value nearest neighbour.
  enum Sampling : unsigned { eSmooth = 0, eNearest = 1 };

  Picture();
  ~Picture() override;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // Makes the buffer hold w x h pixels (see the source for when it is kept).
  // False when the size is negative or does not fit the 32-bit capacity, or
  // when no buffer exists afterwards. Pixels are neither kept nor cleared.
  virtual bool reallocData(int width, int height, bool force);
  // Resizes; on success the origin is (0, 0) and clipping is off.
  bool setSize(int width, int height, bool force = false);

  int getWidth() const { return m_width; }
  int getHeight() const { return m_height; }
  unsigned getCapacity() const { return m_capacity; }
  std::uint32_t* getData() { return m_pPixels; }
  const std::uint32_t* getData() const { return m_pPixels; }
  // Row y of the buffer (no origin); the caller keeps y inside the picture.
  std::uint32_t* getRow(int y) { return m_pPixels + static_cast<std::size_t>(y) * m_width; }
  const std::uint32_t* getRow(int y) const { return m_pPixels + static_cast<std::size_t>(y) * m_width; }
  // The pixel at buffer position (x, y), no origin; 0 outside the picture.
  std::uint32_t getPixel(int x, int y) const;

  // Size of one animation frame.
  unsigned getAnimationWidth() const;
  unsigned getAnimationHeight() const;

  void setUseLegacyAlphaCompositing(bool legacy) { m_legacyAlpha = legacy; }
  bool getUseLegacyAlphaCompositing() const { return m_legacyAlpha; }

  // Clipping and origin. The clip rectangle is in origin coordinates.
  void setClipRect(const GP::Rect& rect);
  void resetClipRect();
  bool isClipping() const { return m_clipping; }
  const GP::Rect& getClipRect() const { return m_clipRect; }
  void setOrigin(const GP::Point& origin);
  const GP::Point& getOrigin() const { return m_origin; }

  // Every pixel of the buffer becomes the value (no origin, clip or blend).
  void clear(std::uint32_t argb);
  // Every pixel of the rectangle becomes the value (origin, no clip, no blend).
  void setAreaColor(const GP::Rect& rect, std::uint32_t argb);
  // Blends one pixel; the caller keeps it inside the picture.
  void setPixelUC(int x, int y, std::uint32_t argb);

  void drawLineH(int x, int y, int length, std::uint32_t argb);
  void drawLineV(int x, int y, int length, std::uint32_t argb);
  void drawLineHUC(int x, int y, int length, std::uint32_t argb);
  void drawLineVUC(int x, int y, int length, std::uint32_t argb);
  // Bresenham; the end point is not drawn.
  void drawLine(int x0, int y0, int x1, int y1, std::uint32_t argb);
  void drawLineUC(int x0, int y0, int x1, int y1, std::uint32_t argb);
  // Anti-aliased (Wu).
  void drawLineAA(float x0, float y0, float x1, float y1, std::uint32_t argb);
  // One-pixel outline.
  void drawRectangle(int x, int y, int w, int h, std::uint32_t argb);
  void fillArea(int x, int y, int w, int h, std::uint32_t argb);
  void fillAreaUC(int x, int y, int w, int h, std::uint32_t argb);
  // XOR with 0x00FFFFFF: colour inverted, alpha kept.
  void invertArea(int x, int y, int w, int h);
  // The CopySource rule of the combiner over a w x h area; no clipping.
  void copyAreaUC(int dx, int dy, int w, int h, const Picture& src, int sx, int sy);

  // A scaled copy with the same properties (borders scaled), owned by the caller.
  std::unique_ptr<Picture> cloneAndScale(float factor, Sampling sampling) const;

  // One 9-bit mask per frame: bit (row x 3 + column) set when that part of
  // the nine-patch is fully transparent.
  void initEmptyAreaFlags();
  const std::vector<unsigned>& getEmptyAreaFlags() const { return m_emptyAreaFlags; }
  // The mask of one frame, 0 when there is none.
  unsigned getEmptyAreaFlags(unsigned frame) const;

  // Decoding; on success the picture has the image's size, clipping off
  // and origin (0, 0). The orientation is not used. A reader decodes into a
  // picture of its own and hands the pixels over only on success: a failed
  // read leaves this picture as it was. Images larger than kMaxDecodedPixels
  // or with a side above kMaxDecodedSide are refused before anything is
  // allocated; an allocation failure is a failed read.
  static constexpr long long kMaxDecodedPixels = 64ll * 1024 * 1024;
  static constexpr long long kMaxDecodedSide = 32767;
  // Whether a reader may decode an image of this size (traces the refusal).
  static bool isDecodableSize(long long width, long long height, const char* format);
  bool readDetect(GP::Stream& stream, eOrientation orientation, bool detectAlpha);
  bool readPNG(GP::Stream& stream, eOrientation orientation, bool detectAlpha);
  bool readJPG(GP::Stream& stream, eOrientation orientation, bool detectAlpha);
  bool readTGA(GP::Stream& stream, eOrientation orientation, bool detectAlpha);

  // Draw one frame of src at (x, y) (combineApplySourceAnimations), or
  // stretched over dest as a nine-patch (combineStretchedApplySourceAnimation);
  // F is PictureCombinerFunctors::CopySource or BlendUsingAlpha.
  template <class F>
  void putPicture(int x, int y, const Picture& src, unsigned frame = 0, const GP::Rect* srcRect = nullptr);
  template <class F>
  void putStretched(const GP::Rect& dest, const Picture& src, unsigned frame = 0, GP::Rect* clip = nullptr);

  // The area the drawing operations may touch, in origin coordinates: the
  // clip rectangle when clipping is on, else the whole picture.
  GP::Rect getDrawableRect() const;

private:
  // Takes the other picture's pixels and size (as after setSize); the other
  // picture gets this one's buffer.
  void takePixels(Picture& other);
  void drawLineBresenham(int x0, int y0, int x1, int y1, std::uint32_t argb, const GP::Rect* limit);

  std::unique_ptr<std::uint8_t[]> m_pBuffer;
  std::uint32_t* m_pPixels = nullptr;
  int m_width = 0;
  int m_height = 0;
  unsigned m_capacity = 0;
  bool m_legacyAlpha = false;
  bool m_clipping = false;
  GP::Rect m_clipRect;
  GP::Point m_origin;
  std::vector<unsigned> m_emptyAreaFlags;
};

// The high-resolution variant of a picture's path: unchanged at scale 1,
// otherwise "@2x" between the stem and the extension.
std::string resolveHiDPIUrl(const std::string& path, float scale);

} // namespace QZ::UIA
