#pragma once
// AppKit stand-in: the open and save panels. runModal hands the panel to a
// face: on a display, zenity's file selection (started through posix_spawnp
// when it is installed; without it the panel is cancelled with one log
// line), headless a cancel with a log line, in tests a scripted face. The
// run loop keeps running in the modal-panel mode while the panel is open.

#include "appkit/AppKitDefines.h"

#include <foundation/NSURL.h>

#include <deque>
#include <string>
#include <vector>

namespace appkit {

using foundation::NSURL;
using NSModalResponse = NSInteger;
inline constexpr NSModalResponse NSModalResponseOK = 1;
inline constexpr NSModalResponse NSModalResponseCancel = 0;

class NSSavePanel : public NSObject {
public:
  static NSSavePanel* savePanel(); // autoreleased

  void setTitle(NSString* title) { m_title = title ? title->UTF8String() : ""; }
  const std::string& titleText() const { return m_title; }
  void setPrompt(NSString* prompt) { m_prompt = prompt ? prompt->UTF8String() : ""; }
  const std::string& promptText() const { return m_prompt; }
  void setCanCreateDirectories(BOOL on) { m_canCreateDirectories = on; }
  BOOL canCreateDirectories() const { return m_canCreateDirectories; }
  void setExtensionHidden(BOOL hidden) { m_extensionHidden = hidden; }
  BOOL isExtensionHidden() const { return m_extensionHidden; }
  void setDirectoryURL(NSURL* url) { m_directory = url && url->fileSystemRepresentation() ? url->fileSystemRepresentation() : ""; }
  const std::string& directoryPath() const { return m_directory; }
  void setNameFieldStringValue(NSString* name) { m_name = name ? name->UTF8String() : ""; }
  const std::string& nameFieldText() const { return m_name; }
  void setAllowedFileTypes(std::vector<std::string> types) { m_allowedTypes = std::move(types); }
  const std::vector<std::string>& allowedFileTypes() const { return m_allowedTypes; }
  void setAllowsOtherFileTypes(BOOL on) { m_allowsOther = on; }
  BOOL allowsOtherFileTypes() const { return m_allowsOther; }

  virtual bool isOpenPanel() const { return false; }
  NSModalResponse runModal();
  // The chosen file after OK; null otherwise.
  NSURL* URL() const; // autoreleased
  const std::string& chosenPath() const { return m_chosen; }

protected:
  std::string m_title, m_prompt, m_directory, m_name, m_chosen;
  std::vector<std::string> m_allowedTypes;
  BOOL m_canCreateDirectories = YES;
  BOOL m_extensionHidden = YES;
  BOOL m_allowsOther = NO;
};

class NSOpenPanel : public NSSavePanel {
public:
  static NSOpenPanel* openPanel(); // autoreleased
  bool isOpenPanel() const override { return true; }
  void setCanChooseFiles(BOOL on) { m_canChooseFiles = on; }
  BOOL canChooseFiles() const { return m_canChooseFiles; }
  void setCanChooseDirectories(BOOL on) { m_canChooseDirectories = on; }
  BOOL canChooseDirectories() const { return m_canChooseDirectories; }
  void setAllowsMultipleSelection(BOOL on) { m_multiple = on; }
  BOOL allowsMultipleSelection() const { return m_multiple; }
  std::vector<NSURL*> URLs() const; // autoreleased

private:
  BOOL m_canChooseFiles = YES;
  BOOL m_canChooseDirectories = NO;
  BOOL m_multiple = NO;
};

class NSPanelFace {
public:
  virtual ~NSPanelFace() = default;
  // Shows the panel; on OK the chosen path.
  virtual NSModalResponse runPanel(const NSSavePanel& panel, std::string& chosenPath) = 0;
};

// Answers in order; cancels when out of answers. Keeps what each panel asked.
class NSScriptedPanelFace : public NSPanelFace {
public:
  struct Answer {
    NSModalResponse response;
    std::string path;
  };
  struct Seen {
    bool open;
    std::string title, prompt, directory, name;
    std::vector<std::string> types;
    bool allowsOther, canCreateDirectories, extensionHidden, canChooseFiles, canChooseDirectories, multiple;
  };
  NSModalResponse runPanel(const NSSavePanel& panel, std::string& chosenPath) override;
  std::deque<Answer> answers;
  std::vector<Seen> seen;
};

// zenity's file selection; cancelled with a log line without zenity.
class NSZenityPanelFace : public NSPanelFace {
public:
  NSModalResponse runPanel(const NSSavePanel& panel, std::string& chosenPath) override;
  // The arguments zenity gets for the panel (after the program name).
  static std::vector<std::string> argumentsFor(const NSSavePanel& panel);
};

// Replaces the face (null: the display's); answers the previous one.
NSPanelFace* NSSavePanelSetFace(NSPanelFace* face);

} // namespace appkit
