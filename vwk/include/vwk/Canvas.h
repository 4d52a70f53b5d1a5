/*
 * Separates what widgets ask to have drawn from how the pixels are made. Callers work through
 * Canvas, setting an origin and a clip and then issuing drawing calls; BackgroundDrawingCanvas
 * carries these out on a UIA::Picture, which is either its own or borrowed. The window template
 * owns such a canvas: it sets the scale and the size, lets the widget tree paint, and then passes
 * the finished picture to the native window. Scale and size therefore come before painting, and a
 * change of either calls for a new paint.
 */
#pragma once
// The drawing surface widgets paint into, in logical coordinates, and its
// software implementation over a 32-bit picture at a backing scale.

#include <gp/Geometry.h>

#include <cstdint>
#include <memory>
#include <string>

namespace QZ::UIA {
// Forward declarations are enough here because the header names these types only through pointers,
// references and a unique_ptr.
class Picture;
class Font;
} // namespace QZ::UIA

namespace QZ::VWK {

class LazyPicture;

// 0: copy (source-over for a source with alpha); other values: blend.
enum PictureCombineMode : unsigned { eCombineCopySource = 0, eCombineBlendUsingAlpha = 1 };
// Values for the two axes are or-ed together: right and top make 0x101. Centre is 0, so it cannot
// be found with a bit test; it is what remains when no other flag of that axis is set.
enum eTextAlignment : unsigned {
  eTextAlignCenter = 0,
  eTextAlignRight = 0x1,
  eTextAlignBottom = 0x10,
  eTextAlignTop = 0x100,
  eTextAlignLeft = 0x1000,
};
// 0 horizontal; other values a quarter turn counter-clockwise.
enum eTextRotation : unsigned { eTextHorizontal = 0, eTextTurned = 1 };

// Everything except the destructor is pure virtual, so a new kind of surface must supply each
// operation, including both overloads of every picture call.
class Canvas {
public:
  virtual ~Canvas();
  virtual void setAlphaChannel(bool alpha) = 0;
  virtual void resetClip() = 0;
  virtual void setClip(const GP::Rect& rect) = 0;
  virtual void resetOrigin() = 0;
  virtual void setOrigin(const GP::Point& origin) = 0;
  // Lets a caller note the origin, move it for its own drawing and put it back with setOrigin.
  virtual GP::Point getOrigin() const = 0;
  // Takes the logical size, not pixels; the window passes its own logical size here.
  virtual void onSize(const GP::Point& size) = 0;
  virtual void clear(std::uint32_t colour) = 0;
  virtual void setPixel(const GP::Point& p, std::uint32_t colour) = 0;
  virtual void drawLine(const GP::Point& a, const GP::Point& b, std::uint32_t colour, bool last) = 0;
  virtual void drawLineV(const GP::Point& p, int length, std::uint32_t colour) = 0;
  virtual void drawLineH(const GP::Point& p, int length, std::uint32_t colour) = 0;
  virtual void drawLineAA(float x0, float y0, float x1, float y1, std::uint32_t colour) = 0;
  virtual void drawRect(const GP::Rect& rect, std::uint32_t colour) = 0;
  virtual void fillRect(const GP::Rect& rect, std::uint32_t colour) = 0;
  virtual void setAreaColor(const GP::Rect& rect, std::uint32_t colour) = 0;
  virtual void invertArea(const GP::Rect& rect) = 0;
  // The picture calls come in pairs, one for LazyPicture and one for UIA::Picture. Overriding only
  // one of a pair leaves the class abstract and hides the other name.
  virtual void drawPicture(const GP::Point& p, const LazyPicture& picture, unsigned frame, const GP::Rect* source,
                           PictureCombineMode mode) = 0;
  virtual void drawPicture(const GP::Point& p, const UIA::Picture& picture, unsigned frame, const GP::Rect* source,
                           PictureCombineMode mode) = 0;
  virtual void drawPictureStretched(const GP::Rect& rect, const LazyPicture& picture, unsigned frame,
                                    const GP::Rect* source, PictureCombineMode mode) = 0;
  virtual void drawPictureStretched(const GP::Rect& rect, const UIA::Picture& picture, unsigned frame,
                                    const GP::Rect* source, PictureCombineMode mode) = 0;
  virtual void dyeUsingStretchedAlphaMask(const GP::Rect& rect, std::uint32_t colour, const LazyPicture& mask,
                                          unsigned frame, const GP::Rect* source) = 0;
  virtual void dyeUsingStretchedAlphaMask(const GP::Rect& rect, std::uint32_t colour, const UIA::Picture& mask,
                                          unsigned frame, const GP::Rect* source) = 0;
  // Alignment is a plain unsigned because callers pass combined flags, and the result of or-ing
  // two enumerators does not convert back to the enum by itself.
  virtual void drawText(const std::string& text, const GP::Rect& rect, const UIA::Font& font, std::uint32_t colour,
                        unsigned alignment, unsigned rotation) = 0;
  // Remakes the window's picture, so what was drawn before has to be painted again; the window
  // template redraws everything after this call.
  virtual void setBackingScaleFactor(float scale) = 0;
  virtual float getBackingScaleFactor() const = 0;
  // A reference to the picture itself, not a copy. Ask for it again after a change of size or
  // scale instead of keeping it.
  virtual UIA::Picture& getPicture() = 0;
  virtual std::uint32_t* getRawData() = 0;
};

// The default constructor suits a window, which lets the canvas manage the picture. The other
// draws into a picture supplied by the caller, which must outlive the canvas.
class BackgroundDrawingCanvas : public Canvas {
public:
  BackgroundDrawingCanvas();
  // Draws into a picture it does not own (and never resizes).
  explicit BackgroundDrawingCanvas(UIA::Picture& picture);
  // Must be defined where UIA::Picture is a complete type, because destroying the unique_ptr
  // member deletes one. An inline or defaulted body in this header would not compile for files
  // that see only the forward declaration.
  ~BackgroundDrawingCanvas() override;

  void setAlphaChannel(bool alpha) override;
  void resetClip() override;
  void setClip(const GP::Rect& rect) override;
  void resetOrigin() override;
  void setOrigin(const GP::Point& origin) override;
  GP::Point getOrigin() const override;
  void onSize(const GP::Point& size) override;
  void clear(std::uint32_t colour) override;
  void setPixel(const GP::Point& p, std::uint32_t colour) override;
  void drawLine(const GP::Point& a, const GP::Point& b, std::uint32_t colour, bool last) override;
  void drawLineV(const GP::Point& p, int length, std::uint32_t colour) override;
  void drawLineH(const GP::Point& p, int length, std::uint32_t colour) override;
  void drawLineAA(float x0, float y0, float x1, float y1, std::uint32_t colour) override;
  void drawRect(const GP::Rect& rect, std::uint32_t colour) override;
  void fillRect(const GP::Rect& rect, std::uint32_t colour) override;
  void setAreaColor(const GP::Rect& rect, std::uint32_t colour) override;
  void invertArea(const GP::Rect& rect) override;
  void drawPicture(const GP::Point& p, const LazyPicture& picture, unsigned frame, const GP::Rect* source,
                   PictureCombineMode mode) override;
  void drawPicture(const GP::Point& p, const UIA::Picture& picture, unsigned frame, const GP::Rect* source,
                   PictureCombineMode mode) override;
  void drawPictureStretched(const GP::Rect& rect, const LazyPicture& picture, unsigned frame, const GP::Rect* source,
                            PictureCombineMode mode) override;
  void drawPictureStretched(const GP::Rect& rect, const UIA::Picture& picture, unsigned frame,
                            const GP::Rect* source, PictureCombineMode mode) override;
  void dyeUsingStretchedAlphaMask(const GP::Rect& rect, std::uint32_t colour, const LazyPicture& mask,
                                  unsigned frame, const GP::Rect* source) override;
  void dyeUsingStretchedAlphaMask(const GP::Rect& rect, std::uint32_t colour, const UIA::Picture& mask,
                                  unsigned frame, const GP::Rect* source) override;
  void drawText(const std::string& text, const GP::Rect& rect, const UIA::Font& font, std::uint32_t colour,
                unsigned alignment, unsigned rotation) override;
  void setBackingScaleFactor(float scale) override;
  float getBackingScaleFactor() const override { return m_scale; }
  // Dereferences without a check, so m_pPicture has to be valid for the whole life of the canvas.
  UIA::Picture& getPicture() override { return *m_pPicture; }
  std::uint32_t* getRawData() override;

  // Logical to pixel conversions at the current scale.
  GP::Rect toPixels(const GP::Rect& r) const;
  GP::Point toPixels(const GP::Point& p) const;

private:
  void resizePicture();
  void drawLineAgg(float x0, float y0, float x1, float y1, std::uint32_t colour);
  // Takes a rectangle already in pixels, unlike the public drawText; scaling it again would
  // misplace the text at any scale other than 1.
  void drawTurnedText(const std::string& text, const GP::Rect& pixelRect, const UIA::Font& font,
                      std::uint32_t colour, unsigned alignment);

  // A raw pointer because it may name an owned or a borrowed picture; m_ownsPicture tells which,
  // and only an owned one may be resized or deleted.
  UIA::Picture* m_pPicture;
  GP::Point m_baseOrigin;
  GP::Point m_origin;
  bool m_ownsPicture;
  GP::Point m_size;
  // Unlike m_pPicture, this one always belongs to the canvas and goes away with it.
  std::unique_ptr<UIA::Picture> m_pScratch;
  // At 1 a logical unit is one pixel, which holds until setBackingScaleFactor is called.
  float m_scale = 1.0f;
};

} // namespace QZ::VWK
