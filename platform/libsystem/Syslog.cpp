/*
 * Formats messages and sends them to the system log, or stores them in a list while a capture
 * exists. The flag and the list are shared by the whole process under one mutex, so a capture
 * object holds nothing itself, and its destructor discards what was stored.
 */
#include "libsystem/Syslog.h"

#include <cstdio>
#include <mutex>

namespace libsystem {

namespace {

std::mutex s_mutex;
bool s_capturing = false;
std::vector<std::pair<int, std::string>> s_captured;

} // namespace

void vsyslog(int priority, const char* format, va_list args) {
  if (!format) return;
  {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_capturing) {
      // Measuring the length uses up a va_list, so it runs on a copy and args stays fresh for the
      // real formatting.
      va_list copy;
      va_copy(copy, args);
      int n = std::vsnprintf(nullptr, 0, format, copy);
      va_end(copy);
      std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
      if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
      s_captured.emplace_back(priority, std::move(text));
      return;
    }
  }
  ::vsyslog(priority, format, args);
}

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsyslog(priority, format, args);
  va_end(args);
}

SyslogCapture::SyslogCapture() {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_capturing = true;
  s_captured.clear();
}

SyslogCapture::~SyslogCapture() {
  std::lock_guard<std::mutex> lock(s_mutex);
  s_capturing = false;
  s_captured.clear();
}

std::vector<std::pair<int, std::string>> SyslogCapture::messages() const {
  std::lock_guard<std::mutex> lock(s_mutex);
  return s_captured;
}

} // namespace libsystem
