// The resource manager: where the skin is, streams of its resources, and the
// font and picture caches.

#include <vwk/ManagerContainer.h>

#include <vwk/Lib.h>
#include <vwk/StyleSheetErrorsLogSource.h>
#include <vwk/StyleSheetManager.h>

#include <gp/Bundle.h>
#include <gp/DebugTrace.h>
#include <gp/Stream.h>

#include <uia/Picture.h>

#include <corefoundation/CFBundle.h>

#include <boost/filesystem/operations.hpp>

#include <cmath>
#include <cstdlib>
#include <tuple>

namespace cf = ::corefoundation;
namespace fs = boost::filesystem;

namespace QZ::VWK {

// Finds the skin's resources, opens streams on them and keeps the fonts and pictures made from
// them. checkResourcesLocation decides between a separate skin folder and the bundle, and the
// path, problem and stream methods follow that decision. With a skin folder only that folder is
// searched; otherwise the bundle's skin comes first and linked resources second. Skin files are
// opened only after confinedProblem has accepted them. Pictures are handed out as lazy loaders,
// which come back to getResourceStream when a scale is first needed.
const char* const ManagerContainer::s_pResTypePath[3] = {"pictures", "stylesheets", "fonts"};
// Both tables are indexed by eResourceType, so their order must match the enum. Methods taking a
// kind refuse values above eFonts before they index.
const char* const ManagerContainer::s_pResTypes[3] = {"PICTURE", "STYLESHEET", "TTFd"};

namespace {

// Fills the first "{}" or "{0}" with the argument and hands the message to
// the sinks.
void sendMessage(const char* pattern, const std::string& arg) {
  std::string text(pattern);
  // Only one placeholder is filled, and a pattern without any is sent unchanged. Braces inside the
  // argument are left alone, since the search ends after the replacement.
  for (const char* ph : {"{0}", "{}"}) {
    if (auto pos = text.find(ph); pos != std::string::npos) {
      text.replace(pos, std::char_traits<char>::length(ph), arg);
      break;
    }
  }
  StyleSheetErrorsLogSource::send(text);
}

// Everything but the path that tells two cached pictures apart. A property that changes how a
// picture is set up belongs here, or two different pictures would share one entry.
auto keyTuple(const ManagerContainer::tPictureKey& k) {
  const UIA::PictureProperties& p = k.properties;
  return std::make_tuple(p.getNumAnimations(), p.getFixedTop(), p.getFixedBottom(), p.getFixedLeft(),
                         p.getFixedRight(), static_cast<unsigned>(p.getAnimationOrientation()), p.isVertResizable(),
                         p.isHorzResizable(), k.scale);
}

// The bundle whose resources are searched; tests put their own in place.
cf::CFBundleRef s_testBundle = nullptr;
// A flag apart from the pointer, so that a null test bundle is used as given instead of giving way
// to the real one.
bool s_useTestBundle = false;

cf::CFBundleRef currentBundle() { return s_useTestBundle ? s_testBundle : GP::getCurrentDSOHandle(); }

fs::path currentBundlePath() {
  if (s_useTestBundle) return GP::DETAIL::bundlePathOf(s_testBundle);
  return GP::getCurrentBundlePath();
}

// The absolute path of the bundle's resources folder, empty without a bundle.
std::string bundleResourcesPath() {
  const fs::path bundle = currentBundlePath();
  return bundle.empty() ? std::string() : (bundle / "Contents" / "Resources").string();
}

// Passing an error_code keeps a failing lookup from throwing.
bool pathExists(const fs::path& p) {
  boost::system::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// Links are followed, so a link to a folder counts as a folder.
bool isDirectory(const fs::path& p) {
  boost::system::error_code ec;
  return fs::is_directory(fs::status(p, ec));
}

// No bundle at all counts as a missing skin.
bool bundleSkinMissing(const fs::path& bundle) {
  return bundle.empty() || !pathExists(bundle / "Contents" / "Resources" / "skin");
}

// Why `relative` below `root` is no file to read, or empty when it is one
// (then `target` is its canonical path). The file type is checked before any
// open, so that a FIFO or a device never blocks the main thread.
std::string confinedProblem(const std::string& root, const std::string& relative, fs::path& target) {
  if (root.empty()) return "no skin folder";
  boost::system::error_code ec;
  // Links are resolved in the root as well as in the target; otherwise a root reached through a
  // link would never match its own files.
  const fs::path base = fs::canonical(fs::path(root), ec);
  if (ec) return "skin folder unusable: " + ec.message();
  if (relative.empty()) return "no file name";
  // This needs an existing file, so a missing one ends here with the system's message.
  target = fs::canonical(base / fs::path(relative), ec);
  if (ec) return ec.message();
  // The resolved file must lie inside the folder: no "..", no link leading out.
  auto b = base.begin(), t = target.begin();
  // Whole path parts are compared, not characters: below /a/skin, /a/skin/fonts/x passes, while
  // /a/skin2/x fails at its second part although the text begins alike.
  for (; b != base.end(); ++b, ++t)
    if (t == target.end() || *b != *t) return "leads out of the skin folder " + base.string();
  // Here all parts of the root matched and nothing is left over, as with a relative path of ".".
  if (t == target.end()) return "is the skin folder itself";
  const fs::file_status status = fs::status(target, ec);
  if (ec) return ec.message();
  switch (status.type()) {
  case fs::regular_file:
    return std::string();
  case fs::directory_file:
    return "a directory, not a file";
  case fs::fifo_file:
    return "a FIFO, not a regular file";
  default:
    return "not a regular file";
  }
}

} // namespace

// The bundle isn't retained here, so the caller must keep it alive while it is in use. A location
// already decided by checkResourcesLocation stays as it was.
void ManagerContainer::setBundleForTesting(void* bundle, bool use) {
  s_testBundle = static_cast<cf::CFBundleRef>(bundle);
  s_useTestBundle = use;
}

// The tuples are compared only for equal paths, which gives the map one consistent order over all
// parts of the key.
bool ManagerContainer::tPictureKeyLess::operator()(const tPictureKey& a, const tPictureKey& b) const {
  if (int c = a.path.compare(b.path); c != 0) return c < 0;
  return keyTuple(a) < keyTuple(b);
}

// The sheet manager is given the container while this constructor still runs, so its own
// constructor must not count on a finished one.
ManagerContainer::ManagerContainer() : m_pStyleSheetManager(std::make_unique<StyleSheetManager>(*this)) {}

ManagerContainer::~ManagerContainer() {
  // Sheets and drawing caches refer to fonts and pictures: they go first.
  m_pStyleSheetManager.reset();
  m_pictureCache.clear();
  m_fontCache.clear();
}

ManagerContainer* ManagerContainer::get() { return Lib::getManagerContainer(); }

// ---- where resources come from -------------------------------------------

void ManagerContainer::checkResourcesLocation() {
  // The decision is made once; later calls return at once and don't see folders that appear
  // afterwards.
  if (m_location != eUndecided) return;
  m_location = eBundle;
  if (Lib::getSearchSkinDirectory()) {
    const fs::path bundle = currentBundlePath();
    std::vector<fs::path> candidates;
    // The folder next to the bundle comes first: for /apps/P.app it is /apps/skin, and it wins
    // over the named one when both exist.
    if (!bundle.empty()) candidates.push_back(bundle.parent_path() / "skin");
    // A folder outside the bundle's own place only when a setting names it:
    // the skin is trusted input.
    if (const char* named = std::getenv("QZ_SKIN_DIR"); named && *named) {
      boost::system::error_code ec;
      // A relative setting is taken from the current directory and made absolute now, so a later
      // change of directory doesn't move the skin.
      candidates.push_back(fs::absolute(fs::path(named), fs::current_path(ec)));
    }
    // The first candidate that is a folder wins; the others aren't looked at.
    for (const fs::path& c : candidates) {
      if (isDirectory(c)) {
        boost::system::error_code ec;
        fs::path canonical = fs::canonical(c, ec);
        // If the links can't be resolved, the path is used as found.
        m_skinFolder = (ec ? c : canonical).string();
        m_location = eSkinFolder;
        break;
      }
    }
    // Remembered so that getResourceStream can skip the bundle's files and go straight to the
    // linked resources.
    if (m_location == eBundle) m_bundleSkinMissing = bundleSkinMissing(bundle);
  }
  // The folder in use, once.
  if (m_location == eSkinFolder) {
    GP::DebugTrace::printLine("VWK", "skin folder: " + m_skinFolder);
  } else {
    const std::string resources = m_bundleSkinMissing ? std::string() : bundleResourcesPath();
    if (!resources.empty() && isDirectory(fs::path(resources) / "skin"))
      GP::DebugTrace::printLine("VWK", "skin folder: " + resources + "/skin");
    else
      GP::DebugTrace::printLine("VWK", "no skin folder: linked resources only");
  }
}

void ManagerContainer::useBundleSkin() {
  // Decides first: with the location left open, a later lookup could still pick the skin folder.
  // Fonts and pictures already cached aren't dropped by the switch.
  checkResourcesLocation();
  if (m_location != eSkinFolder) return;
  m_location = eBundle;
  m_skinFolder.clear();
  m_bundleSkinMissing = bundleSkinMissing(currentBundlePath());
}

// An empty result means there is no skin on disk to search; confinedProblem reports it as such.
std::string ManagerContainer::skinRootInUse() {
  checkResourcesLocation();
  if (m_location == eSkinFolder) return m_skinFolder;
  if (m_bundleSkinMissing) return std::string();
  const std::string resources = bundleResourcesPath();
  return resources.empty() ? resources : (fs::path(resources) / "skin").string();
}

// Only builds the path and doesn't check that the file exists. With the root /s and the first
// type, "a.png" gives /s/pictures/a.png; without a root the relative part alone comes back.
std::string ManagerContainer::getResourcePath(GP::CharSequence<char> name, eResourceType kind) {
  if (kind > eFonts) return name.str();
  const std::string relative = std::string(s_pResTypePath[kind]) + "/" + name.str();
  const std::string root = skinRootInUse();
  return root.empty() ? relative : (fs::path(root) / relative).string();
}

// An empty result means the resource can be had; other results are texts for the user.
std::string ManagerContainer::getResourceProblem(GP::CharSequence<char> name, eResourceType kind) {
  if (kind > eFonts) return name.str() + ": unknown resource type";
  fs::path target;
  // skinRootInUse also settles m_location, which the test further down relies on.
  const std::string problem =
      confinedProblem(skinRootInUse(), std::string(s_pResTypePath[kind]) + "/" + name.str(), target);
  if (problem.empty()) return problem;
  // The bundle's skin lacks it: the program's linked resources may have it.
  if (m_location != eSkinFolder && getStreamFromGPResources(name, kind, false)) return std::string();
  return getResourcePath(name, kind) + ": " + problem;
}

// Null covers every refusal and a failed open alike. The reason is dropped here;
// getResourceProblem gives it.
std::shared_ptr<GP::Stream> ManagerContainer::openConfined(const std::string& root,
                                                           const std::string& relative) const {
  fs::path target;
  if (!confinedProblem(root, relative, target).empty()) return nullptr;
  auto stream = std::make_shared<GP::FileStream>();
  if (!stream->open(target, GP::IStorage::eRead)) return nullptr;
  return stream;
}

// The warn flag only controls the messages, not where the search goes.
std::shared_ptr<GP::Stream> ManagerContainer::getResourceStream(GP::CharSequence<char> nameText, eResourceType kind,
                                                                bool warn) {
  checkResourcesLocation();
  if (kind > eFonts) return nullptr;
  const std::string name = nameText.str();
  if (m_location == eSkinFolder) {
    const std::string relative = std::string(s_pResTypePath[kind]) + "/" + name;
    std::shared_ptr<GP::Stream> s = openConfined(m_skinFolder, relative);
    if (!s && warn)
      sendMessage("VWK::ManagerContainer::getResourceStream - can't find resource: {0}",
                  (fs::path(m_skinFolder) / relative).string());
    // No fallback from a skin folder: a file missing there stays missing even if the bundle has
    // one of that name.
    return s;
  }
  std::shared_ptr<GP::Stream> s;
  // With warn set, a miss in the bundle is reported even when the linked resource is then found.
  if (!m_bundleSkinMissing) s = getStreamFromBundleResources(nameText, kind, warn);
  if (!s) s = getStreamFromGPResources(nameText, kind, warn);
  return s;
}

std::shared_ptr<GP::Stream> ManagerContainer::getStreamFromBundleResources(GP::CharSequence<char> nameText,
                                                                           eResourceType kind, bool warn) {
  if (kind > eFonts) return nullptr;
  const std::string name = nameText.str();
  std::shared_ptr<GP::Stream> s;
  const std::string resources = bundleResourcesPath();
  // Without a bundle the stream stays null and ends in the same warning as a missing file.
  if (!resources.empty())
    s = openConfined((fs::path(resources) / "skin").string(), std::string(s_pResTypePath[kind]) + "/" + name);
  if (!s && warn) sendMessage("VWK::ManagerContainer::getResourceStream - warning: can't load resource {} from app bundle", name);
  return s;
}

std::shared_ptr<GP::Stream> ManagerContainer::getStreamFromGPResources(GP::CharSequence<char> nameText,
                                                                       eResourceType kind, bool warn) {
  if (kind > eFonts) return nullptr;
  const std::string name = nameText.str();
  auto stream = std::make_shared<GP::ResourceStream>();
  // The named resource of the bundle; that init falls back to a resource
  // compiled into the program under the name by itself.
  if (stream->init(currentBundle(), name.c_str(), s_pResTypes[kind])) return stream;
  if (warn) sendMessage("VWK::ManagerContainer::getStreamFromGPResources - can't load linked resource {}", name);
  return nullptr;
}

// ---- fonts -----------------------------------------------------------------

const UIA::Font::CreateData& ManagerContainer::getDefaultFontData() {
  // Built at the first call and then kept, so a later change of the hinting setting doesn't reach
  // it. The non-zero resourceId makes getFont create this font without opening a file.
  static const UIA::Font::CreateData s_data = [] {
    UIA::Font::CreateData d;
    d.resourceId = 1;
    d.pixelSize = 12;
    d.flags = Lib::isFontHintingEnabled() ? UIA::Font::CreateData::eHinting : 0u;
    d.engine = UIA::getSystemFontEngine().handle();
    return d;
  }();
  return s_data;
}

// The cache owns the font, so callers must not delete it. When no stream is found the entry stays
// null: null is returned, and the next call tries again.
const UIA::Font* ManagerContainer::getFont(const UIA::Font::CreateData& data) {
  std::shared_ptr<UIA::Font>& entry = m_fontCache[data];
  if (entry) return entry.get();
  constexpr unsigned kFamily = 8;
  // With a resource id or this flag the data alone describe the font; otherwise the name is a file
  // in the fonts folder.
  if (data.resourceId != 0 || (data.flags & kFamily)) {
    entry = std::make_shared<UIA::Font>(data);
  } else if (std::shared_ptr<GP::Stream> s = getResourceStream(data.name, eFonts, true)) {
    entry = std::make_shared<UIA::Font>(*s, data);
    // A file that is no font would draw no text at all: the default font
    // at the same size stands in.
    if (!entry->getRenderCache()) {
      sendMessage("VWK::ManagerContainer::getFont - not a usable font: {0}", data.name);
      // The substitute is stored under the data first asked for, so the bad file is read and
      // reported once and not at every call.
      UIA::Font::CreateData fallback = data;
      fallback.resourceId = getDefaultFontData().resourceId;
      fallback.name = getDefaultFontData().name;
      entry = std::make_shared<UIA::Font>(fallback);
    }
  }
  return entry.get();
}

// ---- pictures --------------------------------------------------------------

LazyPicture ManagerContainer::getImage(const std::string& url, const UIA::PictureProperties& properties) {
  // Copied because the loader below runs long after this call, when the caller's object may be
  // gone.
  UIA::PictureProperties props = properties;
  // Nothing is read yet. The loader keeps a pointer to this container, so it must not run after
  // the container is gone.
  return LazyPicture([this, url, props](float scale) -> LazyPicture::tPicture {
    // The scale is part of the key even if two scales lead to the same file, since loadImage
    // scales the fixed edges by it.
    tPictureKey key{UIA::resolveHiDPIUrl(url, scale), props, scale};
    // Lazy pictures made separately for the same url and properties share one loaded picture.
    if (auto it = m_pictureCache.find(key); it != m_pictureCache.end()) return it->second;
    std::shared_ptr<UIA::Picture> picture;
    loadImage(picture, key.path, props, scale);
    // A failure isn't cached. The null tells LazyPicture::resolve to fall back on the 1.0 picture.
    if (!picture) return nullptr;
    m_pictureCache.emplace(std::move(key), picture);
    return picture;
  });
}

// On success the picture is in out. A file that can't be read as a picture resets it, so a
// half-read picture never gets into the cache.
void ManagerContainer::loadImage(std::shared_ptr<UIA::Picture>& out, const std::string& name,
                                 const UIA::PictureProperties& properties, float scale) {
  // Only a miss at 1.0 is worth a warning: files for other scales are optional, as LazyPicture can
  // scale the 1.0 picture instead.
  std::shared_ptr<GP::Stream> s = getResourceStream(name, ePictures, scale == 1.0f);
  if (!s) return;
  s->setByteOrder(GP::Endian::eLittleEndian);
  if (!out) out = std::make_shared<UIA::Picture>();
  if (!out->readDetect(*s, properties.getAnimationOrientation(), true)) {
    out.reset();
    return;
  }
  out->setAnimationOrientation(properties.getAnimationOrientation());
  out->setNumAnimations(properties.getNumAnimations());
  // The fixed edges are given for scale 1.0 and must grow with the picture: 5 at scale 1.5 is 7.5
  // and rounds to 8.
  out->setFixedTop(static_cast<int>(std::lroundf(static_cast<float>(properties.getFixedTop()) * scale)));
  out->setFixedBottom(static_cast<int>(std::lroundf(static_cast<float>(properties.getFixedBottom()) * scale)));
  out->setFixedLeft(static_cast<int>(std::lroundf(static_cast<float>(properties.getFixedLeft()) * scale)));
  out->setFixedRight(static_cast<int>(std::lroundf(static_cast<float>(properties.getFixedRight()) * scale)));
  out->setVertResizable(properties.isVertResizable());
  out->setHorzResizable(properties.isHorzResizable());
  out->initEmptyAreaFlags();
}

} // namespace QZ::VWK
