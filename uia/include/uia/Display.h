#pragma once
// The display list, which the platform fills at start and after every
// display change. Screen coordinates have their origin at the top-left corner
// of the first screen, y downward.

#include <gp/Geometry.h>

#include <vector>

namespace QZ::UIA {

struct Display {
  GP::Rect frame;
  GP::Rect visibleFrame;
  bool highResolution = false;
  bool valid = false;

  // Sorts by left edge, or by top edge when the displays are stacked.
  struct tSorter {
    bool operator()(const Display& a, const Display& b) const;
  };
};

class DisplayManager {
public:
  // Platform: build the list (and watch for changes); answer whether it holds
  // a display. deInit releases it.
  static bool init();
  static void deInit();
  static void onDisplayChange();

  // Sets s_bVerticalDisplays when some display's horizontal range contains
  // the horizontal midpoint of the display before it.
  static void detectVerticalLayout();

  static std::vector<Display> s_collDisplays;
  static GP::Rect s_rectDisplayBounds; // the union of the frames
  static bool s_bVerticalDisplays;
};

} // namespace QZ::UIA
