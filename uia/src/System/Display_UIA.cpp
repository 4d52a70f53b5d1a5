/*
 * Holds the shared display list and bounds, and works out whether the displays are stacked, which
 * makes the sorter compare top edges instead of left ones.
 */
#include <uia/Display.h>

#include <cstdint>

namespace QZ::UIA {

std::vector<Display> DisplayManager::s_collDisplays;
GP::Rect DisplayManager::s_rectDisplayBounds;
bool DisplayManager::s_bVerticalDisplays = false;

bool Display::tSorter::operator()(const Display& a, const Display& b) const {
  return DisplayManager::s_bVerticalDisplays ? a.frame.top < b.frame.top : a.frame.left < b.frame.left;
}

void DisplayManager::detectVerticalLayout() {
  s_bVerticalDisplays = false;
  bool havePrevious = false; // the first display has no midpoint to contain
  std::int32_t mid = 0;
  for (const Display& d : s_collDisplays) {
    const std::int32_t left = d.frame.left, right = d.frame.right;
    // One unsigned compare tests left <= mid <= right, since a negative difference wraps to a huge
    // value. After a display at 0..1920 mid is 960: a next one at 0..1920 is stacked, one at
    // 1920..3840 is not.
    if (havePrevious && static_cast<std::uint32_t>(mid - left) <= static_cast<std::uint32_t>(right - left)) {
      s_bVerticalDisplays = true;
      return;
    }
    mid = left + ((right - left) >> 1);
    havePrevious = true;
  }
}

} // namespace QZ::UIA
