#include "dvl2/USBDeviceFactory.h"

#include "src/USB/USBDeviceFactoryOSImpl_DVL2_MACOS.h"

namespace QZ::DVL2 {

USBDeviceFactory::USBDeviceFactory() : m_pImpl(new OSImpl(*this)) {}

USBDeviceFactory::~USBDeviceFactory() { delete m_pImpl; }

void USBDeviceFactory::setCallbacks(Callback onAdded, Callback onRemoved) {
  m_onDeviceAdded = std::move(onAdded);
  m_onDeviceRemoved = std::move(onRemoved);
}

bool USBDeviceFactory::initWithDeviceFilter(const USBDeviceFilter& filter, bool keepWatching) {
  if (filter.m_className.empty()) return false;
  if (m_bInitialised) {
    m_pImpl->deInit();
    m_bInitialised = false;
  }
  m_bInitialised = m_pImpl->initWithDeviceFilter(filter);
  // A one-shot scan stops at once; a failed start gives back what it had set up.
  if (!keepWatching || !m_bInitialised) m_pImpl->deInit();
  return m_bInitialised;
}

void USBDeviceFactory::deInit() {
  m_bInitialised = false;
  m_pImpl->deInit();
}

} // namespace QZ::DVL2
