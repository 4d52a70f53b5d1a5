/*
 * Stores a rectangle as an origin and a signed size, and does most of its work through the edge
 * getters, so one with a negative width or height acts as the area it covers. Intersection and
 * union build their results from those edges. CGRectNull, marked by an infinite origin, stands for
 * no area and is returned as an ordinary value.
 */
#pragma once
// CoreGraphics stand-in: points, sizes and rectangles in double precision.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace coregraphics {

using CGFloat = double;

struct CGPoint {
  CGFloat x = 0, y = 0;
  bool operator==(const CGPoint&) const = default;
};
struct CGSize {
  CGFloat width = 0, height = 0;
  bool operator==(const CGSize&) const = default;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
  // Compares the stored fields: {10, 0, -4, 2} and {6, 0, 4, 2} differ here, while
  // CGRectEqualToRect finds them equal.
  bool operator==(const CGRect&) const = default;
};

inline constexpr CGPoint CGPointMake(CGFloat x, CGFloat y) { return {x, y}; }
inline constexpr CGSize CGSizeMake(CGFloat w, CGFloat h) { return {w, h}; }
inline constexpr CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return {{x, y}, {w, h}}; }
inline constexpr CGRect CGRectZero{};
// The empty rectangle that unions and intersections answer with nothing in them.
inline constexpr CGRect CGRectNull{{std::numeric_limits<CGFloat>::infinity(), std::numeric_limits<CGFloat>::infinity()},
                                   {0, 0}};

inline CGFloat CGRectGetMinX(const CGRect& r) { return std::min(r.origin.x, r.origin.x + r.size.width); }
inline CGFloat CGRectGetMinY(const CGRect& r) { return std::min(r.origin.y, r.origin.y + r.size.height); }
inline CGFloat CGRectGetMaxX(const CGRect& r) { return std::max(r.origin.x, r.origin.x + r.size.width); }
inline CGFloat CGRectGetMaxY(const CGRect& r) { return std::max(r.origin.y, r.origin.y + r.size.height); }
inline CGFloat CGRectGetWidth(const CGRect& r) { return std::fabs(r.size.width); }
inline CGFloat CGRectGetHeight(const CGRect& r) { return std::fabs(r.size.height); }
inline bool CGRectIsNull(const CGRect& r) { return std::isinf(r.origin.x) || std::isinf(r.origin.y); }
// A negative size does not count as empty.
inline bool CGRectIsEmpty(const CGRect& r) { return CGRectIsNull(r) || r.size.width == 0 || r.size.height == 0; }
inline CGRect CGRectStandardize(const CGRect& r) {
  return CGRectMake(CGRectGetMinX(r), CGRectGetMinY(r), CGRectGetWidth(r), CGRectGetHeight(r));
}
inline bool CGRectEqualToRect(const CGRect& a, const CGRect& b) { return CGRectStandardize(a) == CGRectStandardize(b); }
inline bool CGRectContainsPoint(const CGRect& r, CGPoint p) {
  // Half-open: the minimum edges are inside and the maximum edges outside, so adjoining rectangles
  // do not both claim a point on their shared border.
  return !CGRectIsEmpty(r) && p.x >= CGRectGetMinX(r) && p.x < CGRectGetMaxX(r) && p.y >= CGRectGetMinY(r) &&
         p.y < CGRectGetMaxY(r);
}
inline CGRect CGRectIntersection(const CGRect& a, const CGRect& b) {
  if (CGRectIsNull(a) || CGRectIsNull(b)) return CGRectNull;
  CGFloat x0 = std::max(CGRectGetMinX(a), CGRectGetMinX(b)), y0 = std::max(CGRectGetMinY(a), CGRectGetMinY(b));
  CGFloat x1 = std::min(CGRectGetMaxX(a), CGRectGetMaxX(b)), y1 = std::min(CGRectGetMaxY(a), CGRectGetMaxY(b));
  // Touching is not overlapping: spans 0 to 2 and 2 to 4 give x0 = x1 = 2, hence null.
  if (x1 <= x0 || y1 <= y0) return CGRectNull;
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}
inline bool CGRectIntersectsRect(const CGRect& a, const CGRect& b) { return !CGRectIsNull(CGRectIntersection(a, b)); }
inline CGRect CGRectUnion(const CGRect& a, const CGRect& b) {
  // An empty rectangle adds nothing, not even its position: {5, 5, 0, 0} joined with {0, 0, 2, 2}
  // stays {0, 0, 2, 2}.
  if (CGRectIsEmpty(a)) return CGRectIsEmpty(b) ? CGRectNull : CGRectStandardize(b);
  if (CGRectIsEmpty(b)) return CGRectStandardize(a);
  CGFloat x0 = std::min(CGRectGetMinX(a), CGRectGetMinX(b)), y0 = std::min(CGRectGetMinY(a), CGRectGetMinY(b));
  CGFloat x1 = std::max(CGRectGetMaxX(a), CGRectGetMaxX(b)), y1 = std::max(CGRectGetMaxY(a), CGRectGetMaxY(b));
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}
inline CGRect CGRectOffset(const CGRect& r, CGFloat dx, CGFloat dy) {
  return CGRectMake(r.origin.x + dx, r.origin.y + dy, r.size.width, r.size.height);
}
// The smallest rectangle of whole numbers that holds the rectangle.
inline CGRect CGRectIntegral(const CGRect& r) {
  // Infinite edges would make the subtraction below yield NaN.
  if (CGRectIsNull(r)) return r;
  CGFloat x0 = std::floor(CGRectGetMinX(r)), y0 = std::floor(CGRectGetMinY(r));
  // The width comes from the rounded edges: x = 0.5 with width 2 spans 0 to 3, so it becomes 3.
  return CGRectMake(x0, y0, std::ceil(CGRectGetMaxX(r)) - x0, std::ceil(CGRectGetMaxY(r)) - y0);
}

} // namespace coregraphics
