#pragma once
// Points and rectangles in integer pixel coordinates. A rectangle covers
// left <= x < right, top <= y < bottom; it is empty when left >= right or
// top >= bottom.

#include <algorithm>
#include <cstdint>

namespace QZ::GP {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  bool isEmpty() const { return left >= right || top >= bottom; }
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }

  // True when both are non-empty and share at least one pixel.
  bool overlaps(const Rect& o) const {
    return !isEmpty() && !o.isEmpty() && left < o.right && o.left < right && top < o.bottom &&
           o.top < bottom;
  }
  // True when every pixel of o lies inside this rectangle (o non-empty).
  bool contains(const Rect& o) const {
    return !o.isEmpty() && left <= o.left && top <= o.top && right >= o.right && bottom >= o.bottom;
  }
  // The common part; may be empty (then its values are not normalised).
  Rect intersection(const Rect& o) const {
    return Rect{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                std::min(bottom, o.bottom)};
  }
  Rect movedBy(std::int32_t dx, std::int32_t dy) const {
    return Rect{left + dx, top + dy, right + dx, bottom + dy};
  }

  friend bool operator==(const Rect&, const Rect&) = default;
};

} // namespace QZ::GP
