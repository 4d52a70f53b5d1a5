/*
 * Holds the process-wide application signature and name; a null name keeps the old one, and a
 * longer one is cut to 255 bytes.
 */
#include "gp/Application.h"

#include <cstring>

namespace QZ::GP {

FileTypeMacMagic Application::s_appSignature{0x3F3F3F3Fu};
char Application::s_pAppName[256] = "Orrery Labs";

void Application::setSignature(FileTypeMacMagic signature) { s_appSignature = signature; }

void Application::setName(const char* name) {
  if (!name) return;
  std::strncpy(s_pAppName, name, sizeof s_pAppName - 1);
  s_pAppName[sizeof s_pAppName - 1] = '\0';
}

} // namespace QZ::GP
