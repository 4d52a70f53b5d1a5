/*
 * Passes registry reads to one installed implementation, which it owns, under a single recursive
 * mutex.
 */
#include "gp/Registry.h"

#include <mutex>

namespace QZ::GP {

namespace {
std::recursive_mutex s_mtxRegistry;

void closeAndDestroy(IRegistryImpl*& impl) {
  if (!impl) return;
  impl->close();
  delete impl;
  impl = nullptr;
}
} // namespace

IRegistryImpl* Registry::s_pImpl = nullptr;

bool Registry::get(const char* key, std::vector<std::string>& values, eGetMode mode) {
  // Held during the read as well, so another thread cannot replace and delete the implementation
  // meanwhile.
  std::lock_guard<std::recursive_mutex> lock(s_mtxRegistry);
  if (!s_pImpl) return false;
  return s_pImpl->get(key, values, mode);
}

void Registry::install(IRegistryImpl* impl) {
  std::lock_guard<std::recursive_mutex> lock(s_mtxRegistry);
  // Installing the current object again must do nothing: it would otherwise be deleted and then
  // kept. Null just removes the current one.
  if (impl == s_pImpl) return;
  closeAndDestroy(s_pImpl);
  s_pImpl = impl;
}

bool Registry::isInstalled() {
  std::lock_guard<std::recursive_mutex> lock(s_mtxRegistry);
  return s_pImpl != nullptr;
}

bool Registry::deInit() {
  std::lock_guard<std::recursive_mutex> lock(s_mtxRegistry);
  closeAndDestroy(s_pImpl);
  return true;
}

} // namespace QZ::GP
