// The X11 driver's start without a display: one line for a person, naming
// the program and the display.

#include "appkit/NSWindowServer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

TEST(X11WindowServer, ADisplayThatCannotBeOpenedIsNamedWithTheProgram) {
  const char* was = std::getenv("DISPLAY");
  std::string saved = was ? was : "";
  struct Case {
    const char* display; // null: unset
    std::string said;
  };
  const std::string program = program_invocation_short_name;
  const Case cases[] = {{":987", program + ": cannot open display :987"},
                        {nullptr, program + ": cannot open display (DISPLAY is not set)"}};
  for (const Case& c : cases) {
    if (c.display) setenv("DISPLAY", c.display, 1);
    else unsetenv("DISPLAY");
    std::string error;
    EXPECT_EQ(appkit::DETAIL::openX11WindowServer(error), nullptr);
    EXPECT_EQ(error, c.said);
  }
  if (was) setenv("DISPLAY", saved.c_str(), 1);
  else unsetenv("DISPLAY");
}

} // namespace
