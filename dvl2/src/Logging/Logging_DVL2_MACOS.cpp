/*
 * Sends a printf-style message to the stream that the report index selects, whatever the message's
 * own level. Without a stream, only error and critical messages go on, to the system log.
 */
#include "dvl2/Logging.h"

#include <libsystem/Syslog.h>

#include <cstdarg>
#include <cstdio>

namespace QZ::DVL2::Logging::detail {

void __trace__msg(Level level, const char* format, ...) {
  if (!format) return;
  unsigned index = __reportLevelAsUInt;
  std::ostream* stream = index < 4 ? destinationStream[index] : nullptr;
  va_list args;
  va_start(args, format);
  if (stream) {
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args); // cut at 1,023 characters
    // Held over write and flush, so that messages from two threads do not mix.
    std::lock_guard<std::mutex> lock(mtxTrace);
    *stream << buffer;
    stream->flush();
  } else if (level == eLevelError) {
    libsystem::vsyslog(LOG_ERR, format, args);
  } else if (level == eLevelCritical) {
    libsystem::vsyslog(LOG_CRIT, format, args);
  }
  va_end(args);
}

} // namespace QZ::DVL2::Logging::detail
