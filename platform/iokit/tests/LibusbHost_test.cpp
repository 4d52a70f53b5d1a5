#include "iokit/LibusbHost.h"

#include <libusb-1.0/libusb.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

using namespace iokit;

TEST(LibusbHost, MapsEveryLibusbErrorToAnIOKitCode) {
  const struct {
    int libusb;
    IOReturn io;
  } cases[] = {
      {LIBUSB_SUCCESS, kIOReturnSuccess},
      {LIBUSB_ERROR_IO, kIOReturnIOError},
      {LIBUSB_ERROR_INVALID_PARAM, kIOReturnBadArgument},
      {LIBUSB_ERROR_ACCESS, kIOReturnNotPrivileged},
      {LIBUSB_ERROR_NO_DEVICE, kIOReturnNoDevice},
      {LIBUSB_ERROR_NOT_FOUND, kIOReturnNotFound},
      {LIBUSB_ERROR_BUSY, kIOReturnBusy},
      {LIBUSB_ERROR_TIMEOUT, kIOUSBTransactionTimeout},
      {LIBUSB_ERROR_OVERFLOW, kIOReturnOverrun},
      {LIBUSB_ERROR_PIPE, kIOUSBPipeStalled},
      {LIBUSB_ERROR_INTERRUPTED, kIOReturnAborted},
      {LIBUSB_ERROR_NO_MEM, kIOReturnNoMemory},
      {LIBUSB_ERROR_NOT_SUPPORTED, kIOReturnUnsupported},
      {LIBUSB_ERROR_OTHER, kIOReturnError},
      {-55, kIOReturnError},
  };
  for (auto& c : cases) EXPECT_EQ(ioReturnFromLibusb(c.libusb), c.io) << c.libusb;
}

TEST(LibusbHost, AHostThatCannotStartHasNoRegistry) {
  auto host = std::make_shared<LibusbHost>([](libusb_context**) { return int(LIBUSB_ERROR_OTHER); });
  auto previous = installUSBHost(host);
  EXPECT_EQ(host->startError(), LIBUSB_ERROR_OTHER);
  mach_port_t master = 123;
  EXPECT_NE(IOMasterPort(bootstrap_port, &master), KERN_SUCCESS);
  EXPECT_EQ(master, MACH_PORT_NULL);
  EXPECT_TRUE(host->presentServices(nullptr).empty());
  EXPECT_EQ(host->counts().registryConnections, 0);
  installUSBHost(previous);
}

TEST(LibusbHost, AStartedHostMatchesWhatLibusbLists) {
  // Machines without a USB subsystem list nothing; those with one list their
  // devices. Either way a scan gives back all it took.
  auto host = std::make_shared<LibusbHost>();
  auto previous = installUSBHost(host);
  mach_port_t master = 0;
  EXPECT_EQ(IOMasterPort(bootstrap_port, &master) == KERN_SUCCESS, host->startError() == 0);
  if (host->startError() == 0) {
    IONotificationPortRef port = IONotificationPortCreate(master);
    io_iterator_t it = 0;
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification,
                                               IOServiceMatching(kIOUSBDeviceClassName), nullptr, nullptr, &it),
              KERN_SUCCESS);
    while (io_service_t s = IOIteratorNext(it)) IOObjectRelease(s);
    IOObjectRelease(it);
    IONotificationPortDestroy(port);
    mach_port_deallocate(mach_task_self(), master);
  }
  auto c = host->counts();
  EXPECT_EQ(c.clientReferences, 0);
  EXPECT_EQ(c.registryConnections, 0);
  installUSBHost(previous);
}

TEST(USBHostChoice, TheEnvironmentChoosesTheHostOnFirstUse) {
  auto previous = installUSBHost(nullptr);
  const struct {
    const char* value;
    const char* host;
  } cases[] = {{"sim", "sim"}, {"libusb", "libusb"}, {nullptr, "libusb"}};
  for (auto& c : cases) {
    if (c.value) setenv("QZ_USB_HOST", c.value, 1);
    else unsetenv("QZ_USB_HOST");
    installUSBHost(nullptr);
    EXPECT_STREQ(usbHost()->name(), c.host) << (c.value ? c.value : "unset");
    EXPECT_EQ(usbHost(), usbHost()); // made once
  }
  unsetenv("QZ_USB_HOST");
  installUSBHost(previous);
}

// The rule that grants a refused device names its own product id and those
// the program relates to it, each once, in order; observers hear of
// refusals while they are added.
TEST(USBHostAccess, TheRuleNamesRelatedProductIdsAndObserversHearWhileAdded) {
  EXPECT_EQ(accessRuleLine(0x3a7c, 0x4402),
            "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"3a7c\", ATTR{idProduct}==\"4402\", TAG+=\"uaccess\"");
  setRelatedProductIds([](UInt16 vendor, UInt16 product) {
    return vendor == 0x3a7c ? std::vector<UInt16>{UInt16(product & 0xFFF0), UInt16((product & 0xFFF0) | 2)}
                            : std::vector<UInt16>{};
  });
  EXPECT_EQ(accessRuleLine(0x3a7c, 0x4402),
            "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"3a7c\", ATTR{idProduct}==\"4400|4402\", TAG+=\"uaccess\"");
  EXPECT_EQ(accessRuleLine(0x1234, 0x00ab),
            "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1234\", ATTR{idProduct}==\"00ab\", TAG+=\"uaccess\"");
  setRelatedProductIds(nullptr);

  std::vector<int> heard;
  const int token = addAccessRefusalObserver([&](const AccessRefusal& r) { heard.push_back(r.device); });
  AccessRefusal r;
  r.device = 4;
  reportAccessRefusal(r);
  removeAccessRefusalObserver(token);
  r.device = 5;
  reportAccessRefusal(r);
  EXPECT_EQ(heard, std::vector<int>{4});
}

// libusb's own log (LIBUSB_DEBUG=4) on a stderr that is a full pipe nobody
// reads: it goes through the process's stderr queue, so that starting,
// scanning and ending a host (the worker's thread in the program) never waits
// in a write of libusb's.
TEST(LibusbHost, ItsLogNeverWaitsForAStalledStderr) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  {
    // Filled through a description of its own, so that the one on 2 blocks.
    const int filler = ::open(("/proc/self/fd/" + std::to_string(pipe[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const char byte = 0;
    while (::write(filler, &byte, 1) == 1) {
    }
    ::close(filler);
  }
  // For the rest of the process: the stderr queue's thread may still be in
  // its write to the pipe when the pipe goes; the write then fails.
  ::signal(SIGPIPE, SIG_IGN);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(pipe[1], STDERR_FILENO);
  ::setenv("LIBUSB_DEBUG", "4", 1);
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([done] {
    auto host = std::make_shared<LibusbHost>();
    if (host->startError() == 0) host->presentServices(nullptr); // a scan
    host.reset();
    done->set_value();
  }).detach();
  // A limit only a hang reaches.
  const bool returned = ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  ::unsetenv("LIBUSB_DEBUG");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // A write still held on the pipe fails (EPIPE) and lets go.
  ::close(pipe[1]);
  ::close(pipe[0]);
  if (!returned) ended.wait();
  EXPECT_TRUE(returned) << "the host waited for stderr's reader";
}
