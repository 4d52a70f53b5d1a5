/*
 * Updates firmware over USB DFU: it reads a device's DFU descriptor, switches the device between
 * run-time and DFU mode, downloads an image in numbered blocks and follows the device until
 * manifestation ends. A device in run-time mode needs sendDFUDetach and then reconnectInDFUMode
 * before writeImage or writeCustom can run, since both refuse any mode but eDFUMode. The mode,
 * attributes and sizes they rely on come from queryDFUInfo. A DFU::GetStatus passed down the calls
 * carries the outcome of a download back to the caller.
 */
#include "dvl2/DFUDevice.h"

#include "dvl2/Logging.h"
#include "dvl2/USBDeviceDB.h"
#include "dvl2/USBDeviceFactory.h"

#include <libsystem/Clock.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

namespace QZ::DVL2 {

namespace clk = libsystem::clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCategory = "DFUDevice";

// Requests on the wire.
constexpr std::uint8_t kClassOut = 0x21;
constexpr std::uint8_t kClassIn = 0xA1;
constexpr std::uint8_t kVendorOut = 0x41;
constexpr std::uint8_t kVendorIn = 0xC0;
constexpr std::uint8_t DFU_DETACH = 0;
constexpr std::uint8_t DFU_DNLOAD = 1;
constexpr std::uint8_t DFU_GETSTATUS = 3;
constexpr std::uint8_t DFU_CLRSTATUS = 4;
constexpr std::uint8_t DFU_GETSTATE = 5;
constexpr std::uint8_t DFU_ABORT = 6;
constexpr std::uint8_t XMOS_DFU_RESETINTODFU = 0xF2;
constexpr std::uint8_t XMOS_DFU_RESETFROMDFU = 0xF3;
constexpr std::uint8_t kCustomImageBase = 0x1C;    // write: bRequest, read: wIndex = index + this
constexpr std::uint8_t kCustomImageVersion = 0xB3;
constexpr unsigned kBlockOfCustomImage = 256;

constexpr auto kReconnectWait = 2500ms;
constexpr unsigned kMaxPollWaitMs = 1000;

void traceFailure(const char* format, USBDevice::Status status) {
  QZ_DVL2_TRACE(Logging::eLevelDetail, kCategory, format, static_cast<unsigned>(status),
                USBDevice::statusAsString(status));
}

// The first row for a product id (and, when given, the vendor id of its first
// filter) that holds a filter of type 3, and that filter.
const USBDeviceFilter* interfaceFilterOf(std::uint16_t productId, const std::uint16_t* vendorId) {
  for (const USBDeviceDB::Entry& row : USBDeviceDB::devices) {
    if (row.productId != productId) continue;
    if (vendorId && (row.filters.empty() || row.filters.front()->m_vendorId != *vendorId)) continue;
    auto f = std::find_if(row.filters.begin(), row.filters.end(),
                          [](const USBDeviceFilter* x) { return x->m_type == eUSBInterfaceDevice; });
    if (f != row.filters.end()) return *f;
    if (!vendorId) return nullptr; // the first row of that product id answers, with or without one
  }
  return nullptr;
}

} // namespace

namespace DFU {

const char* stateName(std::uint8_t state) {
  static const char* const names[] = {"appIDLE",          "appDETACH",   "dfuIDLE",
                                      "dfuDNLOAD-SYNC",   "dfuDNBUSY",   "dfuDNLOAD-IDLE",
                                      "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET",
                                      "dfuUPLOAD-IDLE",   "dfuERROR"};
  return state < std::size(names) ? names[state] : "unknown";
}

const char* statusName(std::uint8_t status) {
  static const char* const names[] = {"OK",          "errTARGET",  "errFILE",    "errWRITE",
                                      "errERASE",    "errCHECK_ERASED", "errPROG", "errVERIFY",
                                      "errADDRESS",  "errNOTDONE", "errFIRMWARE", "errVENDOR",
                                      "errUSBR",     "errPOR",     "errUNKNOWN", "errSTALLEDPKT"};
  return status < std::size(names) ? names[status] : "unknown";
}

// Two attribute bits choose the behaviour: kWillDetach makes switchMode send DFU_DETACH instead of
// an XMOS reset request, and kManifestationTolerant makes manifest poll the device instead of
// searching the bus for it.
DevicePolicy DevicePolicy::of(std::uint8_t bmAttributes) {
  DevicePolicy p;
  p.modeSwitch = bmAttributes & DFUDevice::kWillDetach ? eModeSwitch::eDetach : eModeSwitch::eFirmwareReset;
  p.manifestation =
      bmAttributes & DFUDevice::kManifestationTolerant ? eManifestation::ePoll : eManifestation::eRescan;
  return p;
}

std::chrono::milliseconds DevicePolicy::manifestationStep() const {
  return manifestation == eManifestation::ePoll ? 1s : 10s;
}

} // namespace DFU

// True needs both an open connection and a DFU interface. A device that connects but leaves m_mode
// at eNoDFU gives false and is not disconnected here, so this result and isConnected can differ.
bool DFUDevice::connect(const USBDeviceOSHandle& handle) {
  if (!connectToService(handle)) return false;
  return m_mode == eRunTime || m_mode == eDFUMode;
}

void DFUDevice::postConnect() {
  // A new connection starts with no DFU information: when its configuration
  // cannot be read, the previous device's mode and sizes must not stand.
  m_mode = eNoDFU;
  m_bmAttributes = 0;
  m_wDetachTimeOut = 0;
  m_wTransferSize = 0;
  queryDFUInfo();
}

// Walks the configuration for a DFU interface descriptor that is followed directly by its
// functional descriptor, and takes the first such pair. False means that the configuration could
// not be read; a readable one without DFU gives true, with m_mode at eNoDFU and the sizes at 0.
bool DFUDevice::queryDFUInfo() {
  std::lock_guard<std::recursive_mutex> lock(getMutex());
  const std::uint8_t* block = nullptr;
  std::uint16_t totalLength = 0;
  if (!getConfigurationBlock(block, totalLength) || !block) return false;

  using USB::Descriptor::Header;
  unsigned remaining = totalLength;
  const auto* d = remaining >= 2 ? reinterpret_cast<const Header*>(block) : nullptr;
  while (d) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(d);
    // Type 4 is an interface descriptor, and class 0xFE with subclass 1 is DFU. The length is
    // tested before bytes 5 to 7 are read, because they could lie outside a shorter descriptor.
    bool candidate = d->bDescriptorType == 4 && d->bLength >= 9 && bytes[5] == 0xFE && bytes[6] == 1 && bytes[7] <= 2;
    if (!candidate) {
      d = USB::Descriptor::getNext(d, remaining);
      continue;
    }
    const Header* f = USB::Descriptor::getNext(d, remaining);
    if (!f) break;
    if (f->bDescriptorType == 0x21 && f->bLength >= 7) {
      const auto* fb = reinterpret_cast<const std::uint8_t*>(f);
      std::uint8_t number = bytes[2], protocol = bytes[7];
      m_interfaceNumber = number;
      // Protocol 1 is run-time and 2 is DFU mode. Protocol 0 does not tell, so the interface
      // number decides: interface 0 counts as DFU mode, a higher one as run-time.
      if (protocol == 1) m_mode = eRunTime;
      else if (protocol == 2) m_mode = eDFUMode;
      else m_mode = number == 0 ? eDFUMode : eRunTime;
      m_bmAttributes = fb[2];
      // Both values are little-endian: fb[5] = 0x00 and fb[6] = 0x10 give 0x1000, a transfer size
      // of 4,096 bytes.
      m_wDetachTimeOut = static_cast<std::uint16_t>(fb[3] | fb[4] << 8);
      m_wTransferSize = static_cast<std::uint16_t>(fb[5] | fb[6] << 8);
      return true;
    }
    // Not its functional descriptor: the walk goes on after that descriptor.
    d = USB::Descriptor::getNext(f, remaining);
  }
  m_mode = eNoDFU;
  m_bmAttributes = 0;
  m_wDetachTimeOut = 0;
  m_wTransferSize = 0;
  return true;
}

// Sends one control request to the interface that queryDFUInfo found. The byte count goes to done
// apart from the status, because a transfer can succeed with fewer bytes than wLength; getStatus
// and getState therefore check both.
USBDevice::Status DFUDevice::dfuRequest(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                                        std::uint16_t wLength, void* data, std::uint32_t* done) {
  Request r;
  r.bmRequestType = bmRequestType;
  r.bRequest = bRequest;
  r.wValue = wValue;
  r.wIndex = m_interfaceNumber;
  r.wLength = wLength;
  r.pData = data;
  r.wLenDone = 0;
  Status s = controlTransfer(r);
  if (done) *done = r.wLenDone;
  return s;
}

USBDevice::Status DFUDevice::getStatus(DFU::GetStatus& status, bool& complete) {
  std::uint32_t done = 0;
  Status s = dfuRequest(kClassIn, DFU_GETSTATUS, 0, sizeof status, &status, &done);
  complete = s == kStatusSuccess && done == sizeof status;
  return s;
}

USBDevice::Status DFUDevice::getState(std::uint8_t& state, bool& complete) {
  std::uint32_t done = 0;
  Status s = dfuRequest(kClassIn, DFU_GETSTATE, 0, 1, &state, &done);
  complete = s == kStatusSuccess && done == 1;
  if (!complete) traceFailure("%s: DFU_GETSTATE failed with status 0x%x (%s)\n", s);
  return s;
}

// Success means that the device accepted the request, not that it has changed mode already. After
// a switch to DFU mode the caller still has to find the device again with reconnectInDFUMode. The
// two parameters matter only when the policy is not eDetach.
bool DFUDevice::switchMode(std::uint8_t reset, const char* resetFailure) {
  if (getPolicy().modeSwitch == DFU::DevicePolicy::eModeSwitch::eDetach) {
    Status s = dfuRequest(kClassOut, DFU_DETACH, m_wDetachTimeOut, 0, nullptr);
    if (s != kStatusSuccess) traceFailure("%s: DFU_DETACH failed with status 0x%x (%s)\n", s);
    return s == kStatusSuccess;
  }
  Status s = dfuRequest(kClassOut, reset, 0, 0, nullptr);
  if (s != kStatusSuccess) traceFailure(resetFailure, s);
  return s == kStatusSuccess;
}

bool DFUDevice::sendDFUDetach() {
  return switchMode(XMOS_DFU_RESETINTODFU, "%s: XMOS_DFU_RESETINTODFU failed with status 0x%x (%s)\n");
}

bool DFUDevice::returnToAPPMode() {
  if (m_bConnected && m_mode == eRunTime) return true;
  return switchMode(XMOS_DFU_RESETFROMDFU, "%s: XMOS_DFU_RESETFROMDFU failed with status 0x%x (%s)\n");
}

bool DFUDevice::sendDFUAbort() {
  Status s = dfuRequest(kClassOut, DFU_ABORT, 0, 0, nullptr);
  if (s != kStatusSuccess) traceFailure("%s: DFU_ABORT failed with status 0x%x (%s)\n", s);
  return s == kStatusSuccess;
}

// Handles a device that the factory's search reports. Without a known serial number the first one
// is connected; with one, the candidate's strings are read and only an equal serial number is
// accepted, so another unit of the same model is passed over.
void reconnect(const USBDeviceOSHandle& handle, const USBDeviceFilter& filter, DFUDevice* device,
               std::string serial) {
  if (!device || device->isConnected()) return; // the first device that passes wins
  if (serial.empty()) {
    device->connect(handle);
    return;
  }
  USBDeviceInfo info;
  if (USBDeviceFactory::getDeviceInfoForOSHandleWithFilter(handle, filter, info, true) &&
      info.m_serialNumber == serial)
    device->connect(handle);
}

bool DFUDevice::reconnectInDFUMode() {
  if (m_bConnected && m_mode == eDFUMode) return true;

  // The identity of the last connection (a disconnect keeps it).
  const std::uint16_t vendorId = m_info.m_vendorId, productId = m_info.m_productId;
  const std::string serial = m_info.m_serialNumber;

  const USBDeviceFilter* chosen = nullptr;
  if (vendorId != 0 && productId != 0) chosen = interfaceFilterOf(productId, &vendorId);
  if (!chosen) chosen = &USBDeviceDB::QZUSBDevices;

  if (m_bConnected) {
    disconnect();
    clk::sleepFor(kReconnectWait);
  }

  USBDeviceFilter filter = *chosen;
  // The search looks for the product id with its low four bits replaced by 2, so 0x4300 becomes
  // 0x4302. The change is made in a copy because chosen points to a filter that the whole program
  // shares.
  filter.m_productId = static_cast<std::uint16_t>((productId & 0xFFF0) | 2);
  if (!filter.m_className.empty()) {
    USBDeviceFactory factory;
    factory.setCallbacks(
        [this, serial](const USBDeviceOSHandle& h, const USBDeviceFilter& f) { reconnect(h, f, this, serial); },
        nullptr);
    factory.initWithDeviceFilter(filter, false);
    factory.deInit();
  }
  // The callback connects this same object, so the flag tells whether the search succeeded. It
  // says nothing about the mode, which writeImage checks for itself.
  return m_bConnected;
}

bool DFUDevice::writeDFUData(const DFUClient::Payload& payload, DFU::GetStatus& status) {
  return sendBlock(payload) && waitForBlock(payload, status);
}

bool DFUDevice::sendBlock(const DFUClient::Payload& payload) {
  Status s = dfuRequest(kClassOut, DFU_DNLOAD, payload.blockNumber, payload.length,
                        const_cast<std::uint8_t*>(payload.data));
  if (s != kStatusSuccess) traceFailure("%s: DFU_DNLOAD failed with status 0x%x (%s)\n", s);
  return s == kStatusSuccess;
}

// Asks for the status until the device leaves dfuDNBUSY; only dfuDNLOAD-IDLE with status OK means
// that the block was taken. The deadline is tested after the reply, so a device that finishes at
// the last moment still passes.
bool DFUDevice::waitForBlock(const DFUClient::Payload& payload, DFU::GetStatus& status) {
  // A device that never stops being busy fails the block instead of holding
  // the caller for ever.
  const auto deadline = clk::now() + std::chrono::milliseconds(kBusyLimitMs);
  for (;;) {
    bool complete = false;
    Status s = getStatus(status, complete);
    if (!complete) {
      traceFailure("%s: DFU_GETSTATUS failed with status 0x%x (%s)\n", s);
      return false;
    }
    if (status.bStatus != DFU::OK) {
      QZ_DVL2_TRACE(Logging::eLevelError, kCategory, "%s: block %u: the device reports %s in %s\n",
                    static_cast<unsigned>(payload.blockNumber), DFU::statusName(status.bStatus),
                    DFU::stateName(status.bState));
      return false;
    }
    if (status.bState != DFU::dfuDNBUSY) return status.bState == DFU::dfuDNLOAD_IDLE;
    if (clk::now() >= deadline) {
      status.bStatus = DFU::errUNKNOWN;
      return false;
    }
    // The announced poll time is followed up to 1,000 ms: 20 ms sleeps 20 ms, while 5,000 ms
    // sleeps 1,000 ms and asks again, which keeps the deadline test regular. A time of 0 asks
    // again at once.
    unsigned wait = std::min(status.pollTimeout(), kMaxPollWaitMs);
    if (wait) clk::sleepFor(std::chrono::milliseconds(wait));
  }
}

// True only when the device was in dfuERROR and reports dfuIDLE after DFU_CLRSTATUS, which is what
// makes a retry of the first block worthwhile. In another state nothing is cleared, and the
// device's reply goes to the caller as the reason.
bool DFUDevice::clearErrorState(DFU::GetStatus& status) {
  bool complete = false;
  DFU::GetStatus reply{};
  Status s = getStatus(reply, complete);
  if (!complete) {
    traceFailure("%s: DFU_GETSTATUS failed with status 0x%x (%s)\n", s);
    return false;
  }
  status = reply; // the device's last status
  if (status.bState != DFU::dfuERROR) return false;
  QZ_DVL2_TRACE(Logging::eLevelError, kCategory, "%s: the device is in dfuERROR with %s; clearing its status\n",
                DFU::statusName(status.bStatus));
  s = dfuRequest(kClassOut, DFU_CLRSTATUS, 0, 0, nullptr);
  if (s != kStatusSuccess) {
    traceFailure("%s: DFU_CLRSTATUS failed with status 0x%x (%s)\n", s);
    return false;
  }
  std::uint8_t state = DFU::dfuERROR;
  getState(state, complete);
  if (!complete) return false;
  if (state != DFU::dfuIDLE) {
    QZ_DVL2_TRACE(Logging::eLevelError, kCategory, "%s: the device is in %s after DFU_CLRSTATUS\n",
                  DFU::stateName(state));
    status.bState = state;
    return false;
  }
  std::memset(&status, 0, sizeof status);
  return true;
}

bool DFUDevice::writeFirstBlock(const DFUClient::Payload& payload, DFU::GetStatus& status) {
  if (sendBlock(payload)) return waitForBlock(payload, status);
  // A device left in dfuERROR (by an earlier attempt, maybe before this
  // program started) stalls every download until its status is cleared:
  // clear it once and start again.
  return clearErrorState(status) && writeDFUData(payload, status);
}

// A host limit of 0 leaves the length as it is. With a limit of 4,096, a length of 8,192 becomes
// 4,096 and 256 stays 256.
unsigned DFUDevice::withinHostLimit(unsigned length) const {
  const std::uint32_t limit = getMaxControlTransferLength();
  return limit != 0 && limit < length ? static_cast<unsigned>(limit) : length;
}

unsigned DFUDevice::downloadBlockSize() const {
  // A DFU device takes any block up to wTransferSize; the blocks keep within
  // what the USB host carries in one request (4,096 bytes on Linux), and it
  // is the block actually sent that must fit the block buffer.
  const unsigned n = withinHostLimit(m_wTransferSize);
  return n >= 1 && n < DFUClient::Payload::kCapacity ? n : 0;
}

// Runs the whole download: the checks, the full blocks, a short block if bytes are left, the empty
// request that ends it, and then manifest. When a check fails before the first block, bStatus
// holds a code chosen here, not one reported by the device.
bool DFUDevice::writeImage(const unsigned char* data, unsigned length, DFU::GetStatus& status) {
  std::memset(&status, 0, sizeof status);
  if (!data || length == 0) {
    status.bStatus = DFU::errTARGET;
    return false;
  }
  if (m_mode != eDFUMode) {
    status.bStatus = DFU::errWRITE;
    return false;
  }
  const unsigned n = downloadBlockSize();
  if (n == 0) {
    status.bStatus = DFU::errUNKNOWN;
    QZ_DVL2_TRACE(Logging::eLevelError, kCategory, "%s: Unsupported wTransferSize (%d)\n",
                  static_cast<int>(m_wTransferSize));
    return false;
  }

  // Blocks are assembled in one fixed buffer.
  DFUClient::Payload payload;
  // With 10,000 bytes and blocks of 4,096, count is 2 and rest is 1,808: blocks 0 and 1 are full,
  // block 2 is short and the empty request is numbered 2 as well. An image of 8,192 bytes also
  // ends with number 2, since the loop has already moved on.
  const unsigned count = length / n, rest = length % n;
  std::uint16_t number = 0; // a 16-bit counter
  for (unsigned i = 0; i < count; ++i, ++number) {
    payload.blockNumber = number;
    payload.length = static_cast<std::uint16_t>(n);
    // The offset comes from i, not from number, so the data stay in step after number wraps from
    // 65,535 to 0.
    std::memcpy(payload.data, data + static_cast<std::size_t>(i) * n, n);
    if (!(i == 0 ? writeFirstBlock(payload, status) : writeDFUData(payload, status))) return false;
  }
  if (rest != 0) {
    payload.blockNumber = number;
    payload.length = static_cast<std::uint16_t>(rest);
    std::memcpy(payload.data, data + static_cast<std::size_t>(count) * n, rest);
    if (!(count == 0 ? writeFirstBlock(payload, status) : writeDFUData(payload, status))) return false;
  }

  // The end of the download; after a short block it carries that block's number again.
  Status s = dfuRequest(kClassOut, DFU_DNLOAD, number, 0, nullptr);
  if (s != kStatusSuccess) {
    traceFailure("%s: DFU_DNLOAD failed with status 0x%x (%s)\n", s);
    status.bStatus = DFU::errUNKNOWN;
    return false;
  }

  std::uint8_t state = DFU::dfuERROR;
  bool complete = false;
  getState(state, complete); // a failed request leaves dfuERROR
  return manifest(state, complete, status);
}

// Follows the device's last known state until success, an error or the time limit. A tolerant
// device is polled with DFU_GETSTATE; another one is expected to restart, so the bus is searched
// for its run-time product id. The reported flag tells whether state came from the device: the
// dfuERROR that writeImage presets must not reach status as the device's own answer.
bool DFUDevice::manifest(std::uint8_t state, bool reported, DFU::GetStatus& status) {
  using std::chrono::milliseconds;
  // A device that stays in manifestation fails after a bounded wait, also
  // when it is not tolerant and its wDetachTimeOut (counted in seconds here)
  // would allow much longer.
  const DFU::DevicePolicy policy = getPolicy();
  const bool tolerant = policy.manifestation == DFU::DevicePolicy::eManifestation::ePoll;
  const milliseconds step = policy.manifestationStep(), bound = std::chrono::seconds(kManifestationLimitSeconds);
  const milliseconds detachTimeOut = std::chrono::seconds(m_wDetachTimeOut);
  milliseconds waited{0}, wait = step;
  milliseconds announced{0}; // the poll time of the device's last status reply
  while (status.bStatus == DFU::OK) {
    switch (state) {
    case DFU::appIDLE:
    case DFU::dfuMANIFEST_WAIT_RESET:
      status.bState = state;
      status.bStatus = DFU::OK;
      return true;
    case DFU::dfuIDLE: {
      bool complete = false;
      Status s = getStatus(status, complete);
      if (!complete) {
        traceFailure("%s: DFU_GETSTATUS failed with status 0x%x (%s)\n", s);
        return false;
      }
      if (status.bStatus != DFU::OK)
        QZ_DVL2_TRACE(Logging::eLevelError, kCategory, "%s: manifestation: the device reports %s in %s\n",
                      DFU::statusName(status.bStatus), DFU::stateName(status.bState));
      return status.bStatus == DFU::OK;
    }
    // In DFU, a status request is what lets a device go on from dfuMANIFEST-SYNC, so it is made
    // even though the state is already known. An incomplete reply is traced and the wait goes on
    // in dfuMANIFEST.
    case DFU::dfuMANIFEST_SYNC: {
      bool complete = false;
      Status s = getStatus(status, complete);
      if (!complete) {
        traceFailure("%s: DFU_GETSTATUS failed with status 0x%x (%s)\n", s);
      } else if (status.bStatus != DFU::OK) {
        QZ_DVL2_TRACE(Logging::eLevelError, kCategory, "%s: manifestation: the device reports %s in %s\n",
                      DFU::statusName(status.bStatus), DFU::stateName(status.bState));
        return false;
      } else {
        announced = milliseconds(status.pollTimeout());
      }
      state = DFU::dfuMANIFEST;
      break;
    }
    case DFU::dfuMANIFEST:
      clk::sleepFor(wait);
      if (tolerant) {
        waited += wait;
        std::uint8_t now = DFU::dfuERROR;
        bool complete = false;
        const Status s = getState(now, complete);
        if (complete) {
          state = now;
          reported = true;
          wait = step;
        } else if (s == kStatusNoDevice) {
          // Gone from the bus: a device that claims to be tolerant but
          // restarts after manifestation. Look for it again as for one that
          // is not tolerant; found, the state says so on the next turn.
          rescanAfterManifestation(state);
          wait = step;
        } else {
          // Not every device answers while it manifests (DFU 1.1): ask
          // again after the poll time it announced, at least one step.
          wait = std::max(announced, step);
        }
        // Without an answer the state stays dfuMANIFEST (unless the rescan found the device).
        const bool stillManifesting = state == DFU::dfuMANIFEST || state == DFU::dfuMANIFEST_SYNC;
        if (stillManifesting && waited >= bound) status.bStatus = DFU::errUNKNOWN;
        // The next sleep stays within the limit: with 3 s left and 5 s announced, it is 3 s.
        wait = std::min(wait, bound - waited);
      } else {
        // This count leaves out the sleep just taken, so even a timeout of 0 gets one search. With
        // steps of 10 s and a timeout of 15 s, searches run at counts 0 and 10, and the count of
        // 20 ends the wait, unless the bound has ended it sooner.
        if (waited > detachTimeOut) status.bStatus = DFU::errUNKNOWN;
        else rescanAfterManifestation(state);
        waited += step;
        // Tested after the search, so a device found on the last turn still counts as success.
        if (state == DFU::dfuMANIFEST && waited >= bound) status.bStatus = DFU::errUNKNOWN;
      }
      break;
    default:
      if (reported) {
        QZ_DVL2_TRACE(Logging::eLevelError, kCategory, "%s: manifestation: the device is in %s\n",
                      DFU::stateName(state));
        status.bState = state;
      }
      status.bStatus = DFU::errUNKNOWN;
      return false;
    }
  }
  return false;
}

// Searches once for the restarted device under the current product id with its low four bits
// cleared (0x4302 gives 0x4300) and connects this object to it. The state changes only when both
// that id and the serial number match; otherwise the caller goes on waiting. The callback refers
// to the caller's variable, so the factory has to be finished before this returns.
void DFUDevice::rescanAfterManifestation(std::uint8_t& state) {
  const std::uint16_t runTimeProduct = static_cast<std::uint16_t>(m_info.m_productId & 0xFFF0);
  if (runTimeProduct == 0) return;
  const USBDeviceFilter* filter = interfaceFilterOf(runTimeProduct, nullptr);
  if (!filter || filter->m_className.empty()) return;
  const std::string serial = m_info.m_serialNumber;
  USBDeviceFactory factory;
  factory.setCallbacks(
      [this, &state, runTimeProduct, serial](const USBDeviceOSHandle& handle, const USBDeviceFilter& f) {
        USBDeviceInfo info;
        if (!USBDeviceFactory::getDeviceInfoForOSHandleWithFilter(handle, f, info, true)) return;
        if (info.m_productId != runTimeProduct || info.m_serialNumber != serial) return;
        disconnect();
        connect(handle);
        state = DFU::dfuMANIFEST_WAIT_RESET; // found, whatever the new connection's result
      },
      nullptr);
  factory.initWithDeviceFilter(*filter, false);
  factory.deInit();
}

std::string DFUDevice::imageRefusal(unsigned length) const {
  if (length == 0) return "the image is empty";
  if (m_mode != eDFUMode) return "the device is not in DFU mode";
  if (downloadBlockSize() == 0) {
    // Block numbers wrap at 65,536 (DFU 1.1): the image's length is never the limit.
    char text[160];
    std::snprintf(text, sizeof text,
                  "its DFU descriptor announces wTransferSize %u, in which no download block can be sent",
                  static_cast<unsigned>(m_wTransferSize));
    return text;
  }
  return {};
}

std::string DFUDevice::customImageRefusal(unsigned length) const {
  if (length == 0) return "the secondary image is empty";
  if (m_mode != eDFUMode) return "the device is not in DFU mode";
  // wValue numbers the blocks, the last one included.
  if (length / withinHostLimit(kBlockOfCustomImage) > 0xFFFF) {
    char text[160];
    std::snprintf(text, sizeof text, "a secondary image of %u bytes has more blocks than its requests can number",
                  length);
    return text;
  }
  return {};
}

// The image index goes into bRequest (index 2 gives 0x1E) and the block number into wValue. With
// blocks of 256 bytes, 600 bytes go out as blocks 0 and 1 and an 88-byte block 2; 512 bytes go out
// as blocks 0 and 1 and an empty block 2.
bool DFUDevice::writeCustom(const unsigned char* data, unsigned length, unsigned char imageIndex) {
  if (!data || !customImageRefusal(length).empty()) return false;
  const unsigned block = withinHostLimit(kBlockOfCustomImage);
  const auto bRequest = static_cast<std::uint8_t>(imageIndex + kCustomImageBase);
  auto send = [&](unsigned b, unsigned n) {
    return dfuRequest(kVendorOut, bRequest, static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(n),
                      n ? const_cast<unsigned char*>(data + static_cast<std::size_t>(b) * block) : nullptr) ==
           kStatusSuccess;
  };
  // The first block, as the first of a download: a device that an earlier
  // attempt left in dfuERROR refuses it until its status is cleared.
  auto sendFirst = [&](unsigned n) {
    if (send(0, n)) return true;
    DFU::GetStatus status{};
    return clearErrorState(status) && send(0, n);
  };
  const unsigned blocks = length / block;
  for (unsigned b = 0; b < blocks; ++b)
    if (!(b == 0 ? sendFirst(block) : send(b, block))) return false;
  // Always one last block: the rest, or a zero-length block after whole blocks.
  const unsigned rest = length % block;
  return blocks == 0 ? sendFirst(rest) : send(blocks, rest);
}

// Builds its request directly because wIndex must carry the image index plus 0x1C, where
// dfuRequest would put the interface number. The version is written only once both bytes have
// arrived: 0x34, 0x12 gives 0x1234.
bool DFUDevice::getCustomImageVersion(unsigned char imageIndex, unsigned& version) {
  std::uint8_t bytes[2] = {0, 0};
  Request r;
  r.bmRequestType = kVendorIn;
  r.bRequest = kCustomImageVersion;
  r.wValue = 0;
  r.wIndex = static_cast<std::uint16_t>(imageIndex + kCustomImageBase);
  r.wLength = sizeof bytes;
  r.pData = bytes;
  r.wLenDone = 0;
  if (controlTransfer(r) != kStatusSuccess || r.wLenDone < 2) return false;
  version = static_cast<unsigned>(bytes[0] | bytes[1] << 8);
  return true;
}

} // namespace QZ::DVL2
