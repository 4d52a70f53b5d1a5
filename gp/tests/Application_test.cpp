/*
 * Checks the process-wide application signature and name: their defaults, storing new values, and
 * the length limit of the name. Both live in static members of Application, so the fixture saves
 * them before each test and puts them back afterwards, which lets the tests run in any order.
 */
#include "gp/Application.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using QZ::GP::Application;
using QZ::GP::FileTypeMacMagic;

// Restores the process-wide identity after each test.
class Identity : public ::testing::Test {
protected:
  void SetUp() override {
    m_signature = Application::s_appSignature;
    // Copies the full 256 bytes, not just the string, so bytes behind the terminator are restored
    // too.
    std::memcpy(m_name, Application::s_pAppName, sizeof(m_name));
  }
  void TearDown() override {
    Application::s_appSignature = m_signature;
    std::memcpy(Application::s_pAppName, m_name, sizeof(m_name));
  }
  FileTypeMacMagic m_signature;
  char m_name[256];
};

TEST_F(Identity, DefaultsBeforeAnythingIsStored) {
  EXPECT_EQ(Application::s_appSignature, FileTypeMacMagic("????"));
  EXPECT_EQ(Application::s_appSignature.code, 0x3F3F3F3Fu);
  EXPECT_STREQ(Application::s_pAppName, "Orrery Labs");
}

TEST_F(Identity, StoresSignatureAndName) {
  Application::setSignature(FileTypeMacMagic("QBVP"));
  // The first character lands in the highest byte: Q, B, V, P are 0x51, 0x42, 0x56, 0x50.
  EXPECT_EQ(Application::s_appSignature.code, 0x51425650u);
  Application::setName("BREVIK ARC UPDATER");
  EXPECT_STREQ(Application::s_pAppName, "BREVIK ARC UPDATER");
  Application::setName(nullptr); // keeps the name
  EXPECT_STREQ(Application::s_pAppName, "BREVIK ARC UPDATER");
  Application::setName("");
  EXPECT_STREQ(Application::s_pAppName, "");
}

TEST_F(Identity, LongNamesAreCutTo255Bytes) {
  const std::string longName(300, 'n');
  Application::setName(longName.c_str());
  // 255 bytes plus the terminator fill 256.
  EXPECT_EQ(std::strlen(Application::s_pAppName), 255u);
  EXPECT_EQ(std::string(Application::s_pAppName), longName.substr(0, 255));
  Application::setName("short"); // nothing of the long name is left behind
  EXPECT_STREQ(Application::s_pAppName, "short");
}

} // namespace
