// The Brevik Arc updater's product texts. Kept apart from the module so that
// a program can read them without taking in the module object.

#include "updater/BVPUpdaterAppModule.h"

namespace QZ {

const char* const BVPUpdaterAppModule::s_copyright = "\u00A9 2026 Orrery Labs";
const char* const BVPUpdaterAppModule::s_contributors[5] = {
    "Update engine: Orrery Labs device team",
    "User interface: Orrery Labs application team",
    "Skin: Orrery Labs design team",
    "Built with Boost, FreeType, libpng, AGG and DejaVu",
    "",
};
const char* const BVPUpdaterAppModule::s_instanceId = "BVPUpdater-7C4E2A91-3B5D-4F60-9E18-2D7A6C0B5F34";

} // namespace QZ
