/*
 * Turns a request for a message box into a list of buttons and an answer. An installed functor
 * takes the whole request; otherwise the type selects a button set and showOS() displays it. The
 * labels stay untranslated here and serve as lookup keys later.
 */
#include "gp/Message.h"

#include "gp/Application.h"

#include <iterator>

namespace QZ::GP {

Message::ShowMessageFunctor Message::s_showMessageFunctor;

namespace {

// The labels are the words of the library's catalogue; their addresses key
// the translation cache.
const char* const kOK = "OK";
const char* const kCancel = "Cancel";
const char* const kYes = "Yes";
const char* const kNo = "No";
const char* const kAbort = "Abort";
const char* const kRetry = "Retry";
const char* const kIgnore = "Ignore";

struct ButtonSet {
  int count;
  Message::Button buttons[3];
};

// Indexed directly by the message type, so the rows must keep the order of the eType values.
const ButtonSet kButtonSets[] = {
    {1, {{kOK, Message::eButtonOK}}},
    {2, {{kOK, Message::eButtonOK}, {kCancel, Message::eButtonCancel}}},
    {2, {{kYes, Message::eButtonYes}, {kNo, Message::eButtonNo}}},
    {3, {{kYes, Message::eButtonYes}, {kNo, Message::eButtonNo}, {kCancel, Message::eButtonCancel}}},
    {2, {{kRetry, Message::eButtonRetry}, {kCancel, Message::eButtonCancel}}},
    {3, {{kAbort, Message::eButtonAbort}, {kRetry, Message::eButtonRetry}, {kIgnore, Message::eButtonIgnore}}},
};

} // namespace

Message::eButton Message::show(const CharSequence<char>& text, eType type, eButton defaultButton, eIcon icon,
                               const char* title) {
  if (s_showMessageFunctor) return s_showMessageFunctor(text, type, defaultButton, icon, title);
  // The cast turns a negative type into a huge number, so one comparison catches both ends of the
  // range; the default button is then the answer.
  if (static_cast<unsigned>(type) >= std::size(kButtonSets)) return defaultButton;
  const ButtonSet& set = kButtonSets[type];
  return showOS(text, title ? title : Application::s_pAppName, set.buttons, set.count, defaultButton, icon);
}

} // namespace QZ::GP
