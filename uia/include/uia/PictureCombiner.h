#pragma once
// Combining a source picture (or one animation frame of it) into a
// destination with a per-pixel rule: at its own size, tiled over an area, or
// stretched as a nine-patch whose corners stay fixed and whose edges and
// middle are repeated. Instantiated for the three functors below.

#include <uia/Picture.h>

#include <cstdint>
#include <type_traits>

namespace QZ::UIA {

namespace PictureCombinerFunctors {

// The source copied (plain, or blended source-over when it has alpha).
struct CopySource {};
// The source mixed in by both alphas; the destination alpha stays.
struct BlendUsingAlpha {};
// A colour painted through the source's alpha as a mask.
struct DyeUsingAlphaMask {
  explicit DyeUsingAlphaMask(std::uint32_t colour) : m_colour(colour) {}
  std::uint32_t m_colour;
};

} // namespace PictureCombinerFunctors

template <class F> class PictureCombiner {
public:
  // The stateless rules need no functor object. A member template, so that
  // instantiating the class for a rule with state leaves it out.
  template <class G = F>
    requires std::is_default_constructible_v<G>
  explicit PictureCombiner(Picture& dest);
  PictureCombiner(Picture& dest, const F& functor);
  virtual ~PictureCombiner();

  // Destination coordinates relative to the destination's origin, source
  // coordinates relative to the source's origin.
  void combine(int x, int y, int w, int h, const Picture& src, int sx, int sy);
  void combineApplySourceAnimations(int x, int y, const Picture& src, unsigned frame, const GP::Rect* srcRect);
  void combineAndRepeatSource(int x, int y, int w, int h, const Picture& src, int sx, int sy, int tileW, int tileH);
  void combineStretchedApplySourceAnimation(const GP::Rect& dest, const Picture& src, unsigned frame, GP::Rect* clip);

private:
  void combineRows(int x, int y, int w, int h, const Picture& src, int sx, int sy);

  Picture& m_dest;
  const F& m_functor;
};

extern template class PictureCombiner<PictureCombinerFunctors::CopySource>;
extern template class PictureCombiner<PictureCombinerFunctors::BlendUsingAlpha>;
extern template class PictureCombiner<PictureCombinerFunctors::DyeUsingAlphaMask>;

} // namespace QZ::UIA
