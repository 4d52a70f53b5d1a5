#pragma once
// CoreGraphics stand-in: the mouse motion gathered since the last ask.

#include <cstdint>

namespace coregraphics {

// The motion of the mouse since the previous call (or since start), in
// whole points; the window-server driver adds what it sees.
void CGGetLastMouseDelta(std::int32_t* deltaX, std::int32_t* deltaY);

namespace DETAIL {
void CGAddMouseDelta(double dx, double dy);
}

} // namespace coregraphics
