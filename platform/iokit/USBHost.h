#pragma once
// The process-wide USB host behind the IOKit stand-in: the device registry
// (services, iterators, notification ports, user-client connections, all
// reference-counted) over a bus that a concrete host serves. Two hosts exist:
// the simulated bus (iokit/SimBus.h) and libusb for real hardware
// (iokit/LibusbHost.h). The host is chosen on first use by the environment
// variable QZ_USB_HOST ("sim" or "libusb", libusb when unset); tests install
// a simulated bus of their own.

#include "iokit/IOKitLib.h"
#include "iokit/IOUSBLib.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace iokit {

// The largest data stage of one control request that Linux's usbfs carries
// (and libusb refuses longer ones before they reach the kernel). Both hosts
// keep to it, so that what works on the simulated bus works on Linux.
inline constexpr UInt32 kMaxControlTransferLength = 4096;

// What a host knows of one service: a USB device, or another face (HID,
// kernel driver) of one. Backends are shared by the registry and by the
// interfaces opened on them, and must be thread-safe.
class ServiceBackend {
public:
  virtual ~ServiceBackend() = default;

  // True when the service offers the USB device interface.
  virtual bool isUSBDevice() const { return false; }
  // The device descriptor's numbers, read when the device enumerated (no bus traffic).
  virtual UInt16 vendorId() const { return 0; }
  virtual UInt16 productId() const { return 0; }
  virtual UInt16 releaseNumber() const { return 0; }
  // The configuration block of an index as the device sent it (the device
  // interface clamps it to the bytes held).
  virtual IOReturn configurationBlock(UInt8 index, std::shared_ptr<const std::vector<UInt8>>& block);
  // One synchronous control request on the default pipe.
  virtual IOReturn deviceRequest(IOUSBDevRequest& request);
  // Whether this process may use the device (a device interface is made
  // only then); kIOReturnNotPrivileged when the system refuses it.
  virtual IOReturn checkAccess() { return kIOReturnSuccess; }

  // The call interface of a kernel driver serving the device.
  virtual IOReturn openUserClient(UInt32 type);
  virtual IOReturn callMethod(UInt32 selector, const UInt64* input, UInt32 inputCnt, const void* inputStruct,
                              std::size_t inputStructCnt, UInt64* output, UInt32* outputCnt, void* outputStruct,
                              std::size_t* outputStructCnt);
};

// Counts of the registry's objects, for tests that check that callers give
// back everything they take.
struct RegistryCounts {
  long clientReferences = 0;    // references held by callers on services and iterators
  long services = 0;            // services in the registry, present or terminated but still referenced
  long presentServices = 0;     // services not terminated
  long iterators = 0;
  long connections = 0;         // open user clients
  long registryConnections = 0; // registry connections (master ports) not given back
  long notificationPorts = 0;
  long interfaces = 0;          // plug-in and device interfaces alive
  long overReleases = 0;        // releases of objects that held no caller reference
};

class USBHost : public std::enable_shared_from_this<USBHost> {
public:
  USBHost();
  virtual ~USBHost();
  USBHost(const USBHost&) = delete;
  USBHost& operator=(const USBHost&) = delete;

  virtual const char* name() const = 0;
  // The longest data stage of one control request the host carries.
  virtual UInt32 maxControlTransferLength() const { return kMaxControlTransferLength; }
  RegistryCounts counts() const;

  // The registry side of the IOKit calls (iokit/IOKitLib.h).
  kern_return_t openRegistryConnection(mach_port_t* port);
  kern_return_t closeRegistryConnection(mach_port_t port);
  kern_return_t retainObject(io_object_t object);
  kern_return_t releaseObject(io_object_t object);
  io_object_t iteratorNext(io_iterator_t iterator);
  kern_return_t copyProperties(io_registry_entry_t entry, CFMutableDictionaryRef* properties);
  IONotificationPortRef createNotificationPort(mach_port_t master);
  // Works whether or not the port's host still exists.
  static void destroyNotificationPort(IONotificationPortRef port);
  kern_return_t addNotification(IONotificationPortRef port, const char* type, CFDictionaryRef matching,
                                IOServiceMatchingCallback callback, void* refCon, io_iterator_t* iterator);
  // The backend of a present service (null when there is none, or it was terminated).
  std::shared_ptr<ServiceBackend> backendOf(io_service_t service, IOReturn* why = nullptr);
  kern_return_t openConnection(io_service_t service, UInt32 type, io_connect_t* connect);
  kern_return_t closeConnection(io_connect_t connect);
  std::shared_ptr<ServiceBackend> backendOfConnection(io_connect_t connect);

  // The services present whose class and properties match, in registry order.
  std::vector<io_service_t> presentServices(const char* className);

  // Delivers the pending callouts of a notification port on the calling thread.
  static void dispatchNotifications(IONotificationPortRef port);
  // How many callouts wait on a port.
  static std::size_t pendingNotifications(IONotificationPortRef port);
  // Called (on the thread that queued it) whenever a callout is queued on the
  // port; the run-loop source of the port uses it to wake its run loop.
  static void setNotificationWakeHandler(IONotificationPortRef port, std::function<void()> wake);
  // The port's run-loop source, made on first request.
  static corefoundation::CFRunLoopSourceRef runLoopSourceOf(IONotificationPortRef port);

  // Life counting of plug-in and device interfaces.
  void interfaceCreated();
  void interfaceDestroyed();

protected:
  // Whether the host could start; without it no registry connection is made.
  virtual bool started() = 0;
  // Brings the registry up to date with the bus before it is searched.
  virtual void refresh() {}

  // For the concrete hosts: a fresh service (never a reused number) of a
  // class, with its registry properties (retained here).
  io_service_t publishService(const std::string& className, std::shared_ptr<ServiceBackend> backend,
                              CFDictionaryRef properties);
  // The service leaves the registry: termination notifications are queued;
  // it lives on, not present, while callers hold references.
  void terminateService(io_service_t service);

private:
  struct Registry;
  std::unique_ptr<Registry> m_registry;
};

// The installed host; made from QZ_USB_HOST on first use.
std::shared_ptr<USBHost> usbHost();
// Installs a host for the process and returns the previous one (may be null).
std::shared_ptr<USBHost> installUSBHost(std::shared_ptr<USBHost> host);

// A USB device this process may not use: on Linux, a device node whose
// permissions leave this user out (no udev rule grants access).
struct AccessRefusal {
  int bus = 0;    // the system's bus number
  int device = 0; // and device number on it
  UInt16 vendorId = 0;
  UInt16 productId = 0;
  std::string node; // the device node, /dev/bus/usb/BBB/DDD
};

// Told of each refusal once per enumeration of the device (as the host's
// line on stderr says it), on the thread that met it: the scan's, which may
// be any thread. An observer must not block, nor call into the host.
using AccessRefusalObserver = std::function<void(const AccessRefusal&)>;
// Returns a token for removeAccessRefusalObserver.
int addAccessRefusalObserver(AccessRefusalObserver observer);
void removeAccessRefusalObserver(int token);
// For hosts: tells every observer.
void reportAccessRefusal(const AccessRefusal& refusal);

// The product ids that a rule granting access to a device should name
// beside the device's own (its other modes, as the program knows them). Set
// by the program; without it a rule names the device's own product id.
using RelatedProductIds = std::function<std::vector<UInt16>(UInt16 vendorId, UInt16 productId)>;
void setRelatedProductIds(RelatedProductIds related);
// The udev rule line that gives the user at the seat access to the device
// and its related product ids:
//   SUBSYSTEM=="usb", ATTR{idVendor}=="3a7c", ATTR{idProduct}=="4400|4402", TAG+="uaccess"
std::string accessRuleLine(UInt16 vendorId, UInt16 productId);

// Registry properties of a USB device service: idVendor, idProduct,
// bcdDevice and the three string properties when not empty.
CFMutableDictionaryRef makeUSBDeviceProperties(UInt16 vendor, UInt16 product, UInt16 release,
                                               const std::string& manufacturer, const std::string& productName,
                                               const std::string& serial);

} // namespace iokit
