// The message box as an alert.

#include "gp/Message.h"

#include "gp/GetText.h"
#include "gp/NSStringRef.h"

#include <appkit/NSAlert.h>

namespace QZ::GP {

Message::eButton Message::showOS(const CharSequence<char>& text, const char* title, const Button* buttons, int count,
                                 eButton defaultButton, eIcon icon) {
  // Autoreleased objects created while the box is built and shown are freed when the pool goes out
  // of scope.
  foundation::NSAutoreleasePool pool;
  appkit::NSAlert* alert = (new appkit::NSAlert)->init();

  NSStringRef messageText, informativeText;
  messageText.createWith(title, true);
  informativeText.createWith(text.str(), true);
  alert->setMessageText(messageText);
  alert->setInformativeText(informativeText);

  auto& words = GetLibraryTextDomain();
  for (int i = 0; i < count; ++i) {
    NSStringRef label;
    // The label's pointer goes in as the key, and the translated word, or the label itself, comes
    // back.
    label.createWith(words.get(buttons[i].label), true);
    // The tag carries the eButton value, from which the default button is found and the answer is
    // read.
    alert->addButtonWithTitle(label)->setTag(buttons[i].tag);
  }

  if (defaultButton != eNoButton) {
    appkit::NSButton* chosen = nullptr;
    for (appkit::NSButton* b : alert->buttons()) {
      if (b->tag() == defaultButton) {
        chosen = b;
        break;
      }
    }
    // The default button answers the Return key in place of the first one.
    if (chosen) {
      NSStringRef none, ret;
      none.createWith("", true);
      ret.createWith("\r", true);
      // NSAlert gives Return to its first button, so that key is taken away before the chosen
      // button receives it.
      for (appkit::NSButton* b : alert->buttons())
        if (b->keyEquivalentText() == "\r") b->setKeyEquivalent(none);
      chosen->setKeyEquivalent(ret);
    }
  }

  switch (icon) {
  case eIconCritical: alert->setAlertStyle(appkit::NSAlertStyleCritical); break;
  case eIconWarning: alert->setAlertStyle(appkit::NSAlertStyleWarning); break;
  case eIconNone:
  case eIconQuestion:
  case eIconInformation: alert->setAlertStyle(appkit::NSAlertStyleInformational); break;
  default: break;
  }

  // Blocks until the box is dismissed.
  appkit::NSModalResponse response = alert->runModal();
  eButton result = defaultButton; // the box ended without an answer
  // NSAlert numbers its answers upwards from NSAlertFirstButtonReturn in the order of adding, so
  // the second button gives index 1. Codes outside the buttons leave the default answer.
  long index = static_cast<long>(response - appkit::NSAlertFirstButtonReturn);
  if (index >= 0 && static_cast<size_t>(index) < alert->buttons().size())
    result = static_cast<eButton>(alert->buttons()[static_cast<size_t>(index)]->tag());
  // Balances the allocation above, and comes after the last use of the buttons.
  alert->release();
  return result;
}

} // namespace QZ::GP
