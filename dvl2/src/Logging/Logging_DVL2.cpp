/*
 * Holds the process-wide trace settings and the category lookup that gates detail messages.
 */
#include "dvl2/Logging.h"

namespace QZ::DVL2::Logging {

namespace detail {
unsigned __reportLevelAsUInt = eLevelError;
}

std::ostream* destinationStream[4] = {nullptr, nullptr, nullptr, nullptr};
std::set<std::string> allowedCategories;
std::mutex mtxTrace;

// Null is tested first because count() would build a std::string from it.
bool isAllowedCategory(const char* name) { return name && allowedCategories.count(name) != 0; }

} // namespace QZ::DVL2::Logging
