// Scaled copies of pictures: nearest neighbour through boost.gil, and a
// smooth separable Lanczos resampler on premultiplied pixels.

#include <uia/Picture.h>

#include <boost/gil/extension/numeric/resample.hpp>
#include <boost/gil/extension/numeric/sampler.hpp>
#include <boost/gil/image_view_factory.hpp>
#include <boost/gil/typedefs.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace QZ::UIA {

namespace {

namespace gil = boost::gil;

gil::bgra8c_view_t viewOf(const Picture& p) {
  return gil::interleaved_view(p.getWidth(), p.getHeight(), reinterpret_cast<const gil::bgra8_pixel_t*>(p.getData()),
                               static_cast<std::ptrdiff_t>(p.getWidth()) * 4);
}

gil::bgra8_view_t viewOf(Picture& p) {
  return gil::interleaved_view(p.getWidth(), p.getHeight(), reinterpret_cast<gil::bgra8_pixel_t*>(p.getData()),
                               static_cast<std::ptrdiff_t>(p.getWidth()) * 4);
}

// Nearest-neighbour resampling of the whole source onto the whole destination.
void resize_via_gil_nearest(const Picture& src, Picture& dst) {
  auto sv = viewOf(src);
  auto dv = viewOf(dst);
  if (src.getWidth() > 1 && src.getHeight() > 1) {
    gil::resample_subimage(sv, dv, 0.0, 0.0, double(src.getWidth()), double(src.getHeight()), 0.0,
                           gil::nearest_neighbor_sampler());
    return;
  }
  // resample_subimage spreads a one-pixel source dimension over two source
  // pixels and leaves half the destination unsampled; map that axis onto its
  // only pixel instead, the other one corner to corner as resample_subimage does.
  auto axis = [](int s, int d, double& scale, double& offset) {
    if (s <= 1) {
      scale = 0.0;
      offset = 0.0;
    } else {
      scale = (s - 1.0) / std::max(d - 1.0, 1.0);
      offset = 0.0;
    }
  };
  double scx, ofx, scy, ofy;
  axis(src.getWidth(), dst.getWidth(), scx, ofx);
  axis(src.getHeight(), dst.getHeight(), scy, ofy);
  gil::matrix3x2<double> mat(scx, 0.0, 0.0, scy, ofx, ofy);
  gil::resample_pixels(sv, dv, mat, gil::nearest_neighbor_sampler());
}

// Lanczos window of radius 3.
double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-9) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For each destination index: the first source index and the normalised weights.
struct Contributions {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> weights;
  int maxCount = 0;
};

Contributions contributions(int srcSize, int dstSize) {
  Contributions c;
  const double scale = double(dstSize) / double(srcSize);
  const double support = scale < 1.0 ? 3.0 / scale : 3.0;
  const double filterScale = scale < 1.0 ? scale : 1.0;
  c.maxCount = static_cast<int>(std::ceil(support * 2.0)) + 1;
  c.first.resize(dstSize);
  c.count.resize(dstSize);
  c.weights.assign(static_cast<std::size_t>(dstSize) * c.maxCount, 0.0f);
  for (int i = 0; i < dstSize; ++i) {
    const double centre = (i + 0.5) / scale - 0.5;
    int lo = static_cast<int>(std::floor(centre - support)) + 1;
    int hi = static_cast<int>(std::floor(centre + support));
    lo = std::max(lo, 0);
    hi = std::min(hi, srcSize - 1);
    if (hi - lo + 1 > c.maxCount) hi = lo + c.maxCount - 1;
    if (hi < lo) hi = lo = std::clamp(static_cast<int>(std::lround(centre)), 0, srcSize - 1);
    double sum = 0.0;
    float* w = &c.weights[static_cast<std::size_t>(i) * c.maxCount];
    for (int s = lo; s <= hi; ++s) sum += lanczos3((s - centre) * filterScale);
    for (int s = lo; s <= hi; ++s)
      w[s - lo] = sum != 0.0 ? static_cast<float>(lanczos3((s - centre) * filterScale) / sum) : (s == lo ? 1.0f : 0.0f);
    c.first[i] = lo;
    c.count[i] = hi - lo + 1;
  }
  return c;
}

// Smooth scaling of the whole source onto the whole destination.
void resizeSmooth(const Picture& src, Picture& dst) {
  const int sw = src.getWidth(), sh = src.getHeight(), dw = dst.getWidth(), dh = dst.getHeight();
  // Premultiplied float pixels (B, G, R, A), so that transparent pixels lend
  // no colour to their neighbours.
  std::vector<float> pre(static_cast<std::size_t>(sw) * sh * 4);
  for (int y = 0; y < sh; ++y) {
    const std::uint32_t* row = src.getRow(y);
    float* out = &pre[static_cast<std::size_t>(y) * sw * 4];
    for (int x = 0; x < sw; ++x) {
      const std::uint32_t p = row[x];
      const float a = float(p >> 24) / 255.0f;
      out[4 * x + 0] = float(p & 255) * a;
      out[4 * x + 1] = float((p >> 8) & 255) * a;
      out[4 * x + 2] = float((p >> 16) & 255) * a;
      out[4 * x + 3] = float(p >> 24);
    }
  }
  const Contributions cx = contributions(sw, dw), cy = contributions(sh, dh);
  // Horizontal pass: sh rows of dw pixels.
  std::vector<float> mid(static_cast<std::size_t>(dw) * sh * 4);
  for (int y = 0; y < sh; ++y) {
    const float* in = &pre[static_cast<std::size_t>(y) * sw * 4];
    float* out = &mid[static_cast<std::size_t>(y) * dw * 4];
    for (int x = 0; x < dw; ++x) {
      const float* w = &cx.weights[static_cast<std::size_t>(x) * cx.maxCount];
      const float* p = in + 4 * cx.first[x];
      float acc[4] = {0, 0, 0, 0};
      for (int k = 0; k < cx.count[x]; ++k)
        for (int ch = 0; ch < 4; ++ch) acc[ch] += w[k] * p[4 * k + ch];
      std::memcpy(out + 4 * x, acc, sizeof acc);
    }
  }
  // Vertical pass into the destination, back to un-premultiplied pixels.
  std::vector<float> acc(static_cast<std::size_t>(dw) * 4);
  for (int y = 0; y < dh; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = &cy.weights[static_cast<std::size_t>(y) * cy.maxCount];
    for (int k = 0; k < cy.count[y]; ++k) {
      const float* in = &mid[static_cast<std::size_t>(cy.first[y] + k) * dw * 4];
      for (int i = 0; i < dw * 4; ++i) acc[i] += w[k] * in[i];
    }
    std::uint32_t* row = dst.getRow(y);
    for (int x = 0; x < dw; ++x) {
      const float a = std::clamp(acc[4 * x + 3], 0.0f, 255.0f);
      const long ia = std::lround(a);
      std::uint32_t p = static_cast<std::uint32_t>(ia) << 24;
      if (ia > 0) {
        for (int ch = 0; ch < 3; ++ch) {
          const float v = std::clamp(acc[4 * x + ch] * 255.0f / a, 0.0f, 255.0f);
          p |= static_cast<std::uint32_t>(std::lround(v)) << (8 * ch);
        }
      }
      row[x] = p;
    }
  }
}

} // namespace

std::unique_ptr<Picture> Picture::cloneAndScale(float factor, Sampling sampling) const {
  auto clone = std::make_unique<Picture>();
  static_cast<PictureProperties&>(*clone) = static_cast<const PictureProperties&>(*this);
  auto scaled = [factor](int v) -> long long {
    const double s = double(v) * double(factor);
    if (!std::isfinite(s)) return 0;
    return std::llround(std::clamp(s, -2147483648.0, 2147483647.0));
  };
  const long long w = std::max(0ll, scaled(m_width)), h = std::max(0ll, scaled(m_height));
  // A size that cannot be allocated gives an empty clone.
  if (!clone->setSize(static_cast<int>(std::min<long long>(w, 0x7FFFFFFF)),
                      static_cast<int>(std::min<long long>(h, 0x7FFFFFFF)), true))
    clone->setSize(0, 0, true);
  clone->m_fixedTop = static_cast<int>(scaled(m_fixedTop));
  clone->m_fixedBottom = static_cast<int>(scaled(m_fixedBottom));
  clone->m_fixedLeft = static_cast<int>(scaled(m_fixedLeft));
  clone->setFixedRight(static_cast<int>(scaled(m_fixedRight)));
  if (clone->getWidth() == 0 || clone->getHeight() == 0 || m_width == 0 || m_height == 0) return clone;
  // Every pixel is written by the scalers; start from transparent all the same.
  clone->clear(0);
  if (sampling != eSmooth)
    resize_via_gil_nearest(*this, *clone);
  else
    resizeSmooth(*this, *clone);
  return clone;
}

} // namespace QZ::UIA
