#pragma once
// How a picture is used: whether its alpha channel matters, its animation
// frames laid out in a strip, and the resizable nine-patch borders.

#include <cstdint>

namespace QZ::GP {
class Stream;
}

namespace QZ::UIA {

class PictureProperties {
public:
  // Frames stacked vertically or side by side.
  enum eOrientation : unsigned { eVertical = 1, eHorizontal = 2 };
  // Bits of the flags field.
  enum eResizable : unsigned { eVertResizable = 0x1, eHorzResizable = 0x2 };

  // Bytes of the stream record.
  static constexpr unsigned kStreamSize = 33;

  PictureProperties() = default;
  PictureProperties(const PictureProperties&) = default;
  PictureProperties& operator=(const PictureProperties&) = default;
  virtual ~PictureProperties();

  virtual void setAlphaChannel(bool alpha);
  virtual void setHorizontalAnimation(bool horizontal);
  virtual void setAnimationOrientation(eOrientation orientation);
  virtual void setNumAnimations(unsigned count);
  virtual void setVertResizable(bool resizable);
  virtual void setHorzResizable(bool resizable);
  virtual void setFixedTop(int value);
  virtual void setFixedBottom(int value);
  virtual void setFixedLeft(int value);
  virtual void setFixedRight(int value);
  // The 33-byte record in the stream's byte order.
  virtual bool read(GP::Stream& stream);
  virtual bool write(GP::Stream& stream);
  // Called after every change; does nothing here.
  virtual void propertiesChanged();

  bool hasAlphaChannel() const { return m_alphaChannel; }
  eOrientation getAnimationOrientation() const { return static_cast<eOrientation>(m_orientation); }
  bool isHorizontalAnimation() const { return m_orientation == eHorizontal; }
  unsigned getNumAnimations() const { return m_numAnimations; }
  // numAnimations with 0 counted as 1.
  unsigned getNumFrames() const { return m_numAnimations == 0 ? 1 : m_numAnimations; }
  unsigned getFlags() const { return m_flags; }
  bool isVertResizable() const { return (m_flags & eVertResizable) != 0; }
  bool isHorzResizable() const { return (m_flags & eHorzResizable) != 0; }
  bool isResizable() const { return m_flags != 0; }
  int getFixedTop() const { return m_fixedTop; }
  int getFixedBottom() const { return m_fixedBottom; }
  int getFixedLeft() const { return m_fixedLeft; }
  int getFixedRight() const { return m_fixedRight; }

protected:
  bool m_alphaChannel = false;
  unsigned m_orientation = eVertical;
  unsigned m_numAnimations = 0;
  unsigned m_flags = 0;
  int m_fixedTop = 0;
  int m_fixedBottom = 0;
  int m_fixedLeft = 0;
  int m_fixedRight = 0;
};

} // namespace QZ::UIA
