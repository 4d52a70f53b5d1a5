#pragma once
// The application object: the event target of last resort. Menu commands,
// activation, quit requests and the other application events arrive here;
// command-range events go to the main window first. It owns the platform part
// that runs delayed and main-thread work, the event-timer manager, the menu
// bar, the accelerator table and the power notifications.

#include <uia/Accelerator.h>
#include <uia/EventTarget.h>
#include <uia/EventTimer.h>
#include <uia/IApplication.h>
#include <uia/Menu.h>
#include <uia/PowerManager.h>

#include <string>
#include <vector>

namespace QZ::UIA {

class MainWindow;
class Window;

namespace DETAIL {
class ImplApplication;
}

class Application : public EventTarget, public IApplication {
public:
  // The first receiver of command events.
  struct WndEventExtra {
    MainWindow* mainWindow = nullptr;
  };

  Application();
  // Deletes the platform part first: its pending delayed calls never run.
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The current module's attached application, or null.
  static Application* getApplication();

  // Routes through onWndEvent with the main window; when this event set the
  // quit flag, asks the platform to terminate after a zero delay.
  bool sendEvent(unsigned id, EventData* data) override;
  // The 'quit' command asks EVENT_APP_QUERY_QUIT and, when allowed, forgets
  // the main window and sets the quit flag; handled either way.
  bool onEvent(unsigned id, EventData* data) override;

  bool init() override;
  void deInit(bool initResult) override;
  void postQuit() override;
  // Ends the nested runs that are open (the menu popup's tracking, modal
  // runs), as Escape would; each returns once control is back in it. With
  // `forGood` no menu popup opens any more. True when none was open.
  static bool endNestedRuns(bool forGood);
  void executeOnMainThread(std::function<void()> fn) override;
  virtual std::string getHostName() { return "Standalone"; }
  virtual int getHostVersion() { return 0; }
  virtual std::string getHostVersionString() { return {}; }
  unsigned getMasterTimerTimeout() override { return m_timerManager.getMasterTimerTimeout(); }
  void setMasterTimerTimeout(unsigned ms) override { m_timerManager.setMasterTimerTimeout(ms); }
  TimerHandle executeAfter(std::chrono::microseconds delay, std::function<void()> fn) override;
  void cancelTimer(TimerHandle timer) override;
  // Command-range events (1200-1299) go to the extra's main window first.
  virtual bool onWndEvent(unsigned id, EventData* data, const WndEventExtra& extra);
  virtual void onSystemSleep() {}
  virtual void onSystemWake() {}
  void setModuleOwner(AppModule* owner) override { m_moduleOwner = owner; }
  int run() override { return -1; } // the platform run loop drives the program

  bool sendWndEvent(unsigned id, EventData* data, const WndEventExtra& extra) { return onWndEvent(id, data, extra); }

  void setApplicationTitle(const char* title) { m_title = title ? title : ""; }
  const std::string& getApplicationTitle() const { return m_title; }
  void setMainWindow(MainWindow* window) { m_mainWindow = window; }
  MainWindow* getMainWindow() const { return m_mainWindow; }
  AppModule* getModuleOwner() const { return m_moduleOwner; }
  // Set by postQuit, an allowed 'quit' command or the main window's end;
  // never cleared.
  bool getQuitFlag() const { return m_quit; }
  bool useBackingScale() const { return m_useBackingScale; }

  HMenuBar& getMenuBar() { return m_menuBar; }
  // Keeps the bar, makes its native menu the main menu and copies the menu
  // shortcuts into the accelerator table (platform).
  void setMenu(const HMenuBar& bar);
  AcceleratorManager& getAcceleratorManager() { return m_accelerators; }
  EventTimerManager& getEventTimerManager() { return m_timerManager; }
  DETAIL::ImplApplication& getImpl() { return *m_impl; }

  // The window list: every listed window is destroyed at termination.
  static void addWindow(Window* window);
  static void removeWindow(Window* window);
  static void destroyAllWindows();
  static const std::vector<Window*>& getWindows();

private:
  DETAIL::ImplApplication* m_impl = nullptr; // owned
  AppModule* m_moduleOwner = nullptr;
  std::string m_title;
  MainWindow* m_mainWindow = nullptr; // not owned
  bool m_quit = false;
  bool m_useBackingScale = false;
  PowerManager m_powerManager;
  HMenuBar m_menuBar;
  AcceleratorManager m_accelerators;
  EventTimerManager m_timerManager;
};

} // namespace QZ::UIA
