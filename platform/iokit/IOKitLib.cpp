// The IOKit calls, served by the installed USB host.

#include "iokit/IOKitLib.h"
#include "iokit/IOPMLib.h"

#include "corefoundation/CFString.h"
#include "iokit/IOCFPlugIn.h"
#include "iokit/IOMedia.h"
#include "iokit/IOUSBLib.h"
#include "iokit/USBHost.h"

#include <atomic>
#include <string>
#include <map>
#include <mutex>

namespace iokit {

using namespace corefoundation;

mach_port_t mach_task_self() { return 0x203; }

kern_return_t IOMasterPort(mach_port_t, mach_port_t* masterPort) {
  return usbHost()->openRegistryConnection(masterPort);
}

kern_return_t mach_port_deallocate(task_port_t, mach_port_t name) {
  return usbHost()->closeRegistryConnection(name);
}

// Returns null for a null name or when the class string cannot be made; otherwise the caller owns
// one reference to the new dictionary.
CFMutableDictionaryRef IOServiceMatching(const char* name) {
  if (!name) return nullptr;
  CFStringRef cls = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
  if (!cls) return nullptr;
  CFMutableDictionaryRef d =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(d, CFSTR(kIOProviderClassKey), cls);
  // The type callbacks made the dictionary retain the string, so the creation reference has to be
  // given up here or the string would leak with every call.
  CFRelease(cls);
  return d;
}

kern_return_t IOObjectRetain(io_object_t object) {
  // Media and USB host objects share one number space, so the media table is asked first and any
  // number it does not hold goes to the host. IOObjectRelease must choose the same way, or a
  // reference would be counted in one place and dropped in the other.
  if (DETAIL::isMediaObject(object)) return DETAIL::mediaRetain(object);
  return usbHost()->retainObject(object);
}

kern_return_t IOObjectRelease(io_object_t object) {
  if (DETAIL::isMediaObject(object)) return DETAIL::mediaRelease(object);
  return usbHost()->releaseObject(object);
}

io_object_t IOIteratorNext(io_iterator_t iterator) { return usbHost()->iteratorNext(iterator); }

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, CFMutableDictionaryRef* properties,
                                                CFAllocatorRef, IOOptionBits) {
  if (DETAIL::isMediaObject(entry)) return DETAIL::mediaCopyProperties(entry, properties);
  return usbHost()->copyProperties(entry, properties);
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef allocator,
                                          IOOptionBits options) {
  if (!key) return nullptr;
  CFMutableDictionaryRef all = nullptr;
  if (IORegistryEntryCreateCFProperties(entry, &all, allocator, options) != KERN_SUCCESS || !all) return nullptr;
  // The value is retained before the dictionary goes, because the dictionary may hold the last
  // other reference to it.
  CFTypeRef value = CFRetain(CFDictionaryGetValue(all, key));
  CFRelease(all);
  return value;
}

CFMutableDictionaryRef IOBSDNameMatching(mach_port_t, UInt32, const char* bsdName) {
  if (!bsdName) return nullptr;
  CFStringRef name = CFStringCreateWithCString(nullptr, bsdName, kCFStringEncodingUTF8);
  if (!name) return nullptr;
  CFMutableDictionaryRef d = IOServiceMatching(kIOMediaClass);
  if (d) CFDictionarySetValue(d, CFSTR(kIOBSDNameKey), name);
  CFRelease(name);
  return d;
}

// Looks only among the block devices. The reference to matching is consumed whether or not a
// service is found, so the caller must not release it after either result.
io_service_t IOServiceGetMatchingService(mach_port_t, CFDictionaryRef matching) {
  if (!matching) return 0;
  io_service_t found = DETAIL::mediaMatchingService(matching);
  CFRelease(matching);
  return found;
}

kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const char* plane,
                                            io_registry_entry_t* parent) {
  // Cleared before any check, so a caller that ignores the result still sees 0 on failure.
  if (parent) *parent = 0;
  if (!plane || std::string(plane) != kIOServicePlane) return kIOReturnBadArgument;
  // Only media objects have a parent walk. A USB host object gets this answer, and so does the
  // number of a media object that has already gone.
  if (!DETAIL::isMediaObject(entry)) return kIOReturnUnsupported;
  return DETAIL::mediaParent(entry, parent);
}

boolean_t IOObjectConformsTo(io_object_t object, const char* className) {
  // Looks in the media table only, so the number of a USB host object gives false for every class
  // name, even a general one such as IOService.
  return DETAIL::mediaConformsTo(object, className);
}

IONotificationPortRef IONotificationPortCreate(mach_port_t masterPort) {
  return usbHost()->createNotificationPort(masterPort);
}

// Power registrations have ports of their own (IOPMLib.cpp).
void IONotificationPortDestroy(IONotificationPortRef notify) {
  // A power port is a different structure behind the same pointer type, so it has to be recognised
  // before USBHost handles the pointer as one of its own ports.
  if (DETAIL::isPowerPort(notify)) DETAIL::destroyPowerPort(notify);
  else USBHost::destroyNotificationPort(notify);
}

CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify) {
  if (DETAIL::isPowerPort(notify)) return DETAIL::powerPortSource(notify);
  return USBHost::runLoopSourceOf(notify);
}

kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort, const char* notificationType,
                                               CFDictionaryRef matching, IOServiceMatchingCallback callback,
                                               void* refCon, io_iterator_t* notification) {
  return usbHost()->addNotification(notifyPort, notificationType, matching, callback, refCon, notification);
}

kern_return_t IOServiceOpen(io_service_t service, task_port_t, UInt32 type, io_connect_t* connect) {
  return usbHost()->openConnection(service, type, connect);
}

kern_return_t IOServiceClose(io_connect_t connect) { return usbHost()->closeConnection(connect); }

kern_return_t IOConnectCallMethod(io_connect_t connection, UInt32 selector, const UInt64* input, UInt32 inputCnt,
                                  const void* inputStruct, std::size_t inputStructCnt, UInt64* output,
                                  UInt32* outputCnt, void* outputStruct, std::size_t* outputStructCnt) {
  auto backend = usbHost()->backendOfConnection(connection);
  if (!backend) return kIOReturnBadArgument;
  return backend->callMethod(selector, input, inputCnt, inputStruct, inputStructCnt, output, outputCnt,
                             outputStruct, outputStructCnt);
}

// ---------------------------------------------------------------- interfaces

namespace {

// Reference counting shared by the plug-in and the device interface.
template <class Base> class Counted : public Base {
public:
  // The shared pointer keeps the host alive as long as the interface exists, and the constructor
  // and destructor report to it in pairs. The host is still reachable in the destructor body,
  // since members are destroyed after it.
  explicit Counted(std::shared_ptr<USBHost> host) : m_host(std::move(host)) { m_host->interfaceCreated(); }
  ~Counted() override { m_host->interfaceDestroyed(); }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The count is kept in a local because the member is gone after the delete. The decrement is
    // atomic, so when several threads release at once exactly one of them sees 0.
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

protected:
  std::shared_ptr<USBHost> m_host;

private:
  // Starts at 1, which is the reference of whoever created the object; no AddRef is needed after
  // new.
  std::atomic<ULONG> m_refs{1};
};

// Passes descriptor values and control requests to the backend, and keeps its own copies of
// configuration blocks so that it can hand out pointers into them.
class DeviceInterface final : public Counted<IOUSBDeviceInterface> {
public:
  DeviceInterface(std::shared_ptr<USBHost> host, std::shared_ptr<ServiceBackend> backend)
      : Counted(std::move(host)), m_backend(std::move(backend)) {}

  HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Only the device interface is offered, so a caller cannot get from here back to the plug-in
    // that made it.
    if (iid != kIOUSBDeviceInterfaceID) return E_NOINTERFACE;
    AddRef();
    *ppv = this;
    return S_OK;
  }

  IOReturn GetDeviceVendor(UInt16* v) override { return put(v, m_backend->vendorId()); }
  IOReturn GetDeviceProduct(UInt16* v) override { return put(v, m_backend->productId()); }
  IOReturn GetDeviceReleaseNumber(UInt16* v) override { return put(v, m_backend->releaseNumber()); }

  // The returned pointer leads into m_configs. Entries are not erased or changed once stored, and
  // a map does not move its elements when it grows, so the pointer stays valid until the last
  // Release of this interface.
  IOReturn GetConfigurationDescriptorPtr(UInt8 index, IOUSBConfigurationDescriptorPtr* desc) override {
    if (!desc) return kIOReturnBadArgument;
    *desc = nullptr;
    // Held across the backend read, so two threads asking for the same index share one stored
    // block.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto cached = m_configs.find(index);
    if (cached == m_configs.end()) {
      std::shared_ptr<const std::vector<UInt8>> raw;
      // A failure is returned without storing anything, so the next call for this index asks the
      // backend again.
      if (IOReturn r = m_backend->configurationBlock(index, raw); r != kIOReturnSuccess) return r;
      if (!raw || raw->size() < sizeof(IOUSBConfigurationDescriptor)) return kIOUSBConfigNotFound;
      // The caller walks wTotalLength bytes: never let it claim more than is held.
      std::vector<UInt8> block(*raw);
      // The total length is a 16-bit field, so a longer block could not be described by its own
      // header.
      if (block.size() > 0xFFFF) block.resize(0xFFFF);
      // Bytes 2 and 3 hold the total length, low byte first. If they claim 256 (0x00, 0x01) but
      // only 34 bytes are held, they are rewritten to 0x22, 0x00. A claim smaller than the block
      // is left as it is.
      unsigned total = block[2] | (block[3] << 8);
      if (total > block.size()) {
        block[2] = static_cast<UInt8>(block.size() & 0xFF);
        block[3] = static_cast<UInt8>(block.size() >> 8);
      }
      cached = m_configs.emplace(index, std::move(block)).first;
    }
    *desc = reinterpret_cast<IOUSBConfigurationDescriptorPtr>(cached->second.data());
    return kIOReturnSuccess;
  }

  IOReturn DeviceRequest(IOUSBDevRequest* req) override {
    // A request without a data stage may have a null pData; a non-zero length needs a buffer.
    if (!req || (req->wLength && !req->pData)) return kIOReturnBadArgument;
    return m_backend->deviceRequest(*req);
  }

  IOReturn GetMaxControlTransferLength(UInt32* length) override {
    if (!length) return kIOReturnBadArgument;
    *length = m_host->maxControlTransferLength();
    return kIOReturnSuccess;
  }

private:
  static IOReturn put(UInt16* out, UInt16 v) {
    if (!out) return kIOReturnBadArgument;
    *out = v;
    return kIOReturnSuccess;
  }

  std::shared_ptr<ServiceBackend> m_backend;
  std::mutex m_mutex;
  // Copies of the configuration blocks by index, guarded by m_mutex and filled on first request.
  std::map<UInt8, std::vector<UInt8>> m_configs;
};

// The first object a client gets for a service; its use is to hand out device interfaces through
// QueryInterface.
class USBPlugIn final : public Counted<IOCFPlugInInterface> {
public:
  USBPlugIn(std::shared_ptr<USBHost> host, std::shared_ptr<ServiceBackend> backend)
      : Counted(std::move(host)), m_backend(std::move(backend)) {}

  HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Each query makes a separate device interface with its own count and its own descriptor
    // copies. It shares the host and backend directly, so the plug-in may be released while the
    // interface is still in use.
    if (iid == kIOUSBDeviceInterfaceID) {
      *ppv = static_cast<IOUSBDeviceInterface*>(new DeviceInterface(m_host, m_backend));
      return S_OK;
    }
    if (iid == kIOCFPlugInInterfaceID) {
      // The same object is handed out again, so the new pointer needs a reference of its own.
      AddRef();
      *ppv = static_cast<IOCFPlugInInterface*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }

private:
  std::shared_ptr<ServiceBackend> m_backend;
};

} // namespace

// Succeeds only for the USB device client type together with the plug-in interface. On every
// failure after the null check the caller finds a null interface, and on success it holds the
// single initial reference.
kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, REFIID pluginType, REFIID interfaceType,
                                                IOCFPlugInInterface** theInterface, SInt32* theScore) {
  if (!theInterface) return kIOReturnBadArgument;
  *theInterface = nullptr;
  if (theScore) *theScore = 0;
  if (pluginType != kIOUSBDeviceUserClientTypeID || interfaceType != kIOCFPlugInInterfaceID)
    return kIOReturnUnsupported;
  auto host = usbHost();
  IOReturn why = kIOReturnSuccess;
  // A null backend comes with its reason in why, which becomes the result of this call.
  auto backend = host->backendOf(service, &why);
  if (!backend) return why;
  if (!backend->isUSBDevice()) return kIOReturnUnsupported;
  // Access is checked before the plug-in is made, so a refusal reaches the caller here and there
  // is nothing to release.
  if (IOReturn r = backend->checkAccess(); r != kIOReturnSuccess) return r;
  *theInterface = new USBPlugIn(host, std::move(backend));
  return KERN_SUCCESS;
}

} // namespace iokit
