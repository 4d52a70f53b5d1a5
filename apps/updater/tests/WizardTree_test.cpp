// The configuration record and the wizard's widget tree: what the style
// sheet's selectors rely on.

#include "updater/FirmwareUpdaterConfig.h"
#include "updater/UpdateWizardMainWidget.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only the title, the fifth argument, varies between wizards; its length is what the large-title
// test changes.
std::shared_ptr<QZ::UpdateWizardMainWidget> makeWizard(const std::string& title) {
  return std::make_shared<QZ::UpdateWizardMainWidget>("Brevik Arc", "BVP", "BVP", "Brevik Arc Updater", title, "(c)",
                                                      "1.0.0 (R279)", "a", "b", "c", "d", "");
}

// Looks at direct children only and gives the nth match, counting from 0, or null when there are
// fewer. The && lets nth go down only on a matching id, so other children in between do not count.
// The pointer belongs to the tree and lasts no longer than it.
const QZ::VWK::Widget* child(const QZ::VWK::Widget& w, const char* id, int nth = 0) {
  for (const auto& c : w.getChildren())
    if (c->getId() == id && nth-- == 0) return c.get();
  return nullptr;
}

TEST(FirmwareUpdaterConfig, TitleIsTheApplicationNameAndTheVersionStaysOutsideABundle) {
  QZ::FirmwareUpdaterConfig c("Brevik Arc", "BVP", "BVP", "Brevik Arc Updater", "BREVIK ARC UPDATER", "(c)",
                              "1.0.0 (R279)", "1", "2", "3", "4", "", "key", {}, {}, {}, {}, {}, {}, {}, {});
  // The two titles passed in differ only in case, so this shows that the window title comes from
  // the fourth argument and not the fifth.
  EXPECT_EQ(c.windowTitle, "Brevik Arc Updater");
  EXPECT_EQ(c.versionText, "1.0.0 (R279)") << "a test program has no bundle version";
  // The callback was passed in empty, so calling it throws instead of answering false.
  EXPECT_THROW(c.isUpdateRunning(), boost::bad_function_call);
}

TEST(WizardTree, IdsStylesAndPlaces) {
  auto w = makeWizard("BREVIK ARC UPDATER");
  EXPECT_EQ(w->getClass(), qz::symbol("Bar"));
  EXPECT_EQ(w->getStyle(), qz::symbol("FirmwareUpdaterMainWidget"));
  ASSERT_EQ(w->getChildren().size(), 3u);
  const auto* title = child(*w, "FirmwareUpdaterTitlePanel");
  ASSERT_NE(title, nullptr);
  const auto* headline = child(*title, "FirmwareUpdaterTitlePanelHeadline");
  ASSERT_NE(headline, nullptr);
  EXPECT_EQ(w->getAboutButton()->getParent(), headline) << "the About button belongs to the headline label";
  EXPECT_EQ(w->getAboutButton()->getText(), "About");

  // Three rows, each with "Value" first and "Label" second.
  const auto* revisions = w->getUpdaterFirmwareValue()->getParent()->getParent();
  // Two steps up from the value: its row, then the panel that holds the rows. The sizes are
  // asserted, not just expected, because the indexing below would run past the end of a shorter
  // list.
  ASSERT_EQ(revisions->getChildren().size(), 3u);
  const char* captions[] = {"Updater Firmware", "Installed Firmware", "Serial Number"};
  for (int i = 0; i < 3; ++i) {
    const auto& row = revisions->getChildren()[static_cast<std::size_t>(i)];
    EXPECT_EQ(row->getId(), qz::symbol("FirmwareUpdaterFirmwarePanelRevisionsRow"));
    ASSERT_EQ(row->getChildren().size(), 2u);
    EXPECT_EQ(row->getChildren()[0]->getId(), qz::symbol("Value"));
    EXPECT_EQ(row->getChildren()[1]->getId(), qz::symbol("Label"));
    EXPECT_EQ(static_cast<QZ::VWK::Label&>(*row->getChildren()[1]).getText(), captions[i]);
  }
  EXPECT_EQ(w->getInstalledFirmwareValue()->getStyle(), qz::symbol("FirmwareUpdaterInstalledFirmwareRevisionValue"));
  // getAttribute gives a pointer, null for an attribute that is not set, so this dereference needs
  // product to be there.
  EXPECT_EQ(*w->getDeviceImage()->getAttribute(qz::symbol("product")), "BVP");

  // Buttons: action right-most in a right-to-left panel, then quit.
  EXPECT_EQ(w->getActionButton()->getText(), "?ACTION?");
  EXPECT_EQ(w->getQuitButton()->getText(), "QUIT");
  EXPECT_EQ(w->getActionButton()->getParent()->getChildren()[0], w->getActionButton());
  // Visible at start: everything but the spinner and the About overlay.
  EXPECT_FALSE(w->getSpinner()->isActive());
  EXPECT_FALSE(w->getAboutOverlay()->isActive());
  EXPECT_TRUE(w->getAboutOverlay()->isNoAlign());
  EXPECT_FALSE(w->getAboutPanel()->isEnabled());
  EXPECT_TRUE(w->getInfoIcon()->isActive());
}

TEST(WizardTree, TheAboutTitleIsLargeFrom37Bytes) {
  const std::string t36(36, 'A'), t37(37, 'A');
  // The temporary wizard lives until the end of the statement, long enough for a null check. w37
  // is kept in a variable because the string behind its pointer is read in later statements.
  EXPECT_EQ(makeWizard(t36)->getAboutTitle()->getAttribute(qz::symbol("titleLength")), nullptr);
  auto w37 = makeWizard(t37);
  const std::string* large = w37->getAboutTitle()->getAttribute(qz::symbol("titleLength"));
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(*large, "large");
  // Counted in bytes: 18 two-byte letters and one more byte.
  std::string utf8;
  for (int i = 0; i < 18; ++i) utf8 += "\xC3\x84";
  // 36 bytes, so still no attribute. One more byte makes 37 and sets it, though the title then has
  // only 19 letters.
  EXPECT_EQ(makeWizard(utf8)->getAboutTitle()->getAttribute(qz::symbol("titleLength")), nullptr);
  EXPECT_NE(makeWizard(utf8 + "A")->getAboutTitle()->getAttribute(qz::symbol("titleLength")), nullptr);
}

} // namespace
