#pragma once
// The program's module: the first one constructed is the current module; it
// starts the libraries, creates and attaches the application, and tears
// everything down again.

#include <uia/IApplication.h>

#include <boost/filesystem/path.hpp>

#include <corefoundation/CFBundle.h>

#include <string>

namespace QZ::UIA {

class AppModule {
public:
  // The first module constructed in the process becomes the current one.
  AppModule();
  // Destroys an application that is still attached, except in the exit
  // handlers (exit() while it runs): there it is left to the process's end.
  virtual ~AppModule();
  AppModule(const AppModule&) = delete;
  AppModule& operator=(const AppModule&) = delete;

  virtual bool init() = 0;
  virtual void deInit(bool initResult) = 0;
  virtual bool initRegistry() const { return false; }
  virtual std::string getLocale(bool useRegistry) const { return useRegistry ? getLocaleInRegistry() : std::string(); }

  static AppModule* getCurrentModule() { return s_currentModule; }

  // Settles the locale, makes assertions audible and runs init; its result
  // is kept as the init result.
  bool create();
  bool getInitResult() const { return m_initResult; }

  IApplication* getApplication() const { return m_application; }
  // False, changing nothing, when one is attached already. Otherwise takes it
  // over, owner set, and runs its init; when that fails, its deInit(false)
  // (it stays attached) and false.
  bool attachApplication(IApplication* application);
  // The application's deInit with the init result, its owner cleared, then
  // it is deleted.
  void destroyApplication();

  // The first of the "AppleLanguages" values of the registry, or empty.
  std::string getLocaleInRegistry() const;
  // The bundle's short version (or its version) cut before the first ','.
  // Without one, "?.??.???" is appended and the answer is false.
  static bool getVersionInfo(std::string& text);

  // Whether the process's exit handlers run (known from the first attached
  // application on): a static module is destroyed there, after statics of
  // other files that an application's teardown reaches, so an application
  // still attached then is not torn down.
  static bool isProcessEnding();

private:
  static AppModule* s_currentModule;
  bool m_initResult = false;
  IApplication* m_application = nullptr; // owned once attached
};

namespace DETAIL {

// getVersionInfo for a given bundle (null: none).
bool getBundleVersionInfo(corefoundation::CFBundleRef bundle, std::string& text);

// The platform's start-up calls these.
class AppModuleStartup {
public:
  // The current module's create, or false without one.
  static bool init();
  // The current module's deInit with its init result, then the resource map
  // is cleared.
  static void deInit();
};

} // namespace DETAIL

// The command line, and the file to open at start-up.
class CLI {
public:
  static void setCommandLineArguments(int argc, char** argv) {
    s_argc = argc;
    s_argv = argv;
  }
  static void setCommandLineFile(const boost::filesystem::path& file) { s_commandLineFile = file.string(); }
  static int getArgc() { return s_argc; }
  static char** getArgv() { return s_argv; }
  static const std::string& getCommandLineFile() { return s_commandLineFile; }

private:
  static int s_argc;
  static char** s_argv;
  static std::string s_commandLineFile; // UTF-8
};

// A process-wide target kind, 0 at start; the keyboard-shortcut path of the
// platform runs only when it is 1.
class AppTarget {
public:
  static int& instance() {
    static int kind = 0;
    return kind;
  }
};

} // namespace QZ::UIA
