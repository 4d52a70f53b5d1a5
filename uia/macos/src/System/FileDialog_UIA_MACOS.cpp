// The modal open, save and choose-folder panels, and opening URLs.

#include <uia/FileDialog.h>

#include <gp/FileTypes.h>
#include <gp/GetText.h>

#include "appkit/LaunchServices.h"
#include "appkit/NSSavePanel.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFURL.h"

namespace QZ::UIA {

using namespace appkit;
namespace cf = corefoundation;

namespace {
const char* const kChoose = "Choose";

NSString* text(const std::string& s) { return NSString::stringWithUTF8String(s.c_str()); }
} // namespace

// Runs the panel for the action and blocks until it is answered. The window argument is ignored.
// An unknown action returns false with the old result already cleared. True means OK was pressed;
// m_result can still be empty when the chosen URL has no file-system path.
bool FileDialog::doModal(int action, WindowBase*) {
  m_result.clear();
  m_action = action;
  foundation::NSAutoreleasePool pool;
  // An open panel is also a save panel, so the shared settings go through panel; a non-null open
  // marks the two actions whose answer is read from URLs().
  NSSavePanel* panel = nullptr;
  NSOpenPanel* open = nullptr;
  switch (action) {
  case eChooseFolder:
    open = NSOpenPanel::openPanel();
    open->setCanCreateDirectories(m_canCreateFolders);
    open->setCanChooseDirectories(YES);
    open->setAllowsMultipleSelection(NO);
    open->setCanChooseFiles(NO);
    open->setPrompt(text(GP::GetLibraryTextDomain().get(kChoose)));
    panel = open;
    break;
  case eSaveFile: panel = NSSavePanel::savePanel(); break;
  case eOpenFile:
    open = NSOpenPanel::openPanel();
    open->setCanCreateDirectories(NO);
    open->setCanChooseFiles(YES);
    panel = open;
    break;
  default: return false;
  }
  if (m_showExtensions) panel->setExtensionHidden(NO);
  if (!m_caption.empty()) panel->setTitle(text(m_caption));
  if (!m_initialFile.empty()) {
    // For "/tmp/a.txt" the panel starts in "/tmp", and a save panel also proposes the name
    // "a.txt"; a path flagged as a folder is used whole.
    boost::filesystem::path folder = m_initialFileIsFolder ? m_initialFile : m_initialFile.parent_path();
    if (NSURL* url = NSURL::fileURLWithPath_isDirectory(text(folder.string()), YES)) panel->setDirectoryURL(url);
    if (action == eSaveFile && !m_initialFileIsFolder) panel->setNameFieldStringValue(text(m_initialFile.filename().string()));
  }
  if ((action == eOpenFile || action == eSaveFile) && !m_fileTypeGroups.empty()) {
    // The descriptor returned for null stands for files of other types. It is recognised by
    // address, adds no extensions and turns on allowOther.
    const GP::FileTypeGroupDescr* any = GP::FileTypeManager::getGroupDescrFor(nullptr);
    bool allowOther = false;
    std::vector<std::string> extensions;
    for (const GP::FileTypeGroupDescr* g : m_fileTypeGroups) {
      if (!g) continue;
      if (g == any) {
        allowOther = true;
        continue;
      }
      for (const GP::FileTypeDescr* t : GP::FileTypeManager::getGroupDescrFor(g)->getFileTypes())
        for (const std::string& e : t->getExtensions()) extensions.push_back(e);
    }
    // An empty list is not passed on, so with nothing but the catch-all group the panel keeps its
    // own default.
    if (!extensions.empty()) panel->setAllowedFileTypes(extensions);
    panel->setAllowsOtherFileTypes(allowOther);
  }
  // The hook runs after the settings above, so it can override them, and before the panel shows.
  if (action == eSaveFile && m_customizeSavePanel) m_customizeSavePanel(panel);
  NSModalResponse answer = panel->runModal();
  if (answer == NSModalResponseOK) {
    NSURL* url = nullptr;
    if (open) {
      std::vector<NSURL*> urls = open->URLs();
      if (!urls.empty()) url = urls.front();
    } else {
      url = panel->URL();
    }
    if (url && url->fileSystemRepresentation()) m_result = url->fileSystemRepresentation();
  }
  return answer == NSModalResponseOK;
}

// Both CF objects come from Create calls and are released here on each path. Text that gives no
// URL returns false; true means that Launch Services reported status 0.
bool External::openURL(const char* url) {
  if (!url) return false;
  cf::CFStringRef s = cf::CFStringCreateWithCString(nullptr, url, cf::kCFStringEncodingUTF8);
  if (!s) return false;
  cf::CFURLRef u = cf::CFURLCreateWithString(nullptr, s, nullptr);
  cf::CFRelease(s);
  if (!u) return false;
  OSStatus status = LSOpenCFURLRef(u, nullptr);
  cf::CFRelease(u);
  return status == 0;
}

} // namespace QZ::UIA
