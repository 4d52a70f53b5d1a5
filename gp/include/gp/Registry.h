#pragma once
// A pluggable, process-wide key-value registry. Nothing is installed by
// default: every get fails until an implementation is installed.

#include <string>
#include <vector>

namespace QZ::GP {

class IRegistryImpl;

class Registry {
public:
  // How values are looked up: the application's own domain, the user's, or
  // both merged (the application's first).
  enum eGetMode { eGetApplication = 0, eGetUser = 1, eGetMerged = 2 };

  // The values of `key` from the installed implementation; false (values
  // unchanged) when none is installed or it has none.
  static bool get(const char* key, std::vector<std::string>& values, eGetMode mode);

  // Takes ownership of an implementation; a previously installed one is
  // closed and destroyed first.
  static void install(IRegistryImpl* impl);
  static bool isInstalled();

  // Closes, destroys and forgets the installed implementation; true.
  static bool deInit();

private:
  static IRegistryImpl* s_pImpl; // guarded by the registry's recursive mutex
};

class IRegistryImpl {
public:
  virtual ~IRegistryImpl() = default;
  virtual bool get(const char* key, std::vector<std::string>& values, Registry::eGetMode mode) = 0;
  virtual void close() = 0;
};

} // namespace QZ::GP
