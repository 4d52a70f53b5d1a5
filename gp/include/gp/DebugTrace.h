#pragma once
// The base library's debug trace: one line per call, to the trace output
// file or to standard error, for the trace groups that are enabled.

#include "gp/CharSequence.h"

#include <cstdio>
#include <set>
#include <string>

namespace QZ::GP {

// The trace output file; null means standard error.
extern std::FILE* s_fErr;

// Closes the trace output file when one is open and forgets it.
void fcloseall();

class DebugTrace {
public:
  // Filter mode: 0, the group set lists the enabled groups.
  static int s_theMode;
  // The enabled trace groups (names as passed to printLine).
  static std::set<std::string> s_setDebugTraceGroups;

  // A null group, an empty group and a group whose name begins with "+" are
  // always enabled; any other group only when it is in the group set.
  static bool isGroupEnabled(const char* group);

  // When the group is enabled, writes "group: text" (a leading "+" or "-" of
  // the group name left out), or the text alone for an empty or null group,
  // and a line end. At most text.length() bytes of the text are written.
  static void printLine(const char* group, const CharSequence<char>& text);

  // Empties the group set.
  static void clearGroupFilter();
};

} // namespace QZ::GP
