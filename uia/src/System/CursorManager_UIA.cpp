/*
 * Manages the default cursors as one registration in a shared static cursor list. init() opens the
 * registration, unless another is open, and closes it once the defaults are in; deInit() destroys
 * them and cuts the list back to where it began. A handle packs the list length at the start into
 * its upper 32 bits and the registration number into its lower 32.
 */
#include <uia/Cursor.h>

namespace QZ::UIA {

std::vector<std::shared_ptr<void>> CursorManager::s_cursors;
std::int64_t CursorManager::s_openRegistrationStart = -1;
std::int32_t CursorManager::s_registrationCount = 0;
std::int64_t CursorManager::s_stdRegistration = -1;
bool CursorManager::s_bInitialized = false;
std::array<void*, CursorManager::kStdCursorCount> CursorManager::s_hStdCursors{};

namespace {

std::int64_t registrationStart(std::int64_t handle) { return handle >> 32; }
std::int32_t registrationIndex(std::int64_t handle) { return static_cast<std::int32_t>(handle & 0xFFFFFFFF); }

} // namespace

bool CursorManager::init() {
  if (s_bInitialized) return true;
  s_bInitialized = true;
  if (s_openRegistrationStart == -1) {
    std::int64_t start = static_cast<std::int64_t>(s_cursors.size());
    std::int32_t index = s_registrationCount++;
    s_openRegistrationStart = start;
    // With 3 cursors in the list and index 0 the handle is 0x300000000.
    s_stdRegistration = (start << 32) | static_cast<std::uint32_t>(index);
  } else {
    s_stdRegistration = -1; // (-1, -1): another registration is open
  }
  registerDefaultCursors();
  if (s_stdRegistration != -1 && s_openRegistrationStart == registrationStart(s_stdRegistration) &&
      registrationIndex(s_stdRegistration) == s_registrationCount - 1)
    s_openRegistrationStart = -1;
  return true;
}

void CursorManager::deInit() {
  if (!s_bInitialized) return;
  destroyDefaultCursors();
  // Cutting the list is right only while this registration is the newest and none is open;
  // otherwise cursors added later would be dropped too.
  if (s_stdRegistration != -1 && s_openRegistrationStart == -1 &&
      registrationIndex(s_stdRegistration) == s_registrationCount - 1) {
    auto start = static_cast<std::size_t>(registrationStart(s_stdRegistration));
    if (start < s_cursors.size()) s_cursors.resize(start);
    --s_registrationCount;
  }
  s_stdRegistration = -1;
  s_bInitialized = false;
}

} // namespace QZ::UIA
