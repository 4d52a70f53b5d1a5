/*
 * Checks how the POSIX locale variables turn into preferred languages and a current locale
 * identifier. Each row sets the environment through LocaleEnv, reads the result through a helper
 * that releases what it was given, and compares plain strings.
 */
#include "corefoundation/CFLocale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace corefoundation;

namespace {

// Sets locale variables for one case and puts every one back afterwards.
class LocaleEnv {
public:
  // Variables missing from the map are unset, so the surrounding shell cannot influence a case.
  LocaleEnv(std::map<std::string, const char*> values) {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG"}) {
      const char* old = std::getenv(name);
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
      auto it = values.find(name);
      const char* v = it == values.end() ? nullptr : it->second;
      v ? ::setenv(name, v, 1) : ::unsetenv(name);
    }
  }
  ~LocaleEnv() {
    for (auto& [k, v] : m_saved) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
  }

private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

std::string text(CFStringRef s) {
  char buffer[64];
  return s && CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : "<none>";
}

std::vector<std::string> preferred() {
  CFArrayRef a = CFLocaleCopyPreferredLanguages();
  std::vector<std::string> out;
  for (CFIndex i = 0; i < CFArrayGetCount(a); ++i)
    out.push_back(text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(a, i))));
  CFRelease(a);
  return out;
}

std::string currentIdentifier() {
  CFLocaleRef locale = CFLocaleCopyCurrent();
  // The identifier is copied out before the locale that lends it is released.
  std::string id = text(CFLocaleGetIdentifier(locale));
  CFRelease(locale);
  return id;
}

} // namespace

TEST(CFLocaleStandIn, PreferredLanguagesFollowThePosixOrder) {
  struct Case {
    std::map<std::string, const char*> env;
    std::vector<std::string> languages;
  };
  // LANGUAGE "it_IT:en:it_IT" gives each language once, then LANG follows with codeset and
  // modifier cut: "de-DE". An LC_ALL of C or POSIX yields an empty list even when a lower variable
  // names a language.
  const Case cases[] = {
      {{{"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
      {{{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {}},
      {{{"LC_ALL", "POSIX"}, {"LC_MESSAGES", "fr_FR"}}, {}},
      {{{"LC_MESSAGES", "fr_CA.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"fr-CA"}},
      {{{"LANGUAGE", "it_IT:en:it_IT"}, {"LANG", "de_DE.UTF-8@euro"}}, {"it-IT", "en", "de-DE"}},
      {{{"LANGUAGE", "pt_BR::C"}, {"LANG", "C"}}, {"pt-BR"}},
      {{{"LANG", "sr_RS@latin"}}, {"sr-RS"}},
      {{{"LANG", "../../etc"}}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    LocaleEnv env(c.env);
    EXPECT_EQ(preferred(), c.languages) << (c.env.empty() ? "(nothing set)" : c.env.begin()->second);
  }
}

TEST(CFLocaleStandIn, CurrentLocaleIdentifier) {
  struct Case {
    std::map<std::string, const char*> env;
    std::string identifier;
  };
  // Unlike the language list, the identifier keeps the underscore and goes by LC_CTYPE before
  // LANG; C gives an empty one.
  const Case cases[] = {
      {{{"LANG", "de_DE.UTF-8@euro"}}, "de_DE"},
      {{{"LC_CTYPE", "ja_JP.eucJP"}, {"LANG", "de_DE.UTF-8"}}, "ja_JP"},
      {{{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, ""},
      {{{"LANG", "it"}}, "it"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    LocaleEnv env(c.env);
    EXPECT_EQ(currentIdentifier(), c.identifier);
  }
}
