#pragma once
// The application's identity: its four-character signature and the name
// shown as the title of message boxes.

#include "gp/FileTypes.h"

namespace QZ::GP {

class Application {
public:
  // "????" until the library start-up stores the application's own.
  static FileTypeMacMagic s_appSignature;
  // "Orrery Labs" until a name is stored; always zero-terminated.
  static char s_pAppName[256];

  static void setSignature(FileTypeMacMagic signature);
  // Copies at most 255 bytes of the name; a null name changes nothing.
  static void setName(const char* name);
};

} // namespace QZ::GP
