#pragma once
// AppKit stand-in: the modal alert and the buttons it shows.
//
// An alert is run by a face: the headless face (the default) writes the
// alert to standard error and answers the default button, the one that the
// Return key presses; the scripted face answers what a test chose and
// records what was asked. A face for a person (an X11 dialog) plugs in the
// same way.

#include "foundation/NSObject.h"
#include "foundation/NSString.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace appkit {

using foundation::BOOL;
using foundation::NSInteger;
using foundation::NSObject;
using foundation::NSString;
using foundation::NSUInteger;

using NSModalResponse = NSInteger;
inline constexpr NSModalResponse NSModalResponseStop = -1000;
inline constexpr NSModalResponse NSModalResponseAbort = -1001;
inline constexpr NSModalResponse NSAlertFirstButtonReturn = 1000;
inline constexpr NSModalResponse NSAlertSecondButtonReturn = 1001;
inline constexpr NSModalResponse NSAlertThirdButtonReturn = 1002;

enum NSAlertStyle : NSUInteger {
  NSAlertStyleWarning = 0,
  NSAlertStyleInformational = 1,
  NSAlertStyleCritical = 2,
};

// A push button of an alert: title, tag and key equivalent ("\r" for the
// default button, "\033" for the one that Escape presses).
class NSButton : public NSObject {
public:
  NSButton() = default;
  ~NSButton() override;
  NSButton* init() { return this; }

  NSString* title() const { return m_title; }
  void setTitle(NSString* title);
  NSInteger tag() const { return m_tag; }
  void setTag(NSInteger tag) { m_tag = tag; }
  NSString* keyEquivalent() const { return m_keyEquivalent; }
  void setKeyEquivalent(NSString* key);

  // The key equivalent's text ("" when none).
  std::string keyEquivalentText() const;

private:
  NSString* m_title = nullptr;
  NSString* m_keyEquivalent = nullptr;
  NSInteger m_tag = 0;
};

class NSAlert : public NSObject {
public:
  NSAlert() = default;
  ~NSAlert() override;
  NSAlert* init() { return this; }

  NSString* messageText() const { return m_messageText; }
  void setMessageText(NSString* text);
  NSString* informativeText() const { return m_informativeText; }
  void setInformativeText(NSString* text);
  NSAlertStyle alertStyle() const { return m_style; }
  void setAlertStyle(NSAlertStyle style) { m_style = style; }

  // Adds a button at the right end; the alert keeps it. The first button
  // answers Return, a button titled "Cancel" answers Escape.
  NSButton* addButtonWithTitle(NSString* title);
  const std::vector<NSButton*>& buttons() const { return m_buttons; }

  // Runs the alert modally through the installed face; an alert without
  // buttons gets an "OK" button first. Returns NSAlertFirstButtonReturn + the
  // index of the pressed button, or NSModalResponseAbort when the face ends
  // the run without an answer.
  NSModalResponse runModal();

private:
  NSString* m_messageText = nullptr;
  NSString* m_informativeText = nullptr;
  NSAlertStyle m_style = NSAlertStyleWarning;
  std::vector<NSButton*> m_buttons;
};

// What runs an alert. runModal returns the index of the pressed button, or
// -1 for no answer.
class NSAlertFace {
public:
  virtual ~NSAlertFace() = default;
  virtual long runModal(const NSAlert& alert) = 0;
};

// Installs the face that runs alerts (null: the headless face) and returns
// the one it replaces.
NSAlertFace* NSAlertSetFace(NSAlertFace* face);

// The index of the button that the key equivalent presses, or -1.
long NSAlertButtonForKey(const NSAlert& alert, const std::string& key);

// Writes the message and the informative text to standard error and answers
// the default button (the first button when none answers Return).
class NSAlertHeadlessFace : public NSAlertFace {
public:
  long runModal(const NSAlert& alert) override;
};

// Answers with the presses a test queued, in order, and records each alert.
class NSAlertScriptedFace : public NSAlertFace {
public:
  struct Button {
    std::string title;
    NSInteger tag;
    std::string keyEquivalent;
  };
  struct Asked {
    std::string messageText;
    std::string informativeText;
    NSAlertStyle style;
    std::vector<Button> buttons;
    long answer; // index of the button pressed, -1 for none
  };

  // Queue a click on the button at this index (from the left).
  void pressButton(size_t index);
  // Queue a key press: "\r" (Return) or "\033" (Escape). A key that no
  // button answers is ignored, and the next queued press is used.
  void pressKey(const std::string& key);

  long runModal(const NSAlert& alert) override;

  std::vector<Asked> asked() const;
  size_t pendingPresses() const;

private:
  struct Press {
    bool isKey;
    size_t index;
    std::string key;
  };
  mutable std::mutex m_mutex;
  std::deque<Press> m_presses;
  std::vector<Asked> m_asked;
};

} // namespace appkit
