// Picture drawing beside pixman on the same pixels: alpha blending of a
// 627 x 335 picture, full-window fills and nine-patch drawing, through each
// pixel kernel the dispatch may take on this processor (QZ_PIXEL_KERNEL, for
// this program only, picks some: avx512, avx2, baseline).

#include "BenchRatio.h"

#include <uia/PictureCombiner.h>

#include "src/Picture/PixelOps_UIA.h"

#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using QZ::UIA::Picture;
using QZ::UIA::PictureSCALAR::FillKernel;
namespace Fn = QZ::UIA::PictureCombinerFunctors;

constexpr int kW = 627, kH = 335;

// Un-premultiplied source: soft shapes with every alpha value, opaque and
// fully transparent areas, as skin pictures have.
void makeSource(Picture& p, int w, int h) {
  p.setSize(w, h, true);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A ramp across plus three steps per row, wrapped at 256: for w = 627, the pixel at x = 313,
      // y = 10 gets 127 + 30 = 157. The division needs w to be at least 2.
      std::uint32_t a = (x * 255 / (w - 1) + y * 3) % 256;
      // For w = 627 an eighth is 78 columns: 0 to 77 become opaque, and 550 to 626 fully
      // transparent. The colour bits stay set even where alpha is 0.
      if (x < w / 8) a = 255;
      if (x > w - w / 8) a = 0;
      p.getRow(y)[x] = a << 24 | ((x * 7) & 255) << 16 | ((y * 5) & 255) << 8 | ((x ^ y) & 255);
    }
  p.setAlphaChannel(true);
}

void makeBackground(Picture& p, int w, int h) {
  p.setSize(w, h, true);
  // The fixed seed gives the same background in every run and on both sides of a comparison.
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.getRow(y)[x] = 0xFF000000u | (rng() & 0x00FFFFFFu);
}

// The same pixels premultiplied, as pixman's a8r8g8b8 expects them.
std::vector<std::uint32_t> premultiplied(const Picture& p) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(p.getWidth()) * p.getHeight());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Reads the picture as one run of width times height pixels, so its rows must lie without
    // gaps.
    const std::uint32_t s = p.getData()[i], a = s >> 24;
    // Rounds to the nearest value: 200 at alpha 128 gives 25727 / 255 = 100. Alpha 255 leaves a
    // colour as it is, and alpha 0 makes it 0.
    auto m = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    out[i] = a << 24 | m((s >> 16) & 255) << 16 | m((s >> 8) & 255) << 8 | m(s & 255);
  }
  return out;
}

// The stride comes in pixels and pixman wants bytes, hence the factor of 4. The image only refers
// to the pixels, so their owner must outlive it.
pixman_image_t* wrap(std::uint32_t* px, int w, int h, int stridePixels) {
  return pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, px, stridePixels * 4);
}

// One picture put onto another with a combine function.
template <class Combine> void PutPictureUia(benchmark::State& state) {
  Picture src, dst;
  makeSource(src, kW, kH);
  makeBackground(dst, kW, kH);
  for (auto _ : state) {
    // The destination is not reset, so each pass after the first draws onto the result of the one
    // before; AlphaBlendPixman does the same.
    dst.putPicture<Combine>(0, 0, src);
    benchmark::DoNotOptimize(dst.getData());
  }
}

// Starts from the same source and background as PutPictureUia. The conversion to premultiplied
// pixels, which the OVER operator needs, is done once before the timed loop. It is the reference
// for both the AlphaBlend and the SourceOver rows.
void AlphaBlendPixman(benchmark::State& state) {
  Picture src, dst;
  makeSource(src, kW, kH);
  makeBackground(dst, kW, kH);
  auto pre = premultiplied(src);
  pixman_image_t* s = wrap(pre.data(), kW, kH, kW);
  pixman_image_t* d = wrap(dst.getData(), kW, kH, kW);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::DoNotOptimize(dst.getData());
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
}

// The whole picture, or an area inside it (its rows apart in memory).
struct FillArea {
  int x, y, w, h;
};
// The inset covers columns 13 to 612 and rows 7 to 326, so it stays inside the picture on all
// sides.
constexpr FillArea kWhole{0, 0, kW, kH}, kInset{13, 7, 600, 320};

void fillUia(benchmark::State& state, std::uint32_t colour, bool opaqueBackground, FillArea area) {
  Picture dst;
  makeBackground(dst, kW, kH);
  // Alpha runs from 0 to 250, so no pixel is opaque. A row of 627 pixels is not a multiple of 251,
  // so the pattern shifts by 125 from one row to the next.
  if (!opaqueBackground)
    for (int i = 0; i < kW * kH; ++i) dst.getData()[i] = (dst.getData()[i] & 0x00FFFFFFu) | (i % 251) << 24;
  // Over translucent pixels each fill changes the alpha: start every run
  // from the same pixels.
  const std::vector<std::uint32_t> start(dst.getData(), dst.getData() + kW * kH);
  for (auto _ : state) {
    // The copy back is kept out of the measured time. An opaque background needs none, because a
    // fill leaves its alpha at 255.
    if (!opaqueBackground) {
      state.PauseTiming();
      std::copy(start.begin(), start.end(), dst.getData());
      state.ResumeTiming();
    }
    dst.fillArea(area.x, area.y, area.w, area.h, colour);
    benchmark::DoNotOptimize(dst.getData());
  }
}

void fillPixman(benchmark::State& state, std::uint32_t colour, bool opaqueBackground, FillArea area) {
  Picture dst;
  makeBackground(dst, kW, kH);
  if (!opaqueBackground)
    for (int i = 0; i < kW * kH; ++i) dst.getData()[i] = (dst.getData()[i] & 0x00FFFFFFu) | (i % 251) << 24;
  pixman_image_t* d = wrap(dst.getData(), kW, kH, kW);
  const std::uint32_t a = colour >> 24;
  // pixman takes premultiplied channels of 16 bits, and multiplying by 257 stretches 8 bits to 16,
  // with 255 becoming 65535. For 0x80336699, red 51 at alpha 128 becomes 26, then 6682.
  auto c16 = [a](std::uint32_t c) { return static_cast<std::uint16_t>(((c * a + 127) / 255) * 257); };
  const pixman_color_t pc{c16((colour >> 16) & 255), c16((colour >> 8) & 255), c16(colour & 255),
                          static_cast<std::uint16_t>(a * 257)};
  // A pixman box holds two corners, the second one exclusive, not a size: the inset becomes 13, 7,
  // 613, 327.
  const pixman_box32_t box{area.x, area.y, area.x + area.w, area.y + area.h};
  // An opaque fill can replace the pixels without reading them; OVER would give the same result
  // with more work.
  const pixman_op_t op = a == 255 ? PIXMAN_OP_SRC : PIXMAN_OP_OVER;
  const std::vector<std::uint32_t> start(dst.getData(), dst.getData() + kW * kH);
  for (auto _ : state) {
    if (!opaqueBackground) {
      state.PauseTiming();
      std::copy(start.begin(), start.end(), dst.getData());
      state.ResumeTiming();
    }
    pixman_image_fill_boxes(op, d, &pc, 1, &box);
    benchmark::DoNotOptimize(dst.getData());
  }
  pixman_image_unref(d);
}

// Fixed borders of 10 on each side of a 30 x 30 picture leave a 10 x 10 middle. NinePatchPixman
// has these numbers written into its part table, so change both together.
void makeNinePatch(Picture& p) {
  makeSource(p, 30, 30);
  p.setVertResizable(true);
  p.setHorzResizable(true);
  p.setFixedTop(10);
  p.setFixedBottom(10);
  p.setFixedLeft(10);
  p.setFixedRight(10);
  p.initEmptyAreaFlags();
}

void NinePatchUia(benchmark::State& state) {
  Picture src, dst;
  makeNinePatch(src);
  makeBackground(dst, kW, kH);
  const QZ::GP::Rect dest{0, 0, kW, kH};
  for (auto _ : state) {
    dst.putStretched<Fn::CopySource>(dest, src);
    benchmark::DoNotOptimize(dst.getData());
  }
}

// The same nine parts with pixman: corners composited once, edges and the
// middle through repeating sub-images.
void NinePatchPixman(benchmark::State& state) {
  Picture src, dst;
  makeNinePatch(src);
  makeBackground(dst, kW, kH);
  auto pre = premultiplied(src);
  pixman_image_t* d = wrap(dst.getData(), kW, kH, kW);
  struct Part {
    int sx, sy, sw, sh, dx, dy, dw, dh;
  };
  // The stretched middle is 607 x 315 pixels; the corners keep their 10 x 10.
  const int b = 10, mw = kW - 2 * b, mh = kH - 2 * b;
  const Part parts[9] = {
      {0, 0, b, b, 0, 0, b, b},           {b, 0, b, b, b, 0, mw, b},           {2 * b, 0, b, b, kW - b, 0, b, b},
      {0, b, b, b, 0, b, b, mh},          {b, b, b, b, b, b, mw, mh},          {2 * b, b, b, b, kW - b, b, b, mh},
      {0, 2 * b, b, b, 0, kH - b, b, b},  {b, 2 * b, b, b, b, kH - b, mw, b},  {2 * b, 2 * b, b, b, kW - b, kH - b, b, b},
  };
  pixman_image_t* images[9];
  for (int i = 0; i < 9; ++i) {
    // Each part is a window into the shared premultiplied pixels, keeping the full row stride of
    // 30. The bottom right part, at 20, 20, starts at pixel 620. Hence pre must stay alive until
    // the images are released.
    images[i] = wrap(pre.data() + parts[i].sy * 30 + parts[i].sx, parts[i].sw, parts[i].sh, 30);
    // Tiles a part over a larger target: 607 columns take 60 whole tiles of 10 and 7 columns more.
    // Corners are drawn at their own size, so it changes nothing for them.
    pixman_image_set_repeat(images[i], PIXMAN_REPEAT_NORMAL);
  }
  for (auto _ : state) {
    for (int i = 0; i < 9; ++i)
      pixman_image_composite32(PIXMAN_OP_OVER, images[i], nullptr, d, 0, 0, 0, 0, parts[i].dx, parts[i].dy,
                               parts[i].dw, parts[i].dh);
    benchmark::DoNotOptimize(dst.getData());
  }
  for (auto* im : images) pixman_image_unref(im);
  pixman_image_unref(d);
}

// The kernels the dispatch may take on this processor, widest first, or
// those QZ_PIXEL_KERNEL names (a comma-separated list of avx512, avx2 and
// baseline). Every row runs once per kernel, the dispatch capped at it.
struct Kernel {
  const char* name;
  FillKernel cap;
};

std::vector<Kernel> kernelsToRun() {
  const Kernel all[] = {{"avx512", FillKernel::AVX512}, {"avx2", FillKernel::AVX2}, {"baseline", FillKernel::Portable}};
  const char* chosen = std::getenv("QZ_PIXEL_KERNEL");
  std::vector<Kernel> out;
  for (const Kernel& k : all) {
    // Comes before the look at the variable, so naming a kernel this processor lacks does not
    // bring it in.
    if (!QZ::UIA::PictureSCALAR::fillKernelAvailable(k.cap)) continue;
    if (chosen && *chosen) {
      // Commas around both the list and the name make only whole names match. Blanks are not
      // trimmed: "avx2, baseline" picks avx2 alone. An empty variable counts as unset, and a list
      // without a known name leaves nothing to run.
      const std::string list = std::string(",") + chosen + ",";
      if (list.find(std::string(",") + k.name + ",") == std::string::npos) continue;
    }
    out.push_back(k);
  }
  return out;
}

using BenchFn = std::function<void(benchmark::State&)>;

struct Row {
  const char* name;
  BenchFn uia, pixman;
};

std::vector<Row> rows() {
  auto fill = [](auto fn, std::uint32_t colour, bool opaqueBackground, FillArea area) -> BenchFn {
    // Captured by value, because the function runs long after rows() has returned.
    return [=](benchmark::State& s) { fn(s, colour, opaqueBackground, area); };
  };
  return {
      {"AlphaBlend627x335", PutPictureUia<Fn::BlendUsingAlpha>, AlphaBlendPixman},
      {"SourceOver627x335", PutPictureUia<Fn::CopySource>, AlphaBlendPixman},
      {"FillOpaque", fill(fillUia, 0xFF336699u, true, kWhole), fill(fillPixman, 0xFF336699u, true, kWhole)},
      {"FillOpaqueInset600x320", fill(fillUia, 0xFF336699u, true, kInset), fill(fillPixman, 0xFF336699u, true, kInset)},
      {"FillTranslucentOverOpaque", fill(fillUia, 0x80336699u, true, kWhole), fill(fillPixman, 0x80336699u, true, kWhole)},
      {"FillTranslucentOverMixed", fill(fillUia, 0x80336699u, false, kWhole), fill(fillPixman, 0x80336699u, false, kWhole)},
      {"FillTranslucentOverMixedInset600x320", fill(fillUia, 0x80336699u, false, kInset),
       fill(fillPixman, 0x80336699u, false, kInset)},
      {"NinePatch30to627x335", NinePatchUia, NinePatchPixman},
  };
}

} // namespace

int main(int argc, char** argv) {
  // "<kernel>/<row>/uia" beside "<kernel>/<row>/pixman": the ratio table
  // comes per kernel.
  for (const Kernel& k : kernelsToRun())
    for (const Row& r : rows()) {
      const std::string prefix = std::string(k.name) + "/" + r.name;
      // Copies for the lambda: the benchmarks run only in runWithRatios, when the kernel and row
      // lists are gone.
      const FillKernel cap = k.cap;
      const BenchFn uia = r.uia;
      benchmark::RegisterBenchmark((prefix + "/uia").c_str(), [cap, uia](benchmark::State& s) {
        // The cap is set inside the benchmark and not at registration, since all registrations are
        // over before the first run. The former cap is put back so that it does not carry over
        // into the next benchmark.
        const FillKernel before = QZ::UIA::PictureSCALAR::capKernels(cap);
        uia(s);
        QZ::UIA::PictureSCALAR::capKernels(before);
      });
      // pixman is not affected by the cap. It is registered again under each kernel's prefix so
      // that every uia row finds its partner in the ratio table.
      benchmark::RegisterBenchmark((prefix + "/pixman").c_str(), r.pixman);
    }
  return qzbench::runWithRatios(argc, argv);
}
