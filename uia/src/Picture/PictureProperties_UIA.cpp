// Picture properties and their stream record.

#include <uia/PictureProperties.h>

#include <gp/Stream.h>

namespace QZ::UIA {

// Holds the values that describe a picture (alpha, animation layout, resize flags, fixed borders)
// and moves them to and from a stream. Each setter stores one value and then calls
// propertiesChanged(), whose body here is empty. write() and read() must keep the same fields in
// the same order and widths, since the record carries no field names.
PictureProperties::~PictureProperties() = default;

void PictureProperties::setAlphaChannel(bool alpha) {
  m_alphaChannel = alpha;
  propertiesChanged();
}

void PictureProperties::setHorizontalAnimation(bool horizontal) {
  m_orientation = horizontal ? eHorizontal : eVertical;
  propertiesChanged();
}

void PictureProperties::setAnimationOrientation(eOrientation orientation) {
  m_orientation = orientation;
  propertiesChanged();
}

void PictureProperties::setNumAnimations(unsigned count) {
  m_numAnimations = count;
  propertiesChanged();
}

void PictureProperties::setVertResizable(bool resizable) {
  // Touches this one bit only, so the horizontal flag and the other bits of m_flags survive.
  m_flags = resizable ? (m_flags | eVertResizable) : (m_flags & ~unsigned(eVertResizable));
  propertiesChanged();
}

void PictureProperties::setHorzResizable(bool resizable) {
  m_flags = resizable ? (m_flags | eHorzResizable) : (m_flags & ~unsigned(eHorzResizable));
  propertiesChanged();
}

void PictureProperties::setFixedTop(int value) {
  m_fixedTop = value;
  propertiesChanged();
}

void PictureProperties::setFixedBottom(int value) {
  m_fixedBottom = value;
  propertiesChanged();
}

void PictureProperties::setFixedLeft(int value) {
  m_fixedLeft = value;
  propertiesChanged();
}

void PictureProperties::setFixedRight(int value) {
  m_fixedRight = value;
  propertiesChanged();
}

void PictureProperties::propertiesChanged() {}

bool PictureProperties::read(GP::Stream& stream) {
  GP::IStorage* storage = stream.getStorage();
  // Without a storage there is no state to ask after the reads, so a short record could not be
  // told from a full one.
  if (!storage) return false;
  (void)stream.readU32(); // version, not checked
  const bool alpha = stream.readBoolean();
  const unsigned orientation = stream.readU32();
  const unsigned numAnimations = stream.readU32();
  const unsigned flags = stream.readU32();
  // Declarators are initialised left to right, which fixes the stream order as top, bottom, left,
  // right.
  const int top = stream.readS32(), bottom = stream.readS32(), left = stream.readS32(), right = stream.readS32();
  // A short record is an error and changes nothing.
  if (storage->getState() == GP::IStorage::eError || storage->getState() == GP::IStorage::eClosed) return false;
  // The fields are assigned directly, not through the setters, so one record causes one
  // propertiesChanged() call, made when all values are in place.
  m_alphaChannel = alpha;
  m_orientation = orientation;
  m_numAnimations = numAnimations;
  m_flags = flags;
  m_fixedTop = top;
  m_fixedBottom = bottom;
  m_fixedLeft = left;
  m_fixedRight = right;
  propertiesChanged();
  return true;
}

bool PictureProperties::write(GP::Stream& stream) {
  bool ok = stream.writeU32(1);
  // The write stands before "&& ok", so it still runs after an earlier failure, and one failure
  // makes the result false.
  ok = stream.writeBoolean(m_alphaChannel) && ok;
  ok = stream.writeU32(m_orientation) && ok;
  ok = stream.writeU32(m_numAnimations) && ok;
  ok = stream.writeU32(m_flags) && ok;
  ok = stream.writeS32(m_fixedTop) && ok;
  ok = stream.writeS32(m_fixedBottom) && ok;
  ok = stream.writeS32(m_fixedLeft) && ok;
  ok = stream.writeS32(m_fixedRight) && ok;
  return ok;
}
} // namespace QZ::UIA
