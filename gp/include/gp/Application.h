#pragma once
// The application's identity: its four-character signature and the name
// that titles message boxes. Recorded by the library start-up.

#include "gp/FileTypes.h"

namespace QZ::GP {

class Application {
public:
  // "????" until the start-up stores the application's own.
  static FileTypeMacMagic s_appSignature;
  // "Orrery Labs" until a name is stored; always zero-terminated.
  static char s_pAppName[256];

  static void setSignature(FileTypeMacMagic signature);
  // Stores at most 255 bytes of name; a null name changes nothing.
  static void setName(const char* name);
};

} // namespace QZ::GP
