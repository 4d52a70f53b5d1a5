// Accelerators, the cursor registry, the display layout and the file-dialog
// record.

#include <uia/Accelerator.h>
#include <uia/Cursor.h>
#include <uia/Display.h>
#include <uia/FileDialog.h>
#include <uia/InputState.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace QZ::UIA;
using QZ::GP::Rect;

// A lookup tries the key as given, then the key with the bits 0x00FE0000 cleared. 0x800031
// therefore becomes 0x31 and finds command 7, unless 0x800031 has its own entry. 0x20000031 has
// none of those bits, so it stays a different key from 0x31. A result of 0 means no command.
TEST(Accelerators, ExactKeysFirstThenWithoutKeypadAndHighKeyBits) {
  struct Case {
    const char* what;
    std::vector<std::pair<unsigned, int>> table;
    unsigned key;
    int command;
  };
  const std::vector<Case> cases = {
      {"keypad 1 falls back to 1", {{0x31, 7}}, 0x800031, 7},
      {"keypad 1 prefers its own entry", {{0x31, 7}, {0x800031, 8}}, 0x800031, 8},
      {"modifier bits are kept", {{0x31, 7}}, 0x20000031, 0},
      {"bits 0x00FE0000 are dropped", {{0x20000031, 9}}, 0x20FE0031, 9},
      {"the last add wins", {{0x41, 1}, {0x41, 2}}, 0x41, 2},
      {"unknown keys have no command", {{0x41, 1}}, 0x42, 0},
  };
  for (const Case& c : cases) {
    AcceleratorManager m;
    for (auto [key, command] : c.table) m.add(key, command);
    EXPECT_EQ(m.getCommand(c.key), c.command) << c.what;
    // The emptied manager must answer 0 for the same key, so neither the exact entry nor the
    // fallback entry may survive removeAll.
    m.removeAll();
    EXPECT_EQ(m.getCommand(c.key), 0) << c.what;
  }
}

// The flag is static and outlives the test. It is switched off again at the end, so a test that
// runs later in the same process finds the starting value.
TEST(InputStateFlags, ModalKeyInputStartsOff) {
  EXPECT_FALSE(InputState::getModalKeyInput());
  InputState::setModalKeyInput(true);
  EXPECT_TRUE(InputState::getModalKeyInput());
  InputState::setModalKeyInput(false);
}

// In the shifted case the first display spans 0 to 1920 with its middle at 960. The second spans
// 900 to 2500 and covers that point, so the pair counts as stacked although the left edges differ.
TEST(Displays, StackedDisplaysAreRecognisedAndSortedByTop) {
  struct Case {
    const char* what;
    std::vector<Rect> frames;
    bool vertical;
  };
  const std::vector<Case> cases = {
      {"one display", {{0, 0, 1920, 1080}}, false},
      {"side by side", {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}}, false},
      {"second below the first", {{0, 0, 1920, 1080}, {0, 1080, 1920, 2160}}, true},
      {"second above, shifted but over the midpoint", {{0, 0, 1920, 1080}, {900, -900, 2500, 0}}, true},
      {"left of the first", {{0, 0, 1920, 1080}, {-1920, 0, 0, 1080}}, false},
  };
  for (const Case& c : cases) {
    // The display list is static, so frames of the previous case would join this one if it were
    // not emptied.
    DisplayManager::s_collDisplays.clear();
    for (const Rect& f : c.frames) DisplayManager::s_collDisplays.push_back(Display{f, f, false, true});
    DisplayManager::detectVerticalLayout();
    EXPECT_EQ(DisplayManager::s_bVerticalDisplays, c.vertical) << c.what;
  }
  // Vertical: sorted by top edge.
  auto& list = DisplayManager::s_collDisplays;
  // The lower display has the smaller left edge, 0 against 100. A sort by left edge would leave it
  // in front, so finding top 0 in front shows that the top edge decided.
  list = {Display{{0, 1080, 1920, 2160}, {}, false, true}, Display{{100, 0, 1920, 1080}, {}, false, true}};
  DisplayManager::detectVerticalLayout();
  std::sort(list.begin(), list.end(), Display::tSorter());
  EXPECT_EQ(list.front().frame.top, 0);
  // Both statics go back to an empty, non-vertical layout for the tests that follow.
  DisplayManager::s_collDisplays.clear();
  DisplayManager::s_bVerticalDisplays = false;
}

TEST(CursorRegistry, StandardRegistrationHappensOnceAndIsUndoneByDeInit) {
  int released = 0;
  // Each cursor carries a deleter that counts. The registry holds the only reference, so the count
  // rises at the moment an entry is dropped.
  auto cursor = [&] { return std::shared_ptr<void>(new int(0), [&](void* p) { ++released; delete static_cast<int*>(p); }); };
  CursorManager::s_cursors.push_back(cursor()); // registered before the standard cursors
  CursorManager::deInit(); // without init: nothing happens
  EXPECT_EQ(CursorManager::s_cursors.size(), 1u);

  ASSERT_TRUE(CursorManager::init());
  // The second init also reports success, yet the single deInit below undoes the registration
  // completely.
  ASSERT_TRUE(CursorManager::init()); // registers once
  CursorManager::s_cursors.push_back(cursor()); // listed behind the standard registration's start
  CursorManager::deInit();
  EXPECT_EQ(CursorManager::s_cursors.size(), 1u) << "deInit removes what came after the registration";
  EXPECT_EQ(released, 1);
  CursorManager::deInit(); // undone already
  EXPECT_EQ(CursorManager::s_cursors.size(), 1u);

  // The registration was closed again: a new start registers anew.
  ASSERT_TRUE(CursorManager::init());
  CursorManager::s_cursors.push_back(cursor());
  CursorManager::deInit();
  EXPECT_EQ(CursorManager::s_cursors.size(), 1u);
  EXPECT_EQ(released, 2);

  // With another registration open, the standard one is not made and
  // deInit leaves the list alone.
  CursorManager::s_openRegistrationStart = 0;
  // init returns true even though it registers nothing while another registration is open.
  ASSERT_TRUE(CursorManager::init());
  CursorManager::s_cursors.push_back(cursor());
  CursorManager::deInit();
  EXPECT_EQ(CursorManager::s_cursors.size(), 2u);
  // -1 means that no registration is open. It is set by hand here because the open registration
  // was also faked by hand.
  CursorManager::s_openRegistrationStart = -1;
  // Two cursors are left, the very first one and the last one pushed, which brings the count from
  // 2 to 4.
  CursorManager::s_cursors.clear();
  EXPECT_EQ(released, 4);
}

// The order of the two setters matters: naming the initial file resets a folder mark set earlier.
TEST(FileDialogRecord, DefaultsAndTheInitialFileClearsTheFolderMark) {
  FileDialog d;
  EXPECT_TRUE(d.m_canCreateFolders);
  EXPECT_FALSE(d.m_showExtensions);
  EXPECT_TRUE(d.m_caption.empty());
  d.setInitialFileIsFolder(true);
  d.setInitialFile("/tmp/report.txt");
  EXPECT_FALSE(d.m_initialFileIsFolder);
  EXPECT_EQ(d.m_initialFile, boost::filesystem::path("/tmp/report.txt"));
}
