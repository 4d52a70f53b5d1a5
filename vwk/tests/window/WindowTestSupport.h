#pragma once
// Shared by the window-template tests: the widget library with DejaVu Sans
// as its default font, a sheet, and a tree of a Bar, a Label and a Button
// in a VWK window.

#include <vwk/Bar.h>
#include <vwk/Button.h>
#include <vwk/Label.h>
#include <vwk/Lib.h>
#include <vwk/StyleSheet.h>
#include <vwk/StyleSheetManager.h>
#include <vwk/Window.h>

#include <uia/ResourceFacade.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace vwkwindowtest {

using VwkWindow = QZ::VWK::Window<QZ::UIA::StandaloneWindow>;

inline const std::vector<std::uint8_t>& dejaVu() {
  static const std::vector<std::uint8_t> s_bytes = [] {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return s_bytes;
}

// Root 0A141E, label 005000 (20 high, stacked), button 0000C8 at (20, 40)
// 80 x 30, red C80000 while pressed.
inline const char* const kSheet =
    "Bar.Main { background-color: rgb(10, 20, 30); }"
    "Label.L { height: 20; background-color: rgb(0, 80, 0); foreground-color: rgb(255, 255, 255); }"
    "Button.B { x: 20; y: 40; width: 80; height: 30; background-color: rgb(0, 0, 200);"
    " foreground-color: rgb(255, 255, 255); horizontal-alignment: center; }"
    "Button.B:down { background-color: rgb(200, 0, 0); }";

inline constexpr std::uint32_t kRoot = 0xFF0A141Eu, kLabel = 0xFF005000u, kButton = 0xFF0000C8u,
                               kPressed = 0xFFC80000u;

struct Tree {
  std::shared_ptr<QZ::VWK::Bar> root;
  std::shared_ptr<QZ::VWK::Label> label;
  std::shared_ptr<QZ::VWK::Button> button;
  int clicks = 0;

  Tree() {
    root = std::make_shared<QZ::VWK::Bar>();
    root->style(QZ::VWK::eAlignTopToBottom, "Main");
    label = std::make_shared<QZ::VWK::Label>();
    label->style("Brevik Arc", "L");
    root->insertChildWidget(label, "title");
    button = std::make_shared<QZ::VWK::Button>();
    button->style("Update", "B");
    root->insertChildWidget(button, "action");
    button->m_onClicked.connect([this](const QZ::VWK::ButtonImpl::tSignalData*) { ++clicks; });
  }
};

// The library for one test, with the sheet in force.
inline void startLibrary() {
  QZ::UIA::ResourceMap::get().add("TTFd", 1, dejaVu().data(), dejaVu().size());
  QZ::VWK::Lib::init();
  QZ::VWK::StyleSheetManager::get().getDefaultSheet().createDirect(kSheet);
}

inline QZ::UIA::Window::CreateData record(int w, int h) {
  QZ::UIA::Window::CreateData d;
  d.flags = QZ::UIA::Window::CreateData::eSizeValid | QZ::UIA::Window::CreateData::ePositionValid;
  d.style = QZ::UIA::Window::CreateData::eStyleFixedSize;
  d.rect = QZ::GP::Rect{40, 40, 40 + w, 40 + h};
  d.setTitle("Brevik Arc Updater");
  return d;
}

} // namespace vwkwindowtest
