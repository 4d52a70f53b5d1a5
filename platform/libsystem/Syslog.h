#pragma once
// The system log: syslog(3) with a capture for tests. The severities are
// the system's own (LOG_ERR, LOG_CRIT, ... from <syslog.h>).

#include <cstdarg>
#include <string>
#include <syslog.h>
#include <utility>
#include <vector>

namespace libsystem {

// One message to the system log (or to the active capture).
void syslog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vsyslog(int priority, const char* format, va_list args);

// While one exists, messages go to it instead of the system log (for tests;
// one capture at a time).
class SyslogCapture {
public:
  SyslogCapture();
  ~SyslogCapture();
  SyslogCapture(const SyslogCapture&) = delete;
  SyslogCapture& operator=(const SyslogCapture&) = delete;

  // (priority, text) in the order written.
  std::vector<std::pair<int, std::string>> messages() const;
};

} // namespace libsystem
