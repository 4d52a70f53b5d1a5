// The emulated controller as libusb and the libusb host see it: enumeration,
// the outcomes of a request on the wire and the return codes they become,
// and the mode switches that make it leave and come back.

#include "RealPathFixture.h"

#include <libusb-1.0/libusb.h>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

using namespace QZ::SIM;
using namespace QZ::SIM::TEST;
using namespace iokit;
using namespace std::chrono_literals;

namespace {

const BrevikArcPersonality kArc;

// A libusb context of the test's own, beside the host's.
struct Libusb {
  libusb_context* ctx = nullptr;
  Libusb() { libusb_init(&ctx); }
  ~Libusb() {
    if (ctx) libusb_exit(ctx);
  }
  libusb_device_handle* open(std::uint16_t product) const {
    return libusb_open_device_with_vid_pid(ctx, kArc.vendorId, product);
  }
};

std::string asciiOf(const std::uint8_t* d, UInt32 n) {
  std::string s;
  for (UInt32 i = 2; i + 1 < n && i < d[0]; i += 2) s.push_back(static_cast<char>(d[i]));
  return s;
}

std::string serialOf(DeviceInterface& dev) {
  std::uint8_t buf[255] = {};
  UInt32 done = 0;
  if (dev.request(0x80, 6, 0x0303, 0, buf, sizeof buf, &done) != kIOReturnSuccess) return "?";
  return asciiOf(buf, done);
}

} // namespace

TEST_F(RealPathTest, LibusbSeesTheControllerAsOnARealBus) {
  plug(eHost::eLibusb);
  ASSERT_TRUE(testbed->present());
  Libusb usb;
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(usb.ctx, &list);
  ASSERT_EQ(n, 1);
  libusb_device* dev = list[0];
  libusb_device_descriptor d{};
  ASSERT_EQ(libusb_get_device_descriptor(dev, &d), 0);
  EXPECT_EQ(d.idVendor, kArc.vendorId);
  EXPECT_EQ(d.idProduct, kArc.productId);
  EXPECT_EQ(d.bcdDevice, kArc.release);
  EXPECT_EQ(libusb_get_bus_number(dev), UmockdevBrevikArc::kBusNumber);
  EXPECT_EQ(libusb_get_device_address(dev), testbed->deviceNumber());
  EXPECT_EQ(libusb_get_device_speed(dev), LIBUSB_SPEED_HIGH);

  // The configuration as sysfs holds it: the run-time DFU interface and its
  // functional descriptor with the transfer size.
  libusb_config_descriptor* cfg = nullptr;
  ASSERT_EQ(libusb_get_config_descriptor(dev, 0, &cfg), 0);
  ASSERT_EQ(cfg->bNumInterfaces, 3);
  const libusb_interface_descriptor& dfu = cfg->interface[2].altsetting[0];
  EXPECT_EQ(dfu.bInterfaceNumber, kArc.runtimeInterface);
  EXPECT_EQ(dfu.bInterfaceClass, 0xFE);
  EXPECT_EQ(dfu.bInterfaceProtocol, 1);
  ASSERT_EQ(dfu.extra_length, 9);
  EXPECT_EQ(dfu.extra[1], 0x21);
  EXPECT_EQ(dfu.extra[5] | dfu.extra[6] << 8, kArc.transferSize);
  libusb_free_config_descriptor(cfg);

  // Strings come from the model, request by request.
  libusb_device_handle* h = nullptr;
  ASSERT_EQ(libusb_open(dev, &h), 0);
  unsigned char text[64] = {};
  ASSERT_GT(libusb_get_string_descriptor_ascii(h, d.iSerialNumber, text, sizeof text), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), kArc.serial);
  libusb_close(h);
  libusb_free_device_list(list, 1);
  auto t = transcript();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back().bmRequestType, 0x80);
  EXPECT_EQ(t.back().wValue, 0x0300 | d.iSerialNumber);
}

// What a request's outcome at the controller becomes for the caller, on both
// hosts, and what libusb itself reports for it on the way.
TEST_F(RealPathTest, RequestOutcomesGiveTheSameReturnCodesOnBothHosts) {
  using A = RequestFault::eAction;
  struct Row {
    const char* name;
    A action;
    IOReturn status; // for eError
    IOReturn onSim, onLibusb;
    int libusbError; // what libusb_control_transfer returns (bytes when >= 0)
    UInt32 done;
    bool usableAfter;
  } rows[] = {
      {"answered", A::eReplace, 0, kIOReturnSuccess, kIOReturnSuccess, 2, 2, true},
      {"stalled", A::eStall, 0, kIOUSBPipeStalled, kIOUSBPipeStalled, LIBUSB_ERROR_PIPE, 0, true},
      {"answered short", A::eShort, 0, kIOReturnSuccess, kIOReturnSuccess, 1, 1, true},
      {"never answered", A::eError, kIOUSBTransactionTimeout, kIOUSBTransactionTimeout, kIOUSBTransactionTimeout,
       LIBUSB_ERROR_TIMEOUT, 0, true},
      {"overrun", A::eError, kIOReturnOverrun, kIOReturnOverrun, kIOReturnOverrun, LIBUSB_ERROR_OVERFLOW, 0, true},
      // A bus error tells libusb no more than "I/O error".
      {"a bus error", A::eError, kIOReturnError, kIOReturnError, kIOReturnIOError, LIBUSB_ERROR_IO, 0, true},
      {"unplugged", A::eUnplugBefore, 0, kIOReturnNoDevice, kIOReturnNoDevice, LIBUSB_ERROR_NO_DEVICE, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RequestFault f;
    f.bmRequestType = 0xC0;
    f.bRequest = 0xB3;
    f.action = row.action;
    f.status = row.status;
    f.times = 1;
    f.shortLength = 1;
    f.replyBytes = {0x34, 0x12};
    BrevikArcFaults faults;
    faults.requests = {f};
    for (eHost host : {eHost::eSim, eHost::eLibusb}) {
      SCOPED_TRACE(nameOf(host));
      plug(host, kArc, faults);
      DeviceInterface dev(findService(kArc.productId));
      ASSERT_TRUE(dev);
      std::uint8_t version[2] = {};
      UInt32 done = 99;
      EXPECT_EQ(dev.request(0xC0, 0xB3, 0, 0x1D, version, 2, &done), host == eHost::eSim ? row.onSim : row.onLibusb);
      if (row.onSim == kIOReturnSuccess) {
        EXPECT_EQ(done, row.done);
      }
      // The next request finds the device as the fault left it.
      EXPECT_EQ(dev.request(0xC0, 0xB3, 0, 0x1D, version, 2, &done) == kIOReturnSuccess, row.usableAfter);
      if (row.usableAfter) {
        EXPECT_EQ(version[0] | version[1] << 8, 5);
      }
    }
    // libusb's own code on the emulated device, and the host's reading of it.
    plug(eHost::eLibusb, kArc, faults);
    Libusb usb;
    libusb_device_handle* h = usb.open(kArc.productId);
    ASSERT_NE(h, nullptr);
    unsigned char version[2] = {};
    int r = libusb_control_transfer(h, 0xC0, 0xB3, 0, 0x1D, version, 2, 200);
    EXPECT_EQ(r, row.libusbError);
    EXPECT_EQ(ioReturnFromLibusb(r < 0 ? r : 0), row.onLibusb);
    libusb_close(h);
  }
}

TEST_F(RealPathTest, ModeSwitchesReenumerateUnderTheOtherProductIdWithTheSameSerial) {
  plug(eHost::eLibusb);
  const int first = testbed->deviceNumber();
  const std::string oldNode = testbed->deviceNode();
  int fd = ::open(oldNode.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  usbdevfs_connectinfo info{};
  ASSERT_EQ(ioctl(fd, USBDEVFS_CONNECTINFO, &info), 0);
  EXPECT_EQ(static_cast<int>(info.devnum), first);

  auto app = std::make_unique<DeviceInterface>(findService(kArc.productId));
  ASSERT_TRUE(*app);
  EXPECT_EQ(serialOf(*app), kArc.serial);
  // The reset into DFU mode is answered before the controller leaves.
  ASSERT_EQ(app->request(0x21, 0xF2, 0, kArc.runtimeInterface, nullptr, 0), kIOReturnSuccess);
  ASSERT_TRUE(testbed->waitFor(true, 2, kTestbedLimit));
  EXPECT_EQ(testbed->deviceNumber(), first + 1);
  EXPECT_EQ(arc->mode(), eMode::eDFU);

  // What was open on the device that left is answered "no device".
  std::uint8_t b[2];
  EXPECT_EQ(app->request(0xC0, 0xB3, 0, 0x1D, b, 2), kIOReturnNoDevice);
  EXPECT_EQ(ioctl(fd, USBDEVFS_CONNECTINFO, &info), -1);
  EXPECT_EQ(errno, ENODEV);
  ::close(fd);
  app.reset();

  EXPECT_EQ(findService(kArc.productId), 0u);
  DeviceInterface dfu(findService(kArc.dfuProductId()));
  ASSERT_TRUE(dfu);
  EXPECT_EQ(serialOf(dfu), kArc.serial);
  ASSERT_EQ(dfu.request(0x21, 0xF3, 0, 0, nullptr, 0), kIOReturnSuccess);
  ASSERT_TRUE(testbed->waitFor(true, 3, kTestbedLimit));
  EXPECT_EQ(testbed->deviceNumber(), first + 2);
  EXPECT_NE(findService(kArc.productId), 0u);

  // Unplugged: it leaves the testbed, and the host's registry.
  arc->unplug();
  ASSERT_TRUE(testbed->waitFor(false, 3, kTestbedLimit));
  EXPECT_EQ(findService(kArc.productId), 0u);
  EXPECT_EQ(testbed->enumerations(), 3u);
}

// The libusb host reads the configuration block from the device (the header
// for wTotalLength, then the whole block), keeps what came, and the device
// interface never lets a caller walk past it.
TEST_F(RealPathTest, TheConfigurationBlockIsFetchedRawAndClampedToWhatCame) {
  using A = RequestFault::eAction;
  const std::vector<std::uint8_t> full = BrevikArc::create()->configurationBlock(eMode::eApplication);
  std::vector<std::uint8_t> boastful(full.begin(), full.begin() + 9);
  boastful[2] = 0xFF; // claims 255 bytes, sends 9
  struct Row {
    const char* name;
    A action;
    unsigned skip;
    std::uint32_t shortLength;
    std::vector<std::uint8_t> reply;
    IOReturn result;
    unsigned totalLength;
  } rows[] = {
      {"whole", A::eShort, 0, 0xFFFF, {}, kIOReturnSuccess, static_cast<unsigned>(full.size())},
      {"the block cut short", A::eShort, 1, 20, {}, kIOReturnSuccess, 20},
      {"a header that claims more than comes", A::eReplace, 0, 0, boastful, kIOReturnSuccess, 9},
      {"a header of 3 bytes", A::eShort, 0, 3, {}, kIOUSBConfigNotFound, 0},
      {"a stalled header", A::eStall, 0, 0, {}, kIOUSBPipeStalled, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RequestFault f;
    f.bmRequestType = 0x80;
    f.bRequest = 6;
    f.wValue = 0x0200;
    f.action = row.action;
    f.skip = row.skip;
    f.shortLength = row.shortLength;
    f.replyBytes = row.reply;
    BrevikArcFaults faults;
    faults.requests = {f};
    plug(eHost::eLibusb, kArc, faults);
    DeviceInterface dev(findService(kArc.productId));
    ASSERT_TRUE(dev);
    IOUSBConfigurationDescriptorPtr c = nullptr;
    ASSERT_EQ(dev->GetConfigurationDescriptorPtr(0, &c), row.result);
    if (row.result != kIOReturnSuccess) continue;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->wTotalLength, row.totalLength);
    auto* bytes = reinterpret_cast<const std::uint8_t*>(c);
    EXPECT_TRUE(std::equal(bytes + 9, bytes + std::min<unsigned>(row.totalLength, 20), full.begin() + 9));
  }
}

// Requests to an interface claim it first, once per connection.
TEST_F(RealPathTest, InterfaceRequestsClaimTheirInterfaceOnce) {
  plug(eHost::eLibusb);
  DeviceInterface dev(findService(kArc.productId));
  ASSERT_TRUE(dev);
  testbed->clearIoctlCounts();
  std::uint8_t b[2];
  EXPECT_EQ(dev.request(0xC0, 0xB3, 0, 0x1D, b, 2), kIOReturnSuccess); // to the device
  // libusb claims through DISCONNECT_CLAIM when it may detach a kernel driver.
  auto claims = [&] {
    auto c = testbed->ioctlCounts();
    return c["CLAIMINTERFACE"] + c["DISCONNECT_CLAIM"];
  };
  EXPECT_EQ(claims(), 0u);
  for (int i = 0; i < 3; ++i) // DFU_GETSTATE to the run-time interface: not served in application mode
    EXPECT_EQ(dev.request(0xA1, 5, 0, kArc.runtimeInterface, b, 1), kIOUSBPipeStalled);
  EXPECT_EQ(claims(), 1u);
  EXPECT_EQ(testbed->ioctlCounts()["SUBMITURB"], 4u);
}

// The adapter tells a device absent only once the testbed has removed it: a
// client that looks then finds it gone.
TEST_F(RealPathTest, AnUnpluggedControllerIsGoneForLibusbOnceTheAdapterSaysSo) {
  plug(eHost::eLibusb);
  for (unsigned round = 1; round <= 30; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(testbed->waitFor(true, round, kTestbedLimit));
    ASSERT_NE(findService(kArc.productId), 0u);
    arc->unplug();
    const auto deadline = std::chrono::steady_clock::now() + kTestbedLimit;
    while (testbed->present() && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_FALSE(testbed->present());
    EXPECT_EQ(findService(kArc.productId), 0u);
    arc->plugInto(testbed->bus());
  }
}

// A node the user may not open, as the kernel refuses it: libusb still lists
// the device from sysfs, its open fails with an access error, the host makes
// no device interface for it; a node of another product id opens.
TEST_F(RealPathTest, ADeniedNodeIsListedButCannotBeOpened) {
  plug(eHost::eLibusb);
  testbed->denyAccess({kArc.productId});
  EXPECT_EQ(::open(testbed->deviceNode().c_str(), O_RDWR), -1);
  EXPECT_EQ(errno, EACCES);
  Libusb usb;
  libusb_device** list = nullptr;
  ASSERT_EQ(libusb_get_device_list(usb.ctx, &list), 1);
  libusb_device_descriptor d{};
  ASSERT_EQ(libusb_get_device_descriptor(list[0], &d), 0);
  EXPECT_EQ(d.idProduct, kArc.productId);
  libusb_device_handle* h = nullptr;
  EXPECT_EQ(libusb_open(list[0], &h), LIBUSB_ERROR_ACCESS);
  libusb_free_device_list(list, 1);

  const io_service_t service = findService(kArc.productId);
  ASSERT_NE(service, 0u);
  IOCFPlugInInterface* plugIn = nullptr;
  SInt32 score = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID, kIOCFPlugInInterfaceID, &plugIn,
                                              &score),
            kIOReturnNotPrivileged);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(plugIn, nullptr);

  testbed->denyAccess({kArc.dfuProductId()});
  DeviceInterface dev(findService(kArc.productId));
  ASSERT_TRUE(dev);
  EXPECT_EQ(serialOf(dev), kArc.serial);
}
