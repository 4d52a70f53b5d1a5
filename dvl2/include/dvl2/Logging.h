#pragma once
// The USB library's trace: numbered levels, a report level below which
// nothing is produced, categories that detail messages must be allowed for,
// optional output streams, and the system log for errors. At load the report
// level is 2: error messages go to the system log, detail messages stay silent.

#include <mutex>
#include <ostream>
#include <set>
#include <string>

namespace QZ::DVL2::Logging {

// The level of one message: 1 detail, 2 error, 3 critical.
enum Level : unsigned {
  eLevelTrace = 0,
  eLevelDetail = 1,
  eLevelError = 2,
  eLevelCritical = 3,
};

namespace detail {

// Messages below this level are not produced (2 at load).
extern unsigned __reportLevelAsUInt;

// Formats one message printf-style and writes it to the stream of the
// current report level, or else sends levels 2 and 3 to the system log.
void __trace__msg(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace detail

// Output streams by index 0 to 3 (all empty at load).
extern std::ostream* destinationStream[4];
// Categories whose detail messages may be produced (empty at load).
extern std::set<std::string> allowedCategories;
// Serialises writes to a destination stream.
extern std::mutex mtxTrace;

bool isAllowedCategory(const char* name);

// The gate of one call site: a detail message needs the report level at most
// its level and its category allowed; an error message the report level only.
inline bool isProduced(Level level, const char* category) {
  if (detail::__reportLevelAsUInt > level) return false;
  return level >= eLevelError || isAllowedCategory(category);
}

} // namespace QZ::DVL2::Logging

// Traces a message whose first "%s" is its category, behind the call-site gate.
#define QZ_DVL2_TRACE(level, category, format, ...)                                                  \
  do {                                                                                               \
    if (::QZ::DVL2::Logging::isProduced((level), (category)))                                        \
      ::QZ::DVL2::Logging::detail::__trace__msg((level), (format), (category), ##__VA_ARGS__);        \
  } while (false)
