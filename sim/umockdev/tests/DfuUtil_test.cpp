// dfu-util 0.11, unmodified, as an independent peer of the controller model:
// it lists the controller, downloads the main image to it and detaches it
// from application mode, each through libusb on the emulated device.

#include "RealPathFixture.h"

#include <dvl2/DFUDevice.h>
#include <firmware/Firmware.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

using namespace QZ;
using namespace QZ::SIM;
using namespace QZ::SIM::TEST;
using namespace std::chrono_literals;

namespace {

struct Outcome {
  int exitCode = -1;
  std::string output; // stdout and stderr together
};

// Runs dfu-util with the testbed's environment; a run that outlasts the
// deadline (real time) is killed and fails.
Outcome dfuUtil(const UmockdevBrevikArc& testbed, std::vector<std::string> args, std::chrono::seconds deadline = 60s) {
  Outcome run;
  args.insert(args.begin(), QZ_DFU_UTIL);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = testbed.childEnvironment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    run.output = "cannot start " + args[0];
    return run;
  }
  const auto end = std::chrono::steady_clock::now() + deadline;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      run.output += "\n[killed at the deadline]";
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    run.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v);
  return b;
}

// The main image in a temporary file for dfu-util, removed when it goes.
class ImageFile {
public:
  ImageFile() {
    int fd = mkstemp(m_path);
    if (fd < 0) {
      m_path[0] = 0;
      return;
    }
    m_written = ::write(fd, FW::BrevikArc, FW::BrevikArcSize) == static_cast<ssize_t>(FW::BrevikArcSize);
    ::close(fd);
  }
  ~ImageFile() {
    if (m_path[0]) ::unlink(m_path);
  }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;
  // Whether the file was made and holds the whole image.
  bool written() const { return m_written; }
  std::string path() const { return m_path; }

private:
  char m_path[32] = "/tmp/qz-dfu-image-XXXXXX";
  bool m_written = false;
};

class DfuUtilTest : public RealPathTest {
protected:
  void plugInMode(eMode mode) {
    BrevikArcPersonality p;
    p.initialMode = mode;
    plug(eHost::eLibusb, p);
  }
  std::string id(std::uint16_t product) const { return hex4(arc->personality().vendorId) + ":" + hex4(product); }
};

} // namespace

TEST_F(DfuUtilTest, ListsTheControllerInDFUModeWithItsSerialNumber) {
  plugInMode(eMode::eDFU);
  const BrevikArcPersonality p = arc->personality();
  Outcome run = dfuUtil(*testbed, {"-l"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Found DFU: [" + id(p.dfuProductId()) + "] ver=" + hex4(p.release)), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("devnum=" + std::to_string(testbed->deviceNumber()) + ", cfg=1, intf=0"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("serial=\"" + p.serial + "\""), std::string::npos) << run.output;
}

// dfu-util numbers the blocks as DFU 1.1 does: every DFU_DNLOAD, the closing
// zero-length one included, carries the next number. The project's driver
// repeats the short block's number in the closing request; the controller
// takes both.
TEST_F(DfuUtilTest, DownloadsTheMainImageWhichTheControllerReceivesAndManifests) {
  plugInMode(eMode::eDFU);
  const BrevikArcPersonality p = arc->personality();
  ImageFile image;
  ASSERT_TRUE(image.written());
  Outcome run = dfuUtil(*testbed, {"-d", id(p.dfuProductId()), "-D", image.path()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Device returned transfer size " + std::to_string(p.transferSize)), std::string::npos)
      << run.output;

  // Byte for byte, and manifested: the controller waits in dfuIDLE.
  ASSERT_EQ(arc->downloadedImages().size(), 1u);
  EXPECT_EQ(arc->downloadedImages()[0], std::vector<std::uint8_t>(FW::BrevikArc, FW::BrevikArc + FW::BrevikArcSize));
  EXPECT_EQ(arc->dfuState(), 2);

  // On the wire: blocks 0 to 91 of the transfer size (the last one short),
  // each followed by its status poll, then the closing download number 92.
  const unsigned blocks = (FW::BrevikArcSize + p.transferSize - 1) / p.transferSize;
  std::vector<const iokit::SimTranscriptEntry*> downloads;
  auto t = transcript();
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].bmRequestType != 0x21 || t[i].bRequest != 1) continue;
    downloads.push_back(&t[i]);
    ASSERT_LT(i + 1, t.size());
    EXPECT_EQ(t[i + 1].bmRequestType, 0xA1);
    EXPECT_EQ(t[i + 1].bRequest, 3) << "a DFU_GETSTATUS after each DFU_DNLOAD";
  }
  ASSERT_EQ(downloads.size(), blocks + 1);
  for (unsigned b = 0; b < blocks; ++b) {
    EXPECT_EQ(downloads[b]->wValue, b);
    EXPECT_EQ(downloads[b]->wLength, b + 1 < blocks ? p.transferSize : FW::BrevikArcSize % p.transferSize);
    EXPECT_EQ(downloads[b]->status, iokit::kIOReturnSuccess);
  }
  EXPECT_EQ(downloads[blocks]->wLength, 0);
  EXPECT_EQ(downloads[blocks]->wValue, blocks);
  EXPECT_EQ(downloads[blocks]->status, iokit::kIOReturnSuccess);

  // Restarted into its application, it runs the new firmware.
  {
    DeviceInterface dfu(findService(p.dfuProductId()));
    ASSERT_TRUE(dfu);
    ASSERT_EQ(dfu.request(0x21, 0xF3, 0, 0, nullptr, 0), iokit::kIOReturnSuccess);
  }
  ASSERT_TRUE(testbed->waitFor(true, 2, kTestbedLimit));
  EXPECT_EQ(arc->mode(), eMode::eApplication);
  auto backend = iokit::usbHost()->backendOf(findService(p.productId));
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->releaseNumber(), p.newRelease);
}

// A controller that announces more than Linux carries in one control
// request: dfu-util limits its blocks to 4,096 bytes, as the project's
// driver does, and the controller takes the shorter blocks.
TEST_F(DfuUtilTest, LimitsItsBlocksToWhatLinuxCarriesAndTheControllerTakesThem) {
  for (std::uint16_t size : {4097, 8192}) {
    SCOPED_TRACE(size);
    BrevikArcPersonality p;
    p.initialMode = eMode::eDFU;
    p.transferSize = size;
    plug(eHost::eLibusb, p);
    ImageFile image;
    ASSERT_TRUE(image.written());
    Outcome run = dfuUtil(*testbed, {"-d", id(p.dfuProductId()), "-D", image.path()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Limited transfer size to 4096"), std::string::npos) << run.output;
    ASSERT_EQ(arc->downloadedImages().size(), 1u);
    EXPECT_EQ(arc->downloadedImages()[0], std::vector<std::uint8_t>(FW::BrevikArc, FW::BrevikArc + FW::BrevikArcSize));
    unsigned blocks = 0;
    for (const auto& e : transcript()) {
      if (e.bmRequestType != 0x21 || e.bRequest != 1 || e.wLength == 0) continue;
      EXPECT_LE(e.wLength, 4096);
      EXPECT_EQ(e.status, iokit::kIOReturnSuccess);
      ++blocks;
    }
    EXPECT_EQ(blocks, (FW::BrevikArcSize + 4095) / 4096);
  }
}

// dfu-util's detach from application mode is the DFU_DETACH that the
// project's driver sends to a controller that detaches by itself; the
// controller leaves and comes back in DFU mode with the same serial number.
TEST_F(DfuUtilTest, DetachFromApplicationModeIsServedAsForTheProjectsDriver) {
  for (std::uint8_t attributes : {0x05, 0x0D}) {
    SCOPED_TRACE(attributes);
    BrevikArcPersonality p;
    p.dfuAttributes = attributes;
    plug(eHost::eLibusb, p);
    Outcome list = dfuUtil(*testbed, {"-l"});
    ASSERT_EQ(list.exitCode, 0) << list.output;
    EXPECT_NE(list.output.find("Found Runtime: [" + id(p.productId) + "]"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("intf=" + std::to_string(p.runtimeInterface)), std::string::npos) << list.output;

    Outcome run = dfuUtil(*testbed, {"-d", id(p.productId), "-e"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(testbed->waitFor(true, 2, kTestbedLimit));
    EXPECT_EQ(arc->mode(), eMode::eDFU);
    EXPECT_EQ(arc->modeSwitches(), 1u);
    auto t = transcript();
    auto detach = std::find_if(t.begin(), t.end(), [](auto& e) { return e.bmRequestType == 0x21 && e.bRequest == 0; });
    ASSERT_NE(detach, t.end());
    EXPECT_EQ(detach->wIndex, p.runtimeInterface);
    EXPECT_EQ(detach->wLength, 0);
    EXPECT_EQ(detach->status, iokit::kIOReturnSuccess);

    Outcome after = dfuUtil(*testbed, {"-l"});
    EXPECT_NE(after.output.find("Found DFU: [" + id(p.dfuProductId()) + "]"), std::string::npos) << after.output;
    EXPECT_NE(after.output.find("serial=\"" + p.serial + "\""), std::string::npos) << after.output;

    // The project's driver, on a controller that detaches by itself, sends the same request.
    if (attributes & 0x08) {
      unplug();
      plug(eHost::eLibusb, p);
      DVL2::DFUDevice driver;
      ASSERT_TRUE(driver.connect(findService(p.productId)));
      ASSERT_TRUE(driver.sendDFUDetach());
      ASSERT_TRUE(testbed->waitFor(true, 2, kTestbedLimit));
      auto ours = transcript();
      auto d = std::find_if(ours.begin(), ours.end(), [](auto& e) { return e.bmRequestType == 0x21 && e.bRequest == 0; });
      ASSERT_NE(d, ours.end());
      EXPECT_EQ(d->wIndex, detach->wIndex);
      EXPECT_EQ(d->wLength, detach->wLength);
      EXPECT_EQ(d->wValue, p.detachTimeOut);
      EXPECT_EQ(arc->mode(), eMode::eDFU);
      driver.disconnect();
    }
  }
}

// dfu-util's own road from application mode: detach, bus reset, the wait for
// the controller in DFU mode, the download.
TEST_F(DfuUtilTest, TakesItsOwnRoadFromApplicationModeToAManifestedImage) {
  plugInMode(eMode::eApplication);
  const BrevikArcPersonality p = arc->personality();
  ImageFile image;
  ASSERT_TRUE(image.written());
  Outcome run = dfuUtil(*testbed, {"-E", "1", "-d", id(p.productId) + "," + id(p.dfuProductId()), "-D", image.path()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(arc->mode(), eMode::eDFU);
  EXPECT_EQ(testbed->enumerations(), 2u);
  ASSERT_EQ(arc->downloadedImages().size(), 1u);
  EXPECT_EQ(arc->downloadedImages()[0], std::vector<std::uint8_t>(FW::BrevikArc, FW::BrevikArc + FW::BrevikArcSize));
  EXPECT_EQ(arc->dfuState(), 2);
}
