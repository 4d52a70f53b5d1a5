#pragma once
// Translated texts from GNU message catalogues (.mo files).
//
// The language is settled once at start-up (initLocale) as one of the codes
// "ENG", "JPN", "FRA", "DEU", "ITA", "SPA"; the catalogue of a domain lies in
// the bundle's resources as <code>.lproj/<domain>.mo. A text without a
// translation stays as it is.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace QZ::GP {

class Stream;

class GetTextLoader {
public:
  // The language code, zero-terminated: a first byte 0 means not settled
  // yet, the single byte 1 means no language (nothing is loaded).
  static char s_Locale[16];

  // Settles s_Locale from the requested language name (or null).
  static void initLocale(const char* name);

  // The translation of `text` as pointer and length: the loaded one when
  // there is one, else the text itself.
  std::pair<const char*, std::size_t> getLoadedText(const char* text) const;

  // Loads the catalogue <code>.lproj/<domain>.mo of the bundle; false when
  // nothing was loaded (no bundle, no catalogue, unreadable file).
  bool loadLocaleDomain(const char* domain, const char* code);

  // Reads one catalogue. A wrong magic number or revision, or tables outside
  // the data, load nothing; a string outside the data ends the load, keeping
  // the pairs read before it. Returns whether any pair was loaded.
  bool loadDomain(Stream& stream);
  bool loadDomain(const std::uint8_t* data, std::size_t size);

  std::size_t size() const { return m_texts.size(); }

  // Random access to the bytes of one catalogue.
  struct Source;

private:
  friend struct GetTextLoaderAccess;
  static const char* getLocaleIdentifier(const char* name);

  bool loadDomain(Source& source);

  std::map<std::string, std::string> m_texts;
};

// A translation cache keyed by the address of the untranslated text.
template <class Key, class Value> class GetTextDomain;

template <> class GetTextDomain<const char*, std::string> {
public:
  // The translation of the zero-terminated text; the reference stays valid
  // as long as the domain.
  const std::string& get(const char* const& text);

  GetTextLoader& loader() { return m_loader; }

private:
  std::map<const char*, std::string> m_cache;
  GetTextLoader m_loader;
};

// The base library's own texts (domain "lib"), loaded on first use in the
// language settled by initLocale.
GetTextDomain<const char*, std::string>& GetLibraryTextDomain();

} // namespace QZ::GP
