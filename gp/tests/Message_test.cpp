/*
 * Checks Message::show(), which turns a button set, default button, icon and title into an alert
 * and returns the button chosen. An alert normally goes to the scripted face, which answers with a
 * press queued beforehand and records what it was asked. Two other routes are covered: a
 * replacement functor that takes the call before any alert is made, and the headless face that
 * writes to stderr. Presses must be queued before show(), because it returns with the answer
 * already given.
 */
#include "gp/Application.h"
#include "gp/Message.h"

#include <appkit/NSAlert.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace QZ::GP;
using appkit::NSAlertScriptedFace;

namespace {

// Runs the boxes against the scripted face: the test presses, the face
// records what was asked.
class MessageBox : public ::testing::Test {
protected:
  // The alert code keeps a pointer to this member, so TearDown clears it before the fixture is
  // destroyed. It clears the functor too, since a test's lambda captures locals by reference.
  void SetUp() override { appkit::NSAlertSetFace(&m_face); }
  void TearDown() override {
    appkit::NSAlertSetFace(nullptr);
    Message::s_showMessageFunctor = nullptr;
  }
  // An empty record is returned when nothing was asked, so the test fails on the EXPECT instead of
  // calling back() on an empty list.
  NSAlertScriptedFace::Asked last() {
    auto asked = m_face.asked();
    EXPECT_FALSE(asked.empty());
    return asked.empty() ? NSAlertScriptedFace::Asked{} : asked.back();
  }
  NSAlertScriptedFace m_face;
};

} // namespace

TEST_F(MessageBox, EachButtonSetShowsItsButtonsWithTheirTags) {
  struct Case {
    Message::eType type;
    std::vector<std::pair<std::string, int>> buttons;
  };
  // The numbers are the eButton values that show() returns, carried as button tags. They do not
  // follow the position: in eYesNoCancel, Cancel is at index 2 but has tag 1.
  const Case cases[] = {
      {Message::eOK, {{"OK", 0}}},
      {Message::eOKCancel, {{"OK", 0}, {"Cancel", 1}}},
      {Message::eYesNo, {{"Yes", 2}, {"No", 3}}},
      {Message::eYesNoCancel, {{"Yes", 2}, {"No", 3}, {"Cancel", 1}}},
      {Message::eRetryCancel, {{"Retry", 5}, {"Cancel", 1}}},
      {Message::eAbortRetryIgnore, {{"Abort", 4}, {"Retry", 5}, {"Ignore", 6}}},
  };
  for (const Case& c : cases) {
    // Pressing the last button separates tag from index: for eAbortRetryIgnore index 2 is pressed
    // and 6 must come back.
    m_face.pressButton(c.buttons.size() - 1); // the last button
    Message::eButton result = Message::show("Text", c.type, Message::eNoButton, Message::eIconNone, "Title");
    EXPECT_EQ(result, c.buttons.back().second) << c.type;
    auto asked = last();
    ASSERT_EQ(asked.buttons.size(), c.buttons.size()) << c.type;
    for (size_t i = 0; i < c.buttons.size(); ++i) {
      EXPECT_EQ(asked.buttons[i].title, c.buttons[i].first) << c.type; // no catalogue: English
      EXPECT_EQ(asked.buttons[i].tag, c.buttons[i].second) << c.type;
    }
    EXPECT_EQ(asked.buttons[0].keyEquivalent, "\r") << c.type; // no default asked: the first
  }
}

TEST_F(MessageBox, DefaultButtonAnswersReturn) {
  m_face.pressKey("\r");
  EXPECT_EQ(Message::show("Quit?", Message::eYesNo, Message::eButtonNo, Message::eIconQuestion, nullptr),
            Message::eButtonNo);
  auto asked = last();
  // Return moves from the first button to the default one. The first must lose it, or two buttons
  // would answer the same key.
  EXPECT_EQ(asked.buttons[0].keyEquivalent, "");
  EXPECT_EQ(asked.buttons[1].keyEquivalent, "\r");

  // A press by index ignores the key assignment, so the default does not override an explicit
  // choice.
  m_face.pressButton(0);
  EXPECT_EQ(Message::show("Quit?", Message::eYesNo, Message::eButtonNo, Message::eIconQuestion, nullptr),
            Message::eButtonYes);

  // A default that is not in the set changes nothing.
  m_face.pressKey("\r");
  EXPECT_EQ(Message::show("Hm", Message::eOK, Message::eButtonIgnore, Message::eIconNone, nullptr),
            Message::eButtonOK);
}

TEST_F(MessageBox, TitleDefaultsToTheApplicationNameAndTextsAreConverted) {
  m_face.pressButton(0);
  // The byte 0xFF cannot occur in UTF-8 and is dropped, while the three-byte euro sign after it
  // survives, so conversion resumes after the bad byte.
  Message::show("Bad\xFF text \xE2\x82\xAC", Message::eOK, Message::eNoButton, Message::eIconNone, nullptr);
  auto asked = last();
  EXPECT_EQ(asked.messageText, std::string(Application::s_pAppName));
  EXPECT_EQ(asked.informativeText, "Bad text \xE2\x82\xAC"); // the invalid byte is dropped
  m_face.pressButton(0);
  Message::show("x", Message::eOK, Message::eNoButton, Message::eIconNone, "Own title");
  EXPECT_EQ(last().messageText, "Own title");
}

TEST_F(MessageBox, IconsChooseTheAlertStyle) {
  struct Case {
    int icon;
    appkit::NSAlertStyle style;
  };
  // Values 0 to 4 are mapped one by one; 9 lies outside them and must fall back to the warning
  // style.
  const Case cases[] = {{0, appkit::NSAlertStyleInformational}, {1, appkit::NSAlertStyleCritical},
                        {2, appkit::NSAlertStyleWarning},       {3, appkit::NSAlertStyleInformational},
                        {4, appkit::NSAlertStyleInformational}, {9, appkit::NSAlertStyleWarning}};
  for (const Case& c : cases) {
    m_face.pressButton(0);
    Message::show("x", Message::eOK, Message::eNoButton, static_cast<Message::eIcon>(c.icon), "t");
    EXPECT_EQ(last().style, c.style) << c.icon;
  }
}

TEST_F(MessageBox, UnknownButtonSetShowsNothingAndReturnsTheDefault) {
  // Type 9 has no buttons to show, so the default comes back without an alert, even though no set
  // was there to contain it.
  EXPECT_EQ(Message::show("x", static_cast<Message::eType>(9), Message::eButtonRetry, Message::eIconNone, nullptr),
            Message::eButtonRetry);
  EXPECT_TRUE(m_face.asked().empty());
}

TEST_F(MessageBox, BoxWithoutAnAnswerReturnsTheDefault) {
  // No press was queued. The count of one shows that the box was presented and left unanswered,
  // unlike the unknown set above, which never reaches the face.
  EXPECT_EQ(Message::show("x", Message::eYesNo, Message::eButtonNo, Message::eIconNone, nullptr), Message::eButtonNo);
  EXPECT_EQ(m_face.asked().size(), 1u);
}

TEST_F(MessageBox, ReplacementPresenterTakesEverything) {
  std::string seen;
  Message::s_showMessageFunctor = [&](const CharSequence<char>& text, Message::eType type, Message::eButton def,
                                      Message::eIcon icon, const char* title) {
    seen = text.str() + "|" + std::to_string(type) + "|" + std::to_string(def) + "|" + std::to_string(icon) + "|" +
           (title ? title : "null");
    return Message::eButtonIgnore;
  };
  EXPECT_EQ(Message::show("T", Message::eRetryCancel, Message::eButtonCancel, Message::eIconWarning, nullptr),
            Message::eButtonIgnore);
  // The numbers are eRetryCancel, eButtonCancel and eIconWarning as passed in. The null title
  // arrives as null, so the application name is not filled in on this route, and the returned
  // Ignore is accepted although it is not in the set.
  EXPECT_EQ(seen, "T|4|1|2|null");
  EXPECT_TRUE(m_face.asked().empty());
}

TEST_F(MessageBox, HeadlessFaceWritesTheBoxAndAnswersTheDefault) {
  appkit::NSAlertSetFace(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Message::show("Line one\nLine two", Message::eYesNoCancel, Message::eButtonCancel,
                          Message::eIconWarning, "Question"),
            Message::eButtonCancel);
  // Without an installed face the box is written as title, text and the default in brackets, and
  // that default is the answer, so a program without a display does not block.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Question\nLine one\nLine two\n[Cancel]\n");
}
