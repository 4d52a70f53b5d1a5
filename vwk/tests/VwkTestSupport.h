#pragma once
// Shared by the widget-library tests: the library started per test with
// DejaVu Sans as the default font, a sheet given as text, widgets of a
// chosen class, a pane, and small picture helpers.

#include <vwk/Lib.h>
#include <vwk/ManagerContainer.h>
#include <vwk/Pane.h>
#include <vwk/StyleSheet.h>
#include <vwk/StyleSheetManager.h>
#include <vwk/Widget.h>

#include <uia/Picture.h>
#include <uia/ResourceFacade.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace vwktest {

inline const std::vector<std::uint8_t>& dejaVuBytes() {
  static const std::vector<std::uint8_t> s_bytes = [] {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return s_bytes;
}

// The default font (linked resource "TTFd" 1) is DejaVu Sans.
inline void registerDefaultFont() {
  const auto& b = dejaVuBytes();
  ASSERT_FALSE(b.empty()) << "fonts-dejavu-core is needed";
  QZ::UIA::ResourceMap::get().add("TTFd", 1, b.data(), b.size());
}

class TestWidget : public QZ::VWK::Widget {
public:
  explicit TestWidget(const char* cls = "Test") : m_class(cls) {}
  qz::symbol getClass() const override { return m_class; }
  void onShow(bool shown) override { shown ? ++m_shows : ++m_hides; }
  void onTimer() override {
    ++m_timers;
    if (m_onTimer) m_onTimer();
  }

  qz::symbol m_class;
  int m_shows = 0, m_hides = 0, m_timers = 0;
  std::function<void()> m_onTimer;
};

inline std::shared_ptr<TestWidget> make(const char* cls = "Test") { return std::make_shared<TestWidget>(cls); }

class TestPane : public QZ::VWK::Pane {
public:
  int m_removed = 0;
  void onWidgetRemoved(QZ::VWK::Widget& w) override {
    ++m_removed;
    Pane::onWidgetRemoved(w);
  }
};

// The library for one test.
class VwkTest : public ::testing::Test {
protected:
  void SetUp() override {
    registerDefaultFont();
    ASSERT_TRUE(QZ::VWK::Lib::init());
  }
  void TearDown() override { QZ::VWK::Lib::deInit(); }

  static QZ::VWK::StyleSheet& sheet() { return QZ::VWK::StyleSheetManager::get().getDefaultSheet(); }
  static void useSheet(const char* text) { sheet().createDirect(text); }
};

// The box around every pixel that differs from the background.
inline QZ::GP::Rect inkBox(const QZ::UIA::Picture& p, std::uint32_t background) {
  QZ::GP::Rect r{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  for (int y = 0; y < p.getHeight(); ++y)
    for (int x = 0; x < p.getWidth(); ++x)
      if (p.getPixel(x, y) != background) {
        r.left = std::min(r.left, x), r.top = std::min(r.top, y);
        r.right = std::max(r.right, x + 1), r.bottom = std::max(r.bottom, y + 1);
      }
  return r;
}

inline int countPixels(const QZ::UIA::Picture& p, std::uint32_t colour) {
  int n = 0;
  for (int y = 0; y < p.getHeight(); ++y)
    for (int x = 0; x < p.getWidth(); ++x) n += p.getPixel(x, y) == colour;
  return n;
}

// An uncompressed 32-bit TGA (top-left origin) of w x h pixels from a
// function of (x, y) giving 0xAARRGGBB.
template <class F> std::string tga32(int w, int h, F pixel) {
  std::string out(18, '\0');
  out[2] = 2;
  out[12] = static_cast<char>(w & 0xFF), out[13] = static_cast<char>(w >> 8);
  out[14] = static_cast<char>(h & 0xFF), out[15] = static_cast<char>(h >> 8);
  out[16] = 32;
  out[17] = 0x28; // 8 alpha bits, top-left origin
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t c = pixel(x, y);
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((c >> (8 * i)) & 0xFF));
    }
  return out;
}

} // namespace vwktest
