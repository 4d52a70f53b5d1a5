#include "coregraphics/CGRemoteOperation.h"

#include <cmath>
#include <mutex>

namespace coregraphics {

namespace {
std::mutex s_mutex;
double s_dx = 0, s_dy = 0;
} // namespace

void CGGetLastMouseDelta(std::int32_t* deltaX, std::int32_t* deltaY) {
  std::lock_guard<std::mutex> lock(s_mutex);
  // Whole points leave; the fractions stay for the next ask.
  double ix = std::trunc(s_dx), iy = std::trunc(s_dy);
  s_dx -= ix;
  s_dy -= iy;
  if (deltaX) *deltaX = static_cast<std::int32_t>(ix);
  if (deltaY) *deltaY = static_cast<std::int32_t>(iy);
}

namespace DETAIL {
void CGAddMouseDelta(double dx, double dy) {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_dx += dx;
  s_dy += dy;
}
} // namespace DETAIL

} // namespace coregraphics
