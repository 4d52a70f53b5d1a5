// The drivers' click count: the one place that decides what a double click
// is (the layers above read the count).

#include "appkit/NSWindowServer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using appkit::DETAIL::ClickCounter;

// One step of a case; count is what press() must return for it, given the presses before it in the
// same case.
struct Press {
  unsigned button;
  double seconds;
  int x, y;
  appkit::NSInteger count; // expected
};

TEST(ClickCounter, CountsPressesOfOneButtonCloseInTimeAndPlace) {
  // Taken from the counter itself, so the edge cases below move along when the limits change.
  const double t = ClickCounter::kInterval, d = ClickCounter::kSlop;
  struct Case {
    const char* name;
    std::vector<Press> presses;
  };
  // Offsets are whole pixels: int(d) is the largest step within the slop, int(d) + 1 the smallest
  // beyond it. In the button case the last press is only 0.2 s after the first with the same
  // button, yet counts 1, because the press of button 3 between them broke the run.
  const std::vector<Case> cases = {
      {"double and triple click", {{1, 10, 5, 5, 1}, {1, 10.2, 5, 5, 2}, {1, 10.4, 6, 4, 3}}},
      {"at the interval's end still counts", {{1, 10, 5, 5, 1}, {1, 10 + t, 5, 5, 2}}},
      {"too late starts again", {{1, 10, 5, 5, 1}, {1, 10 + t + 0.01, 5, 5, 1}}},
      {"too far starts again", {{1, 10, 5, 5, 1}, {1, 10.1, 5 + int(d) + 1, 5, 1}}},
      {"within the slop counts", {{1, 10, 5, 5, 1}, {1, 10.1, 5 + int(d), 5 - int(d), 2}}},
      {"another button starts again", {{1, 10, 5, 5, 1}, {3, 10.1, 5, 5, 1}, {1, 10.2, 5, 5, 1}}},
      {"a clock that went back starts again", {{1, 10, 5, 5, 1}, {1, 9.9, 5, 5, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new counter for each case, so no run carries over.
    ClickCounter counter;
    for (const Press& p : c.presses) EXPECT_EQ(counter.press(p.button, p.seconds, p.x, p.y), p.count);
  }
}

} // namespace
