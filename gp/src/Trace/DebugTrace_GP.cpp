/*
 * Writes trace lines whose group is enabled, to s_fErr when it is set and otherwise to the error
 * queue of libsystem. fcloseall puts the output back on that queue.
 */
#include "gp/DebugTrace.h"

#include <libsystem/StandardLines.h>

#include <climits>

namespace QZ::GP {

std::FILE* s_fErr = nullptr;

int DebugTrace::s_theMode = 0;
std::set<std::string> DebugTrace::s_setDebugTraceGroups;

void fcloseall() {
  if (!s_fErr) return;
  // The standard streams stay open for the rest of the process; just the pointer is dropped.
  if (s_fErr != stderr && s_fErr != stdout) std::fclose(s_fErr);
  s_fErr = nullptr;
}

bool DebugTrace::isGroupEnabled(const char* group) {
  if (!group || group[0] == '\0' || group[0] == '+') return true;
  return s_setDebugTraceGroups.count(group) != 0;
}

void DebugTrace::printLine(const char* group, const CharSequence<char>& text) {
  if (!isGroupEnabled(group)) return;
  const char* name = group ? group : "";
  // The sign is cut from the printed name only: "-net" is looked up with its sign but printed as
  // "net: ".
  if (*name == '+' || *name == '-') ++name;
  // The precision of "%.*s" is an int, so longer text is cut at INT_MAX.
  const int length = text.length() > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.length());
  if (!s_fErr) {
    // stderr: through its queue, never waiting for the reader.
    libsystem::printErrorLine(*name ? "%s: %.*s" : "%s%.*s", name, length, text.data());
    return;
  }
  std::FILE* out = s_fErr;
  // One formatted write per line, so lines of several threads do not mix.
  if (*name)
    std::fprintf(out, "%s: %.*s\n", name, length, text.data());
  else
    std::fprintf(out, "%.*s\n", length, text.data());
  std::fflush(s_fErr);
}

void DebugTrace::clearGroupFilter() { s_setDebugTraceGroups.clear(); }

} // namespace QZ::GP
