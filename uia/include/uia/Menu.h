#pragma once
// Menus: thin wrappers around native menus. Their native operations belong
// to the platform.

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
};

class HPopupMenu : public HMenu {
public:
  using HMenu::HMenu;
};

} // namespace QZ::UIA
