#pragma once
// IOKit stand-in: the device registry as the USB library uses it. Services,
// iterators and connections are reference-counted objects named by 32-bit
// numbers; a number is never reused. The registry is served by the
// process-wide USB host (iokit/USBHost.h): the simulated bus or libusb.

#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFRunLoop.h"
#include "iokit/IOReturn.h"

#include <cstddef>

namespace iokit {

using corefoundation::CFAllocatorRef;
using corefoundation::CFDictionaryRef;
using corefoundation::CFMutableDictionaryRef;

using mach_port_t = UInt32;
using io_object_t = UInt32;
using io_service_t = io_object_t;
using io_registry_entry_t = io_object_t;
using io_iterator_t = io_object_t;
using io_connect_t = io_object_t;
using task_port_t = mach_port_t;
using io_name_t = char[128];

inline constexpr mach_port_t MACH_PORT_NULL = 0;
inline constexpr mach_port_t kIOMasterPortDefault = 0;
inline constexpr mach_port_t bootstrap_port = 0;
inline constexpr IOOptionBits kNilOptions = 0;

// The current task; its name only identifies the caller.
mach_port_t mach_task_self();

// A connection to the device registry; fails (non-zero) when the USB host
// cannot start. Give it back with mach_port_deallocate.
kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort);
kern_return_t mach_port_deallocate(task_port_t task, mach_port_t name);

// A matching description {"IOProviderClass": name}; further keys must equal
// the registry properties of a service for it to match.
CFMutableDictionaryRef IOServiceMatching(const char* name);

kern_return_t IOObjectRetain(io_object_t object);
kern_return_t IOObjectRelease(io_object_t object);
// The next object of an iterator, with a reference for the caller; 0 at the end.
io_object_t IOIteratorNext(io_iterator_t iterator);

// A copy of the registry properties of a service (the caller releases it).
kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, CFMutableDictionaryRef* properties,
                                                CFAllocatorRef allocator, IOOptionBits options);
// A copy of one registry property (the caller releases it), or null.
corefoundation::CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, corefoundation::CFStringRef key,
                                                          CFAllocatorRef allocator, IOOptionBits options);

// The storage media of the registry (iokit/IOMedia.h): a BSD device name
// matches its media object, whose ancestors in the service plane lead up
// through the whole medium to the storage driver. These calls serve the
// media objects; the USB library finds its services through notifications.
using boolean_t = int;
inline constexpr const char* kIOServicePlane = "IOService";

// A matching description {"IOProviderClass": "IOMedia", "BSD Name": name}.
CFMutableDictionaryRef IOBSDNameMatching(mach_port_t masterPort, UInt32 options, const char* bsdName);
// The first service that matches, with a reference for the caller; 0 when
// none does. Consumes one reference of `matching`.
io_service_t IOServiceGetMatchingService(mach_port_t masterPort, CFDictionaryRef matching);
// The entry's parent in the plane, with a reference for the caller;
// kIOReturnNoDevice at the top.
kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const char* plane,
                                            io_registry_entry_t* parent);
// True when the object is of the class or of a subclass of it.
boolean_t IOObjectConformsTo(io_object_t object, const char* className);

// Notifications. A notification port collects the callouts of its armed
// notifications; they are delivered from its run-loop source.
class IONotificationPort;
using IONotificationPortRef = IONotificationPort*;
using IOServiceMatchingCallback = void (*)(void* refcon, io_iterator_t iterator);

inline constexpr const char* kIOFirstMatchNotification = "IOServiceFirstMatch";
inline constexpr const char* kIOMatchedNotification = "IOServiceMatched";
inline constexpr const char* kIOTerminatedNotification = "IOServiceTerminate";

IONotificationPortRef IONotificationPortCreate(mach_port_t masterPort);
// Also invalidates the port's run-loop source.
void IONotificationPortDestroy(IONotificationPortRef notify);
// The port's run-loop source (owned by the port): added to a run loop, it
// delivers the port's callouts on that loop's thread.
corefoundation::CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify);

// Arms a notification and returns its iterator, which already holds the
// matching services present (first match) or none (termination). Consumes
// one reference of `matching`.
kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort, const char* notificationType,
                                               CFDictionaryRef matching, IOServiceMatchingCallback callback,
                                               void* refCon, io_iterator_t* notification);

// User clients (a kernel driver's call interface).
kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, UInt32 type, io_connect_t* connect);
kern_return_t IOServiceClose(io_connect_t connect);
kern_return_t IOConnectCallMethod(io_connect_t connection, UInt32 selector, const UInt64* input, UInt32 inputCnt,
                                  const void* inputStruct, std::size_t inputStructCnt, UInt64* output,
                                  UInt32* outputCnt, void* outputStruct, std::size_t* outputStructCnt);

} // namespace iokit
