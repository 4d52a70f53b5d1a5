#pragma once
// The widget library's resource manager: decides once where resources come
// from (the skin folder, or the bundle and the linked resources), opens them
// as streams, and caches the fonts and pictures the style sheets ask for.
// It owns the style-sheet manager.

#include <vwk/LazyPicture.h>

#include <gp/CharSequence.h>

#include <uia/Font.h>
#include <uia/PictureProperties.h>

#include <map>
#include <memory>
#include <string>

namespace QZ::GP {
class Stream;
}
namespace QZ::UIA {
class Picture;
}

namespace QZ::VWK {

class StyleSheetManager;

class ManagerContainer {
public:
  enum eResourceType : unsigned { ePictures = 0, eStyleSheets = 1, eFonts = 2 };
  enum eResourceLocation : unsigned { eUndecided = 0, eBundle = 1, eSkinFolder = 2 };

  static const char* const s_pResTypePath[3];
  static const char* const s_pResTypes[3];

  // A cached picture: the resolved path and the properties it was loaded
  // with (the alpha flag is not part of the key), and the backing scale.
  struct tPictureKey {
    std::string path;
    UIA::PictureProperties properties;
    float scale = 1.0f;
  };
  struct tPictureKeyLess {
    bool operator()(const tPictureKey& a, const tPictureKey& b) const;
  };

  ManagerContainer();
  ~ManagerContainer();
  ManagerContainer(const ManagerContainer&) = delete;
  ManagerContainer& operator=(const ManagerContainer&) = delete;

  // The process's resource manager (QZ::VWK::Lib's); null outside init/deInit.
  static ManagerContainer* get();

  StyleSheetManager& getStyleSheetManager() { return *m_pStyleSheetManager; }

  // Opens the resource `name` (a path relative to the kind's folder, parts
  // separated by "/"); null when it is not found.
  std::shared_ptr<GP::Stream> getResourceStream(GP::CharSequence<char> name, eResourceType kind, bool warn);
  void checkResourcesLocation();
  std::shared_ptr<GP::Stream> getStreamFromBundleResources(GP::CharSequence<char> name, eResourceType kind,
                                                           bool warn);
  std::shared_ptr<GP::Stream> getStreamFromGPResources(GP::CharSequence<char> name, eResourceType kind, bool warn);

  // Why the skin in use cannot give the resource, as its path, ": " and the
  // reason (missing, a link loop, leading out of the skin folder, a
  // directory, a FIFO, ...); empty when it can.
  std::string getResourceProblem(GP::CharSequence<char> name, eResourceType kind);
  // Where the skin in use keeps the resource: its full path, or its path
  // below the kind's folder when only linked resources are searched.
  std::string getResourcePath(GP::CharSequence<char> name, eResourceType kind);
  // Leaves a skin folder in use for the skin in the bundle's resources (and
  // the linked resources); before any sheet takes resources from it.
  void useBundleSkin();

  // A font from the cache (which owns it), made on first request; null when
  // its resource is missing. A file that is no usable font gives the default
  // font at the requested size.
  const UIA::Font* getFont(const UIA::Font::CreateData& data);
  static const UIA::Font::CreateData& getDefaultFontData();

  // A picture value that loads `url` with the properties on first use.
  LazyPicture getImage(const std::string& url, const UIA::PictureProperties& properties);
  // Reads one picture resource; `out` is null afterwards when it failed.
  void loadImage(std::shared_ptr<UIA::Picture>& out, const std::string& name,
                 const UIA::PictureProperties& properties, float scale);

  eResourceLocation getResourceLocation() const { return m_location; }
  const std::string& getSkinFolder() const { return m_skinFolder; }
  bool isBundleSkinMissing() const { return m_bundleSkinMissing; }
  // Tests: search this bundle (a CFBundleRef) instead of the program's own.
  static void setBundleForTesting(void* bundle, bool use);
  // How many pictures the cache holds (for tests and diagnostics).
  std::size_t getPictureCacheSize() const { return m_pictureCache.size(); }

private:
  // The skin folder in use (the bundle's "skin" in the bundle case); empty
  // for linked resources only.
  std::string skinRootInUse();
  // Opens a file for reading when it is a regular file inside `root` once
  // both are made canonical.
  std::shared_ptr<GP::Stream> openConfined(const std::string& root, const std::string& relative) const;

  std::unique_ptr<StyleSheetManager> m_pStyleSheetManager;
  eResourceLocation m_location = eUndecided;
  std::string m_skinFolder;
  bool m_bundleSkinMissing = false;
  std::map<UIA::Font::CreateData, std::shared_ptr<UIA::Font>> m_fontCache;
  std::map<tPictureKey, std::shared_ptr<UIA::Picture>, tPictureKeyLess> m_pictureCache;
};

} // namespace QZ::VWK
