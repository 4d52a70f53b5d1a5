#pragma once
// Cursors: the registry of native cursor handles with its table of standard
// cursors, and pointer warping.

#include <gp/Geometry.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace QZ::UIA {

class CursorManager {
public:
  static constexpr int kStdCursorCount = 17;

  // Only the first call after start or deInit acts: opens the standard
  // registration at the end of the cursor list, creates the standard cursors
  // and closes the registration again. True.
  static bool init();
  // Only when initialised: releases the standard cursors and, when the
  // standard registration is the most recent one and none is open, deletes
  // the cursors listed from its start on.
  static void deInit();

  // Platform: fill and release the standard-cursor table; show a cursor (the
  // arrow for null) or the arrow.
  static void registerDefaultCursors();
  static void destroyDefaultCursors();
  static void setSystemCursor(void* cursor);
  static void resetSystemCursor();

  // Native cursor handles; each entry lets go of its cursor when it goes.
  static std::vector<std::shared_ptr<void>> s_cursors;
  static std::int64_t s_openRegistrationStart; // -1: none open
  static std::int32_t s_registrationCount;     // registrations made
  // Start position in the upper half, registration index in the lower; -1: none.
  static std::int64_t s_stdRegistration;
  static bool s_bInitialized;
  // Indexed by the standard cursor number (0 arrow ... 16 drag link).
  static std::array<void*, kStdCursorCount> s_hStdCursors;
};

class Cursor {
public:
  // Moves the pointer to a global screen point (platform).
  static void setCursorPos(const GP::Point& p);
};

} // namespace QZ::UIA
