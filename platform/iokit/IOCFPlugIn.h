#pragma once
// IOKit stand-in: plug-in interfaces of services. Interfaces are C++ objects
// with virtual methods in the COM style of IOKit: QueryInterface, AddRef and
// Release; an interface is identified by the 16 bytes of its UUID.

#include "iokit/IOKitLib.h"

#include <array>

namespace iokit {

struct IOUUIDBytes {
  std::array<UInt8, 16> bytes;
  bool operator==(const IOUUIDBytes&) const = default;
};
using REFIID = const IOUUIDBytes&;

using HRESULT = SInt32;
using ULONG = UInt32;
using LPVOID = void*;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80000004u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);

class IUnknownInterface {
public:
  virtual HRESULT QueryInterface(REFIID iid, LPVOID* ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

protected:
  virtual ~IUnknownInterface() = default;
};

class IOCFPlugInInterface : public IUnknownInterface {};

// C244E858-109C-11D4-91D4-0050E4C6426F
inline constexpr IOUUIDBytes kIOCFPlugInInterfaceID = {
    {0xC2, 0x44, 0xE8, 0x58, 0x10, 0x9C, 0x11, 0xD4, 0x91, 0xD4, 0x00, 0x50, 0xE4, 0xC6, 0x42, 0x6F}};

// Creates the plug-in of the given type for a service; the caller releases it.
kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, REFIID pluginType, REFIID interfaceType,
                                                IOCFPlugInInterface** theInterface, SInt32* theScore);

} // namespace iokit
