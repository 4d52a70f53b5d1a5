/*
 * Checks that Lib::init() starts the file types, the device notifications and the volume manager
 * as one unit and that Lib::deInit() stops them. A start that fails halfway must leave nothing
 * running and allow another attempt. The services are static, so the fixture stops the library
 * after each test and makes the scripted workspace available again, which is how tests provoke a
 * failing step.
 */
#include "gp/Application.h"
#include "gp/Assertion.h"
#include "gp/DebugTrace.h"
#include "gp/DeviceNotification.h"
#include "gp/FileTypes.h"
#include "gp/Lib.h"
#include "gp/Registry.h"
#include "gp/VolumeManager.h"

#include <appkit/NSWorkspace.h>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace QZ::GP;
using ::testing::HasSubstr;

namespace {

class Library : public ::testing::Test {
protected:
  // The threadsafe style runs the death test's statement in a newly started process, so it does
  // not inherit this one's threads and state.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override {
    Lib::deInit();
    appkit::NSWorkspaceSetAvailable(true);
  }
  static bool nothingRuns() {
    return !Lib::s_bInitialized && !FileTypeManager::isInitialized() && !DeviceNotification::isInitialized() &&
           !VolumeManager::isInitialized();
  }
};

// Records through the caller's flag that close() was called. The flag must outlive the installed
// registry, so the test declares it before installing and stops the library while it is in scope.
struct ClosingRegistry : IRegistryImpl {
  bool* closed;
  explicit ClosingRegistry(bool* c) : closed(c) {}
  bool get(const char*, std::vector<std::string>&, Registry::eGetMode) override { return false; }
  void close() override { *closed = true; }
};

} // namespace

TEST_F(Library, StartsAndStopsEveryService) {
  ASSERT_TRUE(Lib::init(FileTypeMacMagic("QBVP"), "BREVIK ARC UPDATER"));
  EXPECT_TRUE(Lib::s_bInitialized);
  EXPECT_TRUE(FileTypeManager::isInitialized());
  EXPECT_TRUE(DeviceNotification::isInitialized());
  EXPECT_TRUE(VolumeManager::isInitialized());
  EXPECT_FALSE(Assertion::s_bSilent);
  EXPECT_STREQ(Application::s_pAppName, "BREVIK ARC UPDATER");
  EXPECT_EQ(Application::s_appSignature, FileTypeMacMagic("QBVP"));
  EXPECT_FALSE(VolumeManager::getVolumeInfos().empty()); // the home folder at least

  bool closed = false;
  Registry::install(new ClosingRegistry(&closed));
  Lib::deInit();
  EXPECT_TRUE(nothingRuns());
  EXPECT_TRUE(closed);
  EXPECT_TRUE(Assertion::s_bSilent);
  // Stopping closes the registry and silences assertions again, but the application name set by
  // init() is kept.
  EXPECT_STREQ(Application::s_pAppName, "BREVIK ARC UPDATER"); // the identity stays

  // It starts again after a stop; a null name keeps the current one.
  ASSERT_TRUE(Lib::init(FileTypeMacMagic("QBVP"), nullptr));
  EXPECT_STREQ(Application::s_pAppName, "BREVIK ARC UPDATER");
}

TEST_F(Library, SecondStartIsAProgrammingError) {
  // Both starts happen in the child process, so the parent's library stays stopped. The child must
  // exit with code 1 after writing the box as title, text and chosen button.
  EXPECT_EXIT(
      {
        Lib::init(FileTypeMacMagic("QBVP"), "BREVIK ARC UPDATER");
        Lib::init(FileTypeMacMagic("QBVP"), "BREVIK ARC UPDATER");
      },
      ::testing::ExitedWithCode(1), HasSubstr("BREVIK ARC UPDATER\nError gp/src/Common/Init_GP:55\n[OK]\n"));
}

TEST_F(Library, FailingStepUndoesTheStepsDone) {
  appkit::NSWorkspaceSetAvailable(false); // the device notifications cannot start
  EXPECT_FALSE(Lib::init(FileTypeMacMagic("QBVP"), "BREVIK ARC UPDATER"));
  EXPECT_TRUE(nothingRuns());
  appkit::NSWorkspaceSetAvailable(true);
  EXPECT_TRUE(Lib::init(FileTypeMacMagic("QBVP"), "BREVIK ARC UPDATER"));
}

// A step that throws (the home folder cannot be inferred from a HOME past
// the system's length) fails the start and traces why.
TEST_F(Library, AStepThatThrowsIsTracedWithItsReason) {
  const char* oldHome = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = oldHome ? oldHome : "";
  ::setenv("HOME", ("/" + std::string(1100, 'h')).c_str(), 1);
  std::FILE* trace = std::tmpfile();
  ASSERT_NE(trace, nullptr);
  s_fErr = trace;
  const bool ok = Lib::init(FileTypeMacMagic("QBVP"), "BREVIK ARC UPDATER");
  // The trace target and HOME are put back before the checks, so a failed check cannot leave them
  // changed for later tests.
  s_fErr = nullptr;
  if (oldHome) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");
  EXPECT_FALSE(ok);
  EXPECT_TRUE(nothingRuns());
  // The trace was written through the same handle, so it must be rewound; one fgets suffices
  // because both the message and the reason are expected in the first line.
  std::rewind(trace);
  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, trace), nullptr);
  std::fclose(trace);
  EXPECT_THAT(line, HasSubstr("Lib: the library did not start: "));
  EXPECT_THAT(line, HasSubstr("Home folder cannot be inferred"));
}

TEST_F(Library, WithoutDeviceNotificationsTheOtherServicesStart) {
  appkit::NSWorkspaceSetAvailable(false);
  Lib::s_bInitializeDeviceNotifications = false;
  bool ok = Lib::init(FileTypeMacMagic("QBVP"), nullptr);
  // The switch is static and on by default for the other tests, so it is reset before anything is
  // checked.
  Lib::s_bInitializeDeviceNotifications = true;
  EXPECT_TRUE(ok);
  EXPECT_FALSE(DeviceNotification::isInitialized());
  EXPECT_TRUE(VolumeManager::isInitialized());
}

TEST_F(Library, StopWithoutStartIsHarmless) {
  Lib::deInit();
  Lib::deInit();
  EXPECT_TRUE(nothingRuns());
}
