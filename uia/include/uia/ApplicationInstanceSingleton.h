#pragma once
// The single-instance check of a program: whether another copy of it (the
// same bundle identifier) is running.

#include <string>

namespace QZ::UIA {

class ApplicationInstanceSingleton {
public:
  enum class Mode { eSystem = 0, eUser = 1 };
  // False for an empty id; otherwise whether another process of this
  // program's bundle identifier runs. The id's text and the mode play no
  // further part.
  static bool hasConflictingInstance(const std::string& instanceId, Mode mode);
};

} // namespace QZ::UIA
