#pragma once
// The picture value of the style sheets: loads a picture for a backing scale
// only when a painter first asks for it, and keeps what it resolved per scale.

#include <functional>
#include <map>
#include <memory>

namespace QZ::UIA {
class Picture;
}

namespace QZ::VWK {

class LazyPicture {
public:
  using tPicture = std::shared_ptr<const UIA::Picture>;
  using tLoader = std::function<tPicture(float scale)>;

  LazyPicture();
  // No loader; a picture given is kept under scale 1.
  explicit LazyPicture(tPicture picture);
  explicit LazyPicture(tLoader loader);
  LazyPicture(const LazyPicture&) = default;
  LazyPicture& operator=(const LazyPicture&) = default;
  ~LazyPicture();

  // The picture for the scale (owned by this value), or null.
  const UIA::Picture* resolve(float scale) const;

  bool hasLoader() const { return static_cast<bool>(m_loader); }
  bool hasPictures() const { return !m_pictures.empty(); }
  // Neither a loader nor a stored picture.
  bool isEmpty() const { return !hasLoader() && !hasPictures(); }

  // A value with no loader and no pictures.
  static const LazyPicture gEmptyPicture;

private:
  tLoader m_loader;
  // Each copy has its own map; the pictures in it are shared.
  mutable std::map<float, tPicture> m_pictures;
};

} // namespace QZ::VWK
