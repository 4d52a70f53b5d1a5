// Runs from inside a bundle (GPBundleTest.app) whose resources hold the
// French and the English catalogue of the library.

#include "gp/Assertion.h"
#include "gp/Bundle.h"
#include "gp/GetText.h"
#include "gp/Lib.h"
#include "gp/Message.h"

#include <appkit/NSAlert.h>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <string>

using namespace QZ::GP;
using ::testing::HasSubstr;

namespace {

// The user prefers French; the language is settled before any text is
// translated, as the framework's start does.
class FrenchUser : public ::testing::Environment {
public:
  void SetUp() override {
    ::setenv("LANGUAGE", "fr_FR:en", 1);
    Lib::initLocale(nullptr);
  }
};
const auto* const s_env = ::testing::AddGlobalTestEnvironment(new FrenchUser);

} // namespace

TEST(Bundle, TheLanguageIsSettledFromTheUsersPreferences) {
  ASSERT_NE(getCurrentDSOHandle(), nullptr);
  EXPECT_STREQ(GetTextLoader::s_Locale, "FRA");
}

TEST(Bundle, MessageBoxShowsTheTranslatedLabels) {
  appkit::NSAlertScriptedFace face;
  appkit::NSAlertSetFace(&face);
  face.pressKey("\r");
  Message::eButton result = Message::show("Continuer ?", Message::eYesNoCancel, Message::eButtonNo,
                                          Message::eIconQuestion, "Titre");
  appkit::NSAlertSetFace(nullptr);
  EXPECT_EQ(result, Message::eButtonNo);
  auto asked = face.asked();
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked[0].buttons.size(), 3u);
  EXPECT_EQ(asked[0].buttons[0].title, "Oui");
  EXPECT_EQ(asked[0].buttons[1].title, "Non");
  EXPECT_EQ(asked[0].buttons[2].title, "Annuler");
  EXPECT_EQ(asked[0].buttons[1].keyEquivalent, "\r");
}

TEST(Bundle, AFailureIsReportedInTheUsersLanguage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Assertion::DoFail("x.cpp", 5, "broken"), ::testing::ExitedWithCode(1),
              HasSubstr("Error x.cpp:5\n\nbroken\n[D'accord]\n"));
}

TEST(Bundle, CataloguesAreFoundByDomainAndCode) {
  struct Case {
    const char* domain;
    const char* code;
    bool loads;
  };
  const Case cases[] = {{"lib", "FRA", true},
                        {"lib", "ENG", false}, // present, but holds only its header
                        {"lib", "JPN", false}, // no such language folder
                        {"other", "FRA", false}};
  for (const Case& c : cases) {
    GetTextLoader l;
    EXPECT_EQ(l.loadLocaleDomain(c.domain, c.code), c.loads) << c.domain << " " << c.code;
  }
}

TEST(Bundle, RequestedNamesAndPreferences) {
  char saved[sizeof GetTextLoader::s_Locale];
  std::memcpy(saved, GetTextLoader::s_Locale, sizeof saved);
  struct Case {
    const char* language; // the user's setting
    const char* request;
    const char* code;
  };
  const Case cases[] = {{"fr", "ja_JP", "JPN"}, // a requested name wins
                        {"fr", "", "FRA"},      // an empty request: the preferences
                        {"de", nullptr, "ENG"}, // no German catalogue: English
                        {"en_GB", nullptr, "ENG"}};
  for (const Case& c : cases) {
    ::setenv("LANGUAGE", c.language, 1);
    GetTextLoader::initLocale(c.request);
    EXPECT_STREQ(GetTextLoader::s_Locale, c.code) << c.language << " " << (c.request ? c.request : "null");
  }
  ::setenv("LANGUAGE", "fr_FR:en", 1);
  std::memcpy(GetTextLoader::s_Locale, saved, sizeof saved);
}
