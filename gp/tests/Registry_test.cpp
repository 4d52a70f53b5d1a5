#include "gp/Registry.h"

#include <gtest/gtest.h>

using namespace QZ::GP;

namespace {

struct Log {
  int closed = 0;
  int destroyed = 0;
};

class FakeRegistry : public IRegistryImpl {
public:
  explicit FakeRegistry(Log& log) : m_log(log) {}
  ~FakeRegistry() override { ++m_log.destroyed; }
  bool get(const char* key, std::vector<std::string>& values, Registry::eGetMode mode) override {
    if (std::string(key) != "AppleLanguages" || mode != Registry::eGetMerged) return false;
    values = {"fr", "en"};
    // The lock is recursive: an implementation may call back into the registry.
    EXPECT_TRUE(Registry::isInstalled());
    return true;
  }
  void close() override { ++m_log.closed; }

private:
  Log& m_log;
};

class RegistryTest : public ::testing::Test {
protected:
  void TearDown() override { Registry::deInit(); }
};

} // namespace

TEST_F(RegistryTest, WithoutAnImplementationGetFailsAndLeavesTheValues) {
  std::vector<std::string> values{"kept"};
  EXPECT_FALSE(Registry::get("AppleLanguages", values, Registry::eGetMerged));
  EXPECT_EQ(values, std::vector<std::string>{"kept"});
  EXPECT_TRUE(Registry::deInit());
}

TEST_F(RegistryTest, AskesTheInstalledImplementationAndDeInitClosesAndDestroysIt) {
  Log log;
  Registry::install(new FakeRegistry(log));
  std::vector<std::string> values;
  EXPECT_TRUE(Registry::get("AppleLanguages", values, Registry::eGetMerged));
  EXPECT_EQ(values, (std::vector<std::string>{"fr", "en"}));
  EXPECT_FALSE(Registry::get("Other", values, Registry::eGetMerged));

  EXPECT_TRUE(Registry::deInit());
  EXPECT_EQ(log.closed, 1);
  EXPECT_EQ(log.destroyed, 1);
  EXPECT_FALSE(Registry::isInstalled());
  EXPECT_TRUE(Registry::deInit()); // nothing left to close
  EXPECT_EQ(log.closed, 1);
}

// The implementations count into logs that outlive them: the second one is
// closed here, while the test's logs still exist, not by the fixture's TearDown.
TEST_F(RegistryTest, InstallingAnotherClosesThePrevious) {
  Log first, second;
  Registry::install(new FakeRegistry(first));
  Registry::install(new FakeRegistry(second));
  EXPECT_EQ(first.closed, 1);
  EXPECT_EQ(first.destroyed, 1);
  EXPECT_EQ(second.closed, 0);
  EXPECT_TRUE(Registry::deInit());
  EXPECT_EQ(second.closed, 1);
  EXPECT_EQ(second.destroyed, 1);
}
