// Painting a wizard-sized widget tree (about 30 widgets: panels, nine-patch
// pictures and three texts) into a 627 x 335 canvas: the whole canvas, and
// one small invalid rectangle.

#include "StylePanel.h"

#include <benchmark/benchmark.h>

#include <vwk/Canvas.h>
#include <vwk/Lib.h>
#include <vwk/PaintContext.h>
#include <vwk/Pane.h>
#include <vwk/PanelDrawer.h>
#include <vwk/StyleSheet.h>
#include <vwk/StyleSheetManager.h>
#include <vwk/Widget.h>

#include <uia/Picture.h>
#include <uia/ResourceFacade.h>

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using QZ::GP::Point;
using QZ::GP::Rect;
using QZ::GP::Region;
using namespace QZ::VWK;

using Panel = vwktest::StylePanel;

// The selectors are the class names that Scene hands to each Panel. The pictures are the two files
// Scene writes under its temporary skin directory, and each "fixed" value equals the border given
// to tga32(): 6 for the card, 4 for the button.
const char* const kSheet =
    "Page { background-color: rgb(240, 240, 240); }\n"
    "Header { background-color: rgb(30, 60, 110); foreground-color: rgb(255, 255, 255); font-size: 18; }\n"
    "Card { image: url(\"card.tga\"); fixed: 6; }\n"
    "Step { background-color: rgb(200, 210, 220); background-border-color: rgb(120, 130, 140); }\n"
    "Step:over { background-color: rgb(220, 230, 240); }\n"
    "Text { foreground-color: rgb(20, 20, 20); }\n"
    "Button { image: url(\"button.tga\"); fixed: 4; foreground-color: rgb(0, 0, 0); horizontal-alignment: center; }\n";

// Builds an uncompressed 32-bit TGA in memory: an 18-byte header, then the rows from the top down.
// Width and height fill only the low byte of their header fields, so both must stay below 256. A
// 24 x 24 picture takes 18 + 24 * 24 * 4 = 2322 bytes.
std::string tga32(int w, int h, std::uint32_t edge, std::uint32_t inside, int border) {
  std::string out(18, '\0');
  out[2] = 2;
  out[12] = static_cast<char>(w), out[14] = static_cast<char>(h);
  out[16] = 32;
  // Eight alpha bits plus the top-left origin flag; without the flag a reader would take the first
  // row as the bottom one.
  out[17] = 0x28;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // With w = 24 and border = 6, columns 0 to 5 and 18 to 23 are edge, which leaves a 12 x 12
      // middle.
      const bool e = x < border || y < border || x >= w - border || y >= h - border;
      const std::uint32_t c = e ? edge : inside;
      // Low byte first, so 0xFFB0B8C0 is stored as C0 B8 B0 FF, the blue, green, red, alpha order
      // of TGA.
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((c >> (8 * i)) & 0xFF));
    }
  return out;
}

struct Scene {
  fs::path skin;
  Pane pane;
  std::shared_ptr<Panel> root;
  BackgroundDrawingCanvas canvas;
  std::vector<Widget*> order; // painting order, parents first

  explicit Scene(float scale) {
    // Read once per process and static, so the bytes outlive each Scene that registers them.
    static const std::vector<unsigned char> font = [] {
      std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
      return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    QZ::UIA::ResourceMap::get().add("TTFd", 1, font.data(), font.size());
    skin = fs::temp_directory_path() / fs::unique_path("vwk-bench-%%%%-%%%%");
    fs::create_directories(skin / "pictures");
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the library starts.
    std::ofstream((skin / "pictures" / "card.tga").string(), std::ios::binary)
        << tga32(24, 24, 0xFFB0B8C0u, 0xFFFFFFFFu, 6);
    std::ofstream((skin / "pictures" / "button.tga").string(), std::ios::binary)
        << tga32(16, 16, 0xFF404850u, 0xFFE0E4E8u, 4);
    ::setenv("QZ_SKIN_DIR", skin.c_str(), 1);
    Lib::setSearchSkinDirectory(true);
    Lib::init();
    StyleSheetManager::get().getDefaultSheet().createDirect(kSheet);

    root = std::make_shared<Panel>("Page");
    pane.setRoot(root, "page");
    place(*root, Rect{0, 0, 627, 335});
    // Rectangles are in canvas coordinates, not relative to the parent. The returned reference
    // stays valid because the tree shares ownership of the widget once it is inserted.
    auto add = [&](Widget& parent, const char* cls, const Rect& r, std::string text = {}) -> Widget& {
      auto w = std::make_shared<Panel>(cls, std::move(text));
      parent.insertChildWidget(w, cls);
      place(*w, r);
      return *w;
    };
    Widget& header = add(*root, "Header", Rect{0, 0, 627, 48}, "Update the firmware of your Brevik Arc");
    // The six steps start at x = 380 and the last ends at 610; PaintFull relies on the columns
    // left of 370 holding only the header's background and text.
    for (int i = 0; i < 6; ++i) add(header, "Step", Rect{380 + i * 40, 12, 380 + i * 40 + 30, 36});
    Widget& card = add(*root, "Card", Rect{16, 60, 611, 280});
    add(card, "Text", Rect{32, 76, 595, 100}, "Connect the controller with its USB cable and press Next.");
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 4; ++col)
        add(card, "Step", Rect{40 + col * 140, 112 + row * 40, 40 + col * 140 + 120, 112 + row * 40 + 30});
    Widget& bar = add(*root, "Step", Rect{0, 288, 627, 335});
    add(bar, "Button", Rect{420, 296, 510, 326});
    add(bar, "Button", Rect{520, 296, 610, 326}, "Next");
    // Must follow the last add(), since a widget missing from the list would get neither its style
    // pass nor any painting.
    collect(*root);
    for (Widget* w : order) w->onStyleSheetChanged();
    canvas.setBackingScaleFactor(scale);
    pane.setBackingScaleFactor(scale);
    canvas.onSize(Point{627, 335});
  }
  // Undoes the constructor in reverse: both owners of the tree let go before the library stops,
  // and the skin directory is deleted last. The raw pointers in the painting list dangle from here
  // on.
  ~Scene() {
    pane.setRoot(nullptr, "");
    root.reset();
    Lib::deInit();
    Lib::setSearchSkinDirectory(false);
    ::unsetenv("QZ_SKIN_DIR");
    fs::remove_all(skin);
  }
  static void place(Widget& w, const Rect& r) {
    w.setAbsolutePos(Point{r.left, r.top});
    w.setSize(Point{r.width(), r.height()});
    w.setClipRect(r);
  }
  // Records a widget before its children, so that children are painted over their parent's
  // background.
  void collect(Widget& w) {
    order.push_back(&w);
    for (auto& c : w.getChildren()) collect(*c);
  }
  // The pane's paint pass: the invalid area cleared, then every widget that
  // meets it painted through a context clipped to it.
  void paint(const Region& region) {
    for (Region::const_intersector it(&region, region.getExtents(), Point{}); !it.isDone(); ++it)
      canvas.setAreaColor(*it, 0);
    for (Widget* w : order) {
      // For the rectangle of PaintSmallRect only three of the 29 widgets pass: the page, the
      // bottom bar and the Next button.
      if (region.testRect(w->getClipRect()) == Region::eOutside) continue;
      canvas.setOrigin(w->getAbsolutePos());
      PaintContext ctx(canvas, region, w->getClipRect());
      w->onPaint(ctx);
    }
    // Otherwise the next paint would begin its clearing with the last widget's origin still set.
    canvas.resetOrigin();
  }
};

// The argument is the backing scale: 1, or 2 for a high-resolution display.
void PaintFull(benchmark::State& state) {
  // Built before the timed loop, so writing the skin, starting the library and placing the widgets
  // are not measured.
  Scene scene(static_cast<float>(state.range(0)));
  Region all(Rect{0, 0, 627, 335});
  state.counters["widgets"] = static_cast<double>(scene.order.size());
  for (auto _ : state) {
    scene.paint(all);
    benchmark::ClobberMemory();
  }
  // What the paint covered: opaque pixels, and the ink of the header's text.
  const QZ::UIA::Picture& pic = scene.canvas.getPicture();
  int opaque = 0, text = 0;
  for (int y = 0; y < pic.getHeight(); ++y)
    for (int x = 0; x < pic.getWidth(); ++x) {
      opaque += (pic.getPixel(x, y) >> 24) == 0xFF;
      // 0xFF1E3C6E is the header's background, rgb(30, 60, 110), so each differing pixel counts as
      // text, blended glyph edges included. The limits scale with the canvas: at scale 2 the area
      // is 740 x 96 pixels.
      text += y < 48 * scene.canvas.getBackingScaleFactor() && x < 370 * scene.canvas.getBackingScaleFactor() &&
              pic.getPixel(x, y) != 0xFF1E3C6Eu;
    }
  state.counters["opaque_px"] = opaque;
  state.counters["header_text_px"] = text;
}
BENCHMARK(PaintFull)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void PaintSmallRect(benchmark::State& state) {
  Scene scene(static_cast<float>(state.range(0)));
  Region small(Rect{530, 300, 560, 320}); // part of the Next button and its text
  for (auto _ : state) {
    scene.paint(small);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(PaintSmallRect)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
