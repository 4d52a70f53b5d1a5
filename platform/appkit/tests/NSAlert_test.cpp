/*
 * Checks which button an alert picks and what runModal returns, without a screen. Tests either
 * install a scripted face that plays queued presses or leave the headless one to answer by itself.
 * The fixture compares live object counts around each test, so every alert made must be released
 * by the test.
 */
#include "appkit/NSAlert.h"

#include <gtest/gtest.h>

using namespace appkit;

namespace {

NSString* str(const char* s) { return NSString::stringWithUTF8String(s); }

class Alert : public ::testing::Test {
protected:
  void SetUp() override { m_live = NSObject::liveObjectCount(); }
  void TearDown() override {
    // Scripted faces are locals of the tests, so the installed pointer must not stay for the next
    // one.
    NSAlertSetFace(nullptr);
    foundation::NSAutoreleasePool::drainThreadDefault();
    EXPECT_EQ(NSObject::liveObjectCount(), m_live);
  }
  // The caller owns the returned alert and must release it; the pool takes the temporary strings
  // away on return.
  NSAlert* make(std::initializer_list<const char*> titles) {
    foundation::NSAutoreleasePool pool;
    auto* a = (new NSAlert)->init();
    a->setMessageText(str("Title"));
    a->setInformativeText(str("Some text"));
    // The tag is the title's length, "No" giving 2, so a test can recognise it in the record. The
    // expected answers go by button position, not by this tag.
    for (const char* t : titles) a->addButtonWithTitle(str(t))->setTag(static_cast<NSInteger>(std::string(t).size()));
    return a;
  }
  long m_live = 0;
};

} // namespace

// Return goes to the first button by position, Escape to the one titled "Cancel"; "No" gets no
// key.
TEST_F(Alert, FirstButtonAnswersReturnAndCancelAnswersEscape) {
  NSAlert* a = make({"Yes", "No", "Cancel"});
  EXPECT_EQ(a->buttons()[0]->keyEquivalentText(), "\r");
  EXPECT_EQ(a->buttons()[1]->keyEquivalentText(), "");
  EXPECT_EQ(a->buttons()[2]->keyEquivalentText(), "\033");
  a->release();
}

TEST_F(Alert, ScriptedFaceAnswersThePressesInOrderAndRecordsTheAlert) {
  NSAlertScriptedFace face;
  NSAlertSetFace(&face);
  NSAlert* a = make({"Yes", "No"});
  a->setAlertStyle(NSAlertStyleCritical);
  // Presses queue up and the index counts from 0, so 1 is "No". The first run uses this press, the
  // second skips Escape and takes Return, and the third finds the queue empty, which is recorded
  // with answer -1.
  face.pressButton(1);
  face.pressKey("\033"); // no button answers Escape: ignored
  face.pressKey("\r");
  EXPECT_EQ(a->runModal(), NSAlertSecondButtonReturn);
  EXPECT_EQ(a->runModal(), NSAlertFirstButtonReturn);
  EXPECT_EQ(a->runModal(), NSModalResponseAbort); // nothing left to press
  auto asked = face.asked();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].messageText, "Title");
  EXPECT_EQ(asked[0].informativeText, "Some text");
  EXPECT_EQ(asked[0].style, NSAlertStyleCritical);
  ASSERT_EQ(asked[0].buttons.size(), 2u);
  EXPECT_EQ(asked[0].buttons[1].title, "No");
  EXPECT_EQ(asked[0].buttons[1].tag, 2);
  EXPECT_EQ(asked[2].answer, -1);
  a->release();
}

TEST_F(Alert, MovedDefaultButtonAnswersReturn) {
  NSAlertScriptedFace face;
  NSAlertSetFace(&face);
  NSAlert* a = make({"Yes", "No"});
  {
    foundation::NSAutoreleasePool pool;
    // The first button gives up Return before the second takes it, so only one button answers the
    // key.
    a->buttons()[0]->setKeyEquivalent(str(""));
    a->buttons()[1]->setKeyEquivalent(str("\r"));
  }
  face.pressKey("\r");
  EXPECT_EQ(a->runModal(), NSAlertSecondButtonReturn);
  a->release();
}

TEST_F(Alert, HeadlessFaceWritesTheAlertAndAnswersTheDefaultButton) {
  NSAlert* a = make({"Retry", "Cancel"});
  {
    foundation::NSAutoreleasePool pool;
    a->buttons()[0]->setKeyEquivalent(str(""));
    // This replaces the Escape that "Cancel" got from its title. With no face installed, the
    // button holding Return is chosen and its title printed in brackets.
    a->buttons()[1]->setKeyEquivalent(str("\r"));
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(a->runModal(), NSAlertSecondButtonReturn);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Title\nSome text\n[Cancel]\n");
  a->release();
}

TEST_F(Alert, AnAlertWithoutButtonsGetsOK) {
  NSAlert* a = make({});
  testing::internal::CaptureStderr();
  EXPECT_EQ(a->runModal(), NSAlertFirstButtonReturn);
  // Ends the capture; the text itself doesn't matter here.
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(a->buttons().size(), 1u);
  EXPECT_STREQ(a->buttons()[0]->title()->UTF8String(), "OK");
  a->release();
}
