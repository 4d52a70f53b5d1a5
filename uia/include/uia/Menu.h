#pragma once
// Menus: thin wrappers around native menus. Their native operations belong
// to the platform.

#include <gp/CharSequence.h>

#include <map>

namespace appkit {
class NSMenu;
}

namespace QZ::UIA {

class HMenu {
public:
  HMenu() = default;
  explicit HMenu(appkit::NSMenu* menu) : m_menu(menu) {}
  virtual ~HMenu() = default; // does not release the native menu

  appkit::NSMenu* getNSMenu() const { return m_menu; }

  // Inserts a command item (a negative index appends); answers the index.
  // Flags: bit 0 disabled, bit 1 checked. A shortcut (framework key code
  // with modifier bits) becomes the item's key equivalent and an entry of
  // s_mapCommandShortcuts. 'abou' and 'quit' live in the application menu,
  // 'pref' is put there (platform).
  int insertCommandAt(int index, const GP::CharSequence<char>& title, int command, unsigned flags,
                      unsigned shortcut);
  // -1 (nothing inserted) for a popup menu without items.
  int insertSubMenuAt(int index, const GP::CharSequence<char>& title, const class HPopupMenu& popup);
  // The enabled state of the item with the command; false without one.
  bool getItemEnabledId(int command) const;

  // Shortcut -> command of every command inserted; never shrinks.
  static std::map<unsigned, int> s_mapCommandShortcuts;

  // Raise and clear the menus' initialised flag (framework start-up).
  static bool globalInit();
  static void globalDeinit();
  static bool isInitialized() { return s_bInitialized; }

protected:
  appkit::NSMenu* m_menu = nullptr; // not owned

private:
  static bool s_bInitialized;
};

class HMenuBar : public HMenu {
public:
  using HMenu::HMenu;
  // The native menu bar, beginning with the application menu.
  void create();
  // The process-wide application menu, built on first use.
  static HMenu getApplicationMenu();
};

class HPopupMenu : public HMenu {
public:
  using HMenu::HMenu;
  // A new native menu whose events go to the menu it is attached to.
  void create(int unused = 0);
};

} // namespace QZ::UIA
