// Pictures of the style sheets, resolved per backing scale on first use.

#include <vwk/LazyPicture.h>

#include <uia/Picture.h>

namespace QZ::VWK {

// Keeps one picture per backing scale and fills the map on demand. resolve looks for the exact
// scale, then asks the loader for it, and last scales a copy of the 1.0 picture. The pointers it
// returns are owned by the map, except that callers get null when no base picture can be had.
const LazyPicture LazyPicture::gEmptyPicture;

LazyPicture::LazyPicture() = default;
LazyPicture::~LazyPicture() = default;

// A null picture leaves the map empty, so resolve returns null at every scale.
LazyPicture::LazyPicture(tPicture picture) {
  if (picture) m_pictures.emplace(1.0f, std::move(picture));
}

LazyPicture::LazyPicture(tLoader loader) : m_loader(std::move(loader)) {}

const UIA::Picture* LazyPicture::resolve(float scale) const {
  if (auto it = m_pictures.find(scale); it != m_pictures.end()) return it->second.get();
  tPicture base;
  if (m_loader) {
    if (tPicture p = m_loader(scale)) {
      // Taken before the move below empties p; the map then keeps the picture alive.
      const UIA::Picture* raw = p.get();
      m_pictures.emplace(scale, std::move(p));
      return raw;
    }
    if (auto it = m_pictures.find(1.0f); it != m_pictures.end()) {
      base = it->second;
    } else if (scale != 1.0f) {
      // The loader already failed for 1.0 when that was the scale asked.
      base = m_loader(1.0f);
      // The base is stored too, so that a further scale needn't load it again.
      if (base) m_pictures.emplace(1.0f, base);
    }
  } else if (auto it = m_pictures.find(1.0f); it != m_pictures.end()) {
    base = it->second;
  }
  // Failures aren't stored: the next call asks the loader again.
  if (!base) return nullptr;
  if (scale == 1.0f) return base.get();
  std::shared_ptr<const UIA::Picture> scaled(base->cloneAndScale(scale, UIA::Picture::eNearest));
  if (!scaled) return nullptr;
  const UIA::Picture* raw = scaled.get();
  m_pictures.emplace(scale, std::move(scaled));
  return raw;
}

} // namespace QZ::VWK
