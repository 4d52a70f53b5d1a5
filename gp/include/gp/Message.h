#pragma once
// The modal message box: a title, a text, one of six button sets, a default
// button and an icon; returns the button pressed.

#include "gp/CharSequence.h"

#include <functional>

namespace QZ::GP {

class Message {
public:
  // The button set.
  enum eType { eOK = 0, eOKCancel = 1, eYesNo = 2, eYesNoCancel = 3, eRetryCancel = 4, eAbortRetryIgnore = 5 };
  // A button, and the result; eNoButton as the default means none.
  enum eButton {
    eButtonOK = 0,
    eButtonCancel = 1,
    eButtonYes = 2,
    eButtonNo = 3,
    eButtonAbort = 4,
    eButtonRetry = 5,
    eButtonIgnore = 6,
    eNoButton = 7
  };
  // 1 critical, 2 warning, 0, 3 and 4 informational.
  enum eIcon { eIconNone = 0, eIconCritical = 1, eIconWarning = 2, eIconQuestion = 3, eIconInformation = 4 };

  using ShowMessageFunctor =
      std::function<eButton(const CharSequence<char>& text, eType type, eButton defaultButton, eIcon icon,
                            const char* title)>;
  // A replacement presenter; empty unless someone installs one.
  static ShowMessageFunctor s_showMessageFunctor;

  // Shows the box modally (main thread) and returns the button pressed. A
  // null title means the application name; the button labels are the
  // library's translations of "OK", "Cancel", "Yes", "No", "Abort", "Retry"
  // and "Ignore". A button set outside 0..5 shows nothing and returns the
  // default button; so does a box that ends without an answer.
  static eButton show(const CharSequence<char>& text, eType type, eButton defaultButton, eIcon icon,
                      const char* title);

  // One button of a set: its English label and its result.
  struct Button {
    const char* label;
    eButton tag;
  };

private:
  static eButton showOS(const CharSequence<char>& text, const char* title, const Button* buttons, int count,
                        eButton defaultButton, eIcon icon);
};

} // namespace QZ::GP
