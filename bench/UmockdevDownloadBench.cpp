// The host's CPU cost of a DFU download of the main image, per block, on the
// two roads to the controller model: the simulated bus, and the real USB
// path (the libusb host, libusb's usbdevfs backend, the umockdev preload and
// the testbed's ioctl thread). CPU time is the whole process's, so the
// emulated path's threads count. The controller has no latency; the platform
// clock runs a thousand times fast, so the driver's two 1-s manifestation
// steps sleep 1 ms each (sleeps cost no CPU).
//
// Run it as it is: it restarts itself under libumockdev-preload.

#include <dvl2/DFUDevice.h>
#include <firmware/Firmware.h>
#include <iokit/LibusbHost.h>
#include <iokit/SimBus.h>
#include <libsystem/Clock.h>
#include <sim/BrevikArc.h>
#include <sim/UmockdevBrevikArc.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The preload comes before the sanitizer runtime when the benchmark is built
// with it; it wraps only file and ioctl calls, so that order is sound.
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }

namespace {

using namespace std::chrono_literals;
using QZ::DVL2::DFUDevice;
namespace clk = libsystem::clock;

QZ::SIM::BrevikArcPersonality waitingInDFUMode() {
  QZ::SIM::BrevikArcPersonality p;
  p.initialMode = QZ::SIM::eMode::eDFU;
  p.busyPollsPerBlock = 0;
  p.pollTimeout = 0ms;
  p.manifestationTime = 0ms;
  return p;
}

struct Rig {
  std::shared_ptr<QZ::SIM::BrevikArc> arc = QZ::SIM::BrevikArc::create(waitingInDFUMode());
  std::shared_ptr<iokit::SimBus> simBus;
  std::unique_ptr<QZ::SIM::UmockdevBrevikArc> testbed;
  DFUDevice device;

  explicit Rig(bool emulated) {
    clk::setTimeScale(1000.0);
    if (emulated) {
      testbed = std::make_unique<QZ::SIM::UmockdevBrevikArc>(arc);
      iokit::installUSBHost(std::make_shared<iokit::LibusbHost>());
    } else {
      simBus = iokit::SimBus::install();
      arc->plugInto(simBus);
    }
    auto host = iokit::usbHost();
    for (iokit::io_service_t s : host->presentServices(iokit::kIOUSBDeviceClassName))
      if (!device.isConnected()) device.connect(s);
  }
  ~Rig() {
    device.disconnect();
    iokit::installUSBHost(nullptr);
    testbed.reset();
    if (simBus) arc->unplug();
    clk::setTimeScale(1.0);
  }
  void clearTranscript() { (testbed ? testbed->bus() : simBus)->clearTranscript(); }
};

void BM_MainImageDownload(benchmark::State& state) {
  const bool emulated = state.range(0) != 0;
  std::unique_ptr<Rig> rig;
  try {
    rig = std::make_unique<Rig>(emulated);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  if (!rig->device.isConnected() || rig->device.getMode() != DFUDevice::eDFUMode) {
    state.SkipWithError("no controller in DFU mode");
    return;
  }
  const unsigned n = rig->device.getTransferSize();
  const unsigned blocks = (QZ::FW::BrevikArcSize + n - 1) / n;
  if (rig->testbed) rig->testbed->clearIoctlCounts();
  for (auto _ : state) {
    QZ::DVL2::DFU::GetStatus status;
    if (!rig->device.writeImage(QZ::FW::BrevikArc, QZ::FW::BrevikArcSize, status)) {
      state.SkipWithError("the download failed");
      break;
    }
    state.PauseTiming();
    rig->clearTranscript();
    state.ResumeTiming();
  }
  state.SetLabel(emulated ? "libusb over umockdev" : "simulated bus");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * QZ::FW::BrevikArcSize);
  state.counters["blocks"] = blocks;
  if (rig->testbed) {
    // The usbdevfs calls that reached the testbed, per block (the closing
    // download and manifestation spread over the blocks).
    double calls = 0;
    for (const auto& [name, count] : rig->testbed->ioctlCounts()) calls += count;
    state.counters["ioctls_per_block"] = calls / (static_cast<double>(state.iterations()) * blocks);
  }
  state.counters["cpu_per_block"] = benchmark::Counter(static_cast<double>(state.iterations()) * blocks,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MainImageDownload)
    ->ArgName("emulated")
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  // The emulated device needs the preload in this process (the testbed and
  // libusb both run here).
  if (!QZ::SIM::UmockdevBrevikArc::preloaded() && !std::getenv("QZ_BENCH_NO_PRELOAD")) {
    const char* old = std::getenv("LD_PRELOAD");
    std::string preload = std::string("libumockdev-preload.so.0") + (old && *old ? std::string(":") + old : "");
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("QZ_BENCH_NO_PRELOAD", "1", 1); // restart once only
    execv("/proc/self/exe", argv);
    std::perror("restarting under libumockdev-preload");
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
