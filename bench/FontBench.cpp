// Text from a warm glyph cache: rendering a 40-character line and measuring it.

#include <benchmark/benchmark.h>

#include <uia/Font.h>
#include <uia/Picture.h>

#include <gp/Stream.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using QZ::UIA::Font;
using QZ::UIA::Picture;

const char* const kLine = "Your Brevik Arc has firmware 0.1.9 now.."; // 40 characters

// The file is read once, on the first call, and its bytes stay for the life of the program; each
// call builds its own font from them. A missing file leaves the bytes empty, which the benchmarks
// notice by the null render cache.
std::unique_ptr<Font> dejaVu(int size) {
  static std::vector<unsigned char> bytes = [] {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  QZ::GP::MemoryStream stream;
  stream.init(QZ::GP::IStorage::eRead, bytes.data(), bytes.size());
  Font::CreateData d;
  d.name = "DejaVuSans";
  d.pixelSize = size;
  d.engine = QZ::UIA::getSystemFontEngine().handle();
  return std::make_unique<Font>(stream, d);
}

void RenderLine(benchmark::State& state) {
  auto font = dejaVu(static_cast<int>(state.range(0)));
  if (!font->getRenderCache()) {
    state.SkipWithError("DejaVu Sans not found");
    return;
  }
  Picture p;
  p.setSize(627, 335, true);
  p.clear(0xFFFFFFFFu);
  const QZ::GP::Rect box{10, 10, 617, 100};
  const auto align = Font::eAlignment(Font::eAlignLeft | Font::eAlignTop);
  font->renderTextMultiline(p, box, kLine, 0xFF202020u, align, 0); // warms the glyph cache
  for (auto _ : state) {
    // The line is drawn over itself without clearing the picture, so the time holds text drawing
    // alone.
    font->renderTextMultiline(p, box, kLine, 0xFF202020u, align, 0);
    benchmark::DoNotOptimize(p.getData());
  }
}

void MeasureLine(benchmark::State& state) {
  auto font = dejaVu(static_cast<int>(state.range(0)));
  if (!font->getRenderCache()) {
    state.SkipWithError("DejaVu Sans not found");
    return;
  }
  // One measurement outside the loop, so that first-time glyph work is not timed.
  benchmark::DoNotOptimize(font->getStringWidth(kLine));
  for (auto _ : state) benchmark::DoNotOptimize(font->getStringWidth(kLine));
}

} // namespace

// The arguments are pixel sizes, handed to dejaVu through state.range(0).
BENCHMARK(RenderLine)->Arg(12)->Arg(24);
BENCHMARK(MeasureLine)->Arg(12)->Arg(24);

BENCHMARK_MAIN();
