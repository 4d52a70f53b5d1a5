/*
 * Models a USB controller that runs either as an application or as a DFU loader, for tests of the
 * host side. The bus calls enumerate() for the descriptors and controlRequest() for each request,
 * which tries the scripted faults first and then the handler registered for the current mode,
 * request type and request. A mode switch is only recorded while the device is attached: it goes
 * off the bus, comes back, and the next enumerate() makes the recorded mode current and puts
 * received firmware into effect. Personality, faults and DFU state share m_mutex, which the
 * handlers expect to be held already. Manifestation runs on the clock but is brought up to date
 * only when something calls advanceDFU().
 */
#include "sim/BrevikArc.h"

#include <algorithm>

namespace QZ::SIM {

using namespace iokit;
namespace clk = libsystem::clock;

namespace {

// DFU 1.1 states and the status of a stalled request.
constexpr std::uint8_t appIDLE = 0, dfuIDLE = 2, dfuDNLOAD_SYNC = 3, dfuDNBUSY = 4, dfuDNLOAD_IDLE = 5,
                       dfuMANIFEST_SYNC = 6, dfuMANIFEST = 7, dfuMANIFEST_WAIT_RESET = 8, dfuUPLOAD_IDLE = 9,
                       dfuERROR = 10;
constexpr std::uint8_t errSTALLEDPKT = 0x0F;

// USB sends 16-bit fields low byte first, so 0x1234 is stored as 34 12.
void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x & 0xFF));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}

// A string descriptor: UTF-8 text as UTF-16LE (ill-formed bytes are skipped).
std::vector<std::uint8_t> stringDescriptor(const std::string& text) {
  // The first byte holds the place of the length, which is known only after the text is converted;
  // 3 is the string descriptor type.
  std::vector<std::uint8_t> d{0, 3};
  auto unit = [&](std::uint32_t u) { put16(d, static_cast<std::uint16_t>(u)); };
  for (std::size_t i = 0; i < text.size() && d.size() < 254;) {
    auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte. Such a byte, or a sequence that runs past the end of the text, is
    // stepped over singly so that conversion resumes at the next one.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > text.size()) {
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte, then appends six bits per continuation byte. For C3
    // A9, len is 2, the mask 0x1F leaves 3, and (3 << 6) | 0x29 gives U+00E9.
    cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      // Code points above U+FFFF need a surrogate pair. U+1F600 leaves 0xF600, whose high part
      // 0x3D gives D83D and whose low part 0x200 gives DE00.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  d[0] = static_cast<std::uint8_t>(d.size());
  return d;
}

void interfaceDescriptor(std::vector<std::uint8_t>& b, std::uint8_t number, std::uint8_t endpoints,
                         std::uint8_t cls, std::uint8_t sub, std::uint8_t proto) {
  // The fixed bytes are the descriptor length 9, type 4, alternate setting 0 and, at the end,
  // interface string 0, meaning no name.
  for (std::uint8_t v : std::initializer_list<std::uint8_t>{9, 4, number, 0, endpoints, cls, sub, proto, 0})
    b.push_back(v);
}

void endpointDescriptor(std::vector<std::uint8_t>& b, std::uint8_t address, std::uint8_t attributes,
                        std::uint16_t maxPacket, std::uint8_t interval) {
  b.insert(b.end(), {7, 5, address, attributes});
  put16(b, maxPacket);
  b.push_back(interval);
}

// Written alike in both modes. The transfer size announced here is the limit onDownload()
// enforces, so a host that obeys the descriptor stays within it.
void dfuFunctionalDescriptor(std::vector<std::uint8_t>& b, const BrevikArcPersonality& p) {
  b.insert(b.end(), {9, 0x21, p.dfuAttributes});
  put16(b, p.detachTimeOut);
  put16(b, p.transferSize);
  put16(b, 0x0110); // DFU 1.1
}

} // namespace

// The object must be owned by a shared_ptr, since plugInto() and the re-attachment after a restart
// call shared_from_this().
std::shared_ptr<BrevikArc> BrevikArc::create(BrevikArcPersonality personality, BrevikArcFaults faults) {
  return std::shared_ptr<BrevikArc>(new BrevikArc(std::move(personality), std::move(faults)));
}

// m_faultHits runs parallel to m_faults.requests, one counter per scripted fault. The current and
// next mode start equal, so the first enumerate() keeps the initial mode.
BrevikArc::BrevikArc(BrevikArcPersonality personality, BrevikArcFaults faults)
    : m_personality(std::move(personality)), m_faults(std::move(faults)), m_mode(m_personality.initialMode),
      m_nextMode(m_personality.initialMode), m_faultHits(m_faults.requests.size(), 0) {
  // The initial mode is overridden, because the error exists only in DFU mode. m_keepError makes
  // the first enumerate() enter dfuERROR with this status instead of clearing it.
  if (m_faults.leftInError) {
    m_mode = m_nextMode = eMode::eDFU;
    m_dfuStatus = m_faults.leftInError;
    m_keepError = true;
  }
  // These requests are answered in both modes. A combination that is registered for neither or
  // only for the other mode stalls in controlRequest().
  for (eMode mode : {eMode::eApplication, eMode::eDFU}) {
    on(mode, 0x80, 6, [this](SimControlRequest& r) { return onGetDescriptor(r); });
    on(mode, 0x80, 0, [this](SimControlRequest& r) { return onGetStatus(r); });
    on(mode, 0xC0, 0xB3, [this](SimControlRequest& r) { return onGetCustomImageVersion(r); });
    on(mode, 0x21, 0x00, [this](SimControlRequest& r) { return onDFUDetach(r); }); // DFU_DETACH
  }
  on(eMode::eApplication, 0x21, 0xF2, [this](SimControlRequest& r) { return onResetIntoDFU(r); });
  on(eMode::eDFU, 0x21, 0xF3, [this](SimControlRequest& r) { return onResetFromDFU(r); });
  on(eMode::eDFU, 0x21, 1, [this](SimControlRequest& r) { return onDownload(r); });     // DFU_DNLOAD
  on(eMode::eDFU, 0xA1, 3, [this](SimControlRequest& r) { return onDFUGetStatus(r); }); // DFU_GETSTATUS
  on(eMode::eDFU, 0x21, 4, [this](SimControlRequest& r) { return onClearStatus(r); });  // DFU_CLRSTATUS
  on(eMode::eDFU, 0xA1, 5, [this](SimControlRequest& r) { return onDFUGetState(r); });  // DFU_GETSTATE
  on(eMode::eDFU, 0x21, 6, [this](SimControlRequest& r) { return onAbort(r); });        // DFU_ABORT
  // Requests 0x1C to 0x23 write custom images 0 to 7. The index is captured by value because the
  // handlers outlive the loop; onGetCustomImageVersion() uses the same base, so wIndex 0x1E there
  // means image 2.
  for (std::uint8_t index = 0; index < 8; ++index)
    on(eMode::eDFU, 0x41, static_cast<std::uint8_t>(0x1C + index),
       [this, index](SimControlRequest& r) { return onWriteCustomBlock(r, index); });
}

// Returns null when the process's USB host is not a SimBus, so a caller has to check the result
// before using it.
std::shared_ptr<BrevikArc> BrevikArc::plugIntoProcessBus(BrevikArcPersonality personality, BrevikArcFaults faults) {
  auto bus = std::dynamic_pointer_cast<SimBus>(usbHost());
  if (!bus) return nullptr;
  auto arc = create(std::move(personality), std::move(faults));
  arc->plugInto(bus);
  return arc;
}

// The bus is remembered first, because later restarts detach and attach through m_bus. attach()
// runs with m_mutex released, since enumerate() takes that mutex itself.
void BrevikArc::plugInto(const std::shared_ptr<SimBus>& bus) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bus = bus;
  }
  bus->attach(shared_from_this());
}

void BrevikArc::unplug() {
  std::shared_ptr<SimBus> bus;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    bus = m_bus.lock();
  }
  if (bus) bus->unplug(this);
}

eMode BrevikArc::mode() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_mode;
}

BrevikArcPersonality BrevikArc::personality() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_personality;
}

// Takes effect at once for descriptors and replies, as they are built from m_personality on
// demand. The mode does not change: initialMode is read only at construction.
void BrevikArc::setPersonality(const BrevikArcPersonality& p) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_personality = p;
}

// The hit counters start again from zero, so skip and times of the new faults count from this
// call. The vector must keep the length of the request list, which controlRequest() indexes with
// the same i.
void BrevikArc::setFaults(const BrevikArcFaults& f) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults = f;
  m_faultHits.assign(m_faults.requests.size(), 0);
}

unsigned BrevikArc::modeSwitches() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_modeSwitches;
}

std::vector<std::vector<std::uint8_t>> BrevikArc::downloadedImages() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_downloaded;
}

std::map<std::uint8_t, std::vector<std::uint8_t>> BrevikArc::customImages() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_customImages;
}

// Manifestation may have ended since the last request, so the state is advanced before it is read;
// otherwise a caller would see dfuMANIFEST until the next request came in.
std::uint8_t BrevikArc::dfuState() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const_cast<BrevikArc*>(this)->advanceDFU();
  return m_dfuState;
}

void BrevikArc::setRequestObserver(std::function<void(const SimControlRequest&)> observer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_observer = std::move(observer);
}

// The interface number handlers demand in wIndex. The loader has a single interface, 0, while the
// application puts its DFU interface where the personality says.
std::uint8_t BrevikArc::dfuInterface(eMode mode) const {
  return mode == eMode::eDFU ? 0 : m_personality.runtimeInterface;
}

// Locks and delegates. enumerate() and the handlers hold m_mutex already and must call
// deviceDescriptorOf() instead, as a std::mutex cannot be taken twice by one thread;
// configurationBlock() is split the same way.
std::vector<std::uint8_t> BrevikArc::deviceDescriptor(eMode mode) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return deviceDescriptorOf(mode);
}

std::vector<std::uint8_t> BrevikArc::deviceDescriptorOf(eMode mode) const {
  const auto& p = m_personality;
  std::vector<std::uint8_t> d{18, 1};
  put16(d, 0x0200);
  d.insert(d.end(), {0, 0, 0, 64});
  put16(d, p.vendorId);
  put16(d, mode == eMode::eDFU ? p.dfuProductId() : p.productId);
  // The loader can report a release of its own; without loaderRelease it reports that of the
  // firmware.
  put16(d, mode == eMode::eDFU && p.loaderRelease ? *p.loaderRelease : p.release);
  // String indices for manufacturer, product and serial, in the order of the texts array in
  // onGetDescriptor(), then the number of configurations.
  d.insert(d.end(), {1, 2, 3, 1});
  return d;
}

std::vector<std::uint8_t> BrevikArc::configurationBlock(eMode mode) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return configurationBlockOf(mode);
}

std::vector<std::uint8_t> BrevikArc::configurationBlockOf(eMode mode) const {
  const auto& p = m_personality;
  // Total length (bytes 2 and 3) and interface count (byte 4) are filled in below. 0x80 means bus
  // powered, and 250 counts units of 2 mA, so 500 mA.
  std::vector<std::uint8_t> b{9, 2, 0, 0, 0, 1, 0, 0x80, 250};
  if (mode == eMode::eApplication) {
    // HID controls (whose class descriptor shares type 0x21 with the DFU
    // functional descriptor), the bulk display, then the run-time DFU interface.
    interfaceDescriptor(b, 0, 1, 0x03, 0, 0);
    for (std::uint8_t v : {9, 0x21, 0x11, 0x01, 0, 1, 0x22, 64, 0}) b.push_back(v);
    endpointDescriptor(b, 0x81, 0x03, 64, 4);
    interfaceDescriptor(b, 1, 2, 0xFF, 0, 0);
    endpointDescriptor(b, 0x02, 0x02, 512, 0);
    endpointDescriptor(b, 0x83, 0x02, 512, 0);
    interfaceDescriptor(b, p.runtimeInterface, 0, 0xFE, 1, 1);
    dfuFunctionalDescriptor(b, p);
    // Must equal the number of interfaces written above, or a host that parses the block finds a
    // different count than announced.
    b[4] = 3;
  } else {
    interfaceDescriptor(b, 0, 0, 0xFE, 1, 2);
    dfuFunctionalDescriptor(b, p);
    b[4] = 1;
  }
  // Taken from the finished block, so it has to come last. The application block is 75 bytes,
  // stored as 4B 00; the loader block is 27.
  b[2] = static_cast<std::uint8_t>(b.size() & 0xFF);
  b[3] = static_cast<std::uint8_t>(b.size() >> 8);
  return b;
}

// Stands for a restart: it makes the recorded mode current, applies what was downloaded, resets
// the DFU machine and then describes the result. The descriptors are built last, so they already
// show the new mode and release.
SimEnumeration BrevikArc::enumerate() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_mode = m_nextMode;
  // A restart: the firmware it took runs now.
  if (m_firmwarePending) {
    m_personality.release = m_personality.newRelease;
    m_firmwarePending = false;
  }
  // A written image changes the reported version only when newCustomImageVersions has an entry for
  // it; otherwise the old version stays. Either way the image is no longer pending.
  for (auto& [index, pending] : m_customPending) {
    if (!pending) continue;
    if (auto v = m_personality.newCustomImageVersions.find(index); v != m_personality.newCustomImageVersions.end())
      m_personality.customImageVersions[index] = v->second;
    pending = false;
  }
  // Needs m_mode to be set already, as it chooses between dfuIDLE and appIDLE. It also has to
  // precede the next line, which may put dfuERROR in place of that state.
  enterDFUIdle();
  if (m_keepError && m_mode == eMode::eDFU) m_dfuState = dfuERROR; // with its status
  else m_dfuStatus = 0;
  // The error is carried over one restart only, unless recordSwitchLocked() asks for it again.
  m_keepError = false;
  // An image cut off by the restart is lost, so the host has to begin again at block 0.
  m_customPartial.clear();
  m_customLastBlock.clear();
  SimEnumeration e;
  e.deviceDescriptor = deviceDescriptorOf(m_mode);
  e.configurations.push_back(configurationBlockOf(m_mode));
  e.manufacturer = m_personality.manufacturer;
  e.product = m_personality.product;
  // With dfuSerial set, the loader appears under another serial number than the application, and a
  // host that matches devices by serial sees a different one after the switch.
  e.serial = m_mode == eMode::eDFU && !m_faults.dfuSerial.empty() ? m_faults.dfuSerial : m_personality.serial;
  // The loader block has no HID interface, so HID properties are given in application mode alone.
  if (m_mode == eMode::eApplication) {
    SimHIDProperties hid;
    hid.vendorId = m_personality.vendorId;
    hid.productId = m_personality.productId;
    hid.versionNumber = m_personality.release;
    hid.manufacturer = e.manufacturer;
    hid.product = e.product;
    hid.serialNumber = e.serial;
    e.hid = hid;
  }
  return e;
}

// One handler per key: registering the same mode, request type and request again replaces the
// earlier one.
void BrevikArc::on(eMode mode, std::uint8_t bmRequestType, std::uint8_t bRequest, Handler handler) {
  m_handlers[{mode, bmRequestType, bRequest}] = std::move(handler);
}

// The order is observer, silence, scripted faults, handler, and last an unplug if a fault asks for
// one. The handler runs under m_mutex, so it must not call the public accessors that lock it.
IOReturn BrevikArc::controlRequest(SimControlRequest& r) {
  std::function<void(const SimControlRequest&)> observer;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copied so that it runs without the lock and may itself call mode(), dfuState() and the like.
    // It sees the request before a reply is filled in.
    observer = m_observer;
  }
  if (observer) observer(r);

  RequestFault::eAction action = RequestFault::eAction::eStall;
  bool faulted = false;
  RequestFault fault;
  IOReturn result = kIOUSBPipeStalled;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked before the faults, so requests lost in the silence do not use up the hits of a
    // fault.
    if (silentNow()) {
      r.lenDone = 0;
      return kIOUSBTransactionTimeout;
    }
    // The first fault that fires ends the search, so later entries do not count this request. A
    // negative field in a fault matches any value.
    for (std::size_t i = 0; i < m_faults.requests.size() && !faulted; ++i) {
      const RequestFault& f = m_faults.requests[i];
      if ((f.bmRequestType >= 0 && f.bmRequestType != r.bmRequestType) ||
          (f.bRequest >= 0 && f.bRequest != r.bRequest) || (f.wValue >= 0 && f.wValue != r.wValue) ||
          (f.mode >= 0 && f.mode != static_cast<int>(m_mode)))
        continue;
      // The state is advanced first, so that a fault tied to the state after manifestation matches
      // even if this request is the first one since.
      if (f.dfuState >= 0) {
        advanceDFU();
        if (f.dfuState != m_dfuState) continue;
      }
      // Matching requests are counted whether or not the fault fires. With skip 1 and times 2, hit
      // 1 passes, hits 2 and 3 fire and hit 4 passes; times 0 fires on every hit after the skipped
      // ones.
      unsigned hit = ++m_faultHits[i];
      if (hit > f.skip && (f.times == 0 || hit <= f.skip + f.times)) {
        faulted = true;
        fault = f;
        action = f.action;
      }
    }
    if (faulted && action == RequestFault::eAction::eStall) return kIOUSBPipeStalled;
    if (faulted && action == RequestFault::eAction::eError) return fault.status;
    // The handler is bypassed, so the device's state stays as it was. An OUT request is reported
    // as fully accepted although its data goes nowhere.
    if (faulted && action == RequestFault::eAction::eReplace) {
      if (r.isIn()) return reply(r, fault.replyBytes);
      r.lenDone = r.wLength;
      return kIOReturnSuccess;
    }
    // All that is left here except eUnplugBefore runs the real handler, with its state changes.
    // eShort then lowers only the reported count; the bytes are already in the buffer.
    if (!(faulted && action == RequestFault::eAction::eUnplugBefore)) {
      auto h = m_handlers.find({m_mode, r.bmRequestType, r.bRequest});
      result = h == m_handlers.end() ? kIOUSBPipeStalled : h->second(r);
      if (faulted && action == RequestFault::eAction::eShort && r.lenDone > fault.shortLength)
        r.lenDone = fault.shortLength;
    }
  }
  if (faulted && (action == RequestFault::eAction::eUnplugBefore || action == RequestFault::eAction::eUnplugAfter)) {
    // Outside the lock: leaving the bus meets the bus's own locks.
    unplug();
    // Unplugged before: the request never reached the device. With eUnplugAfter the handler's
    // result is still returned, and the device is gone for the next request.
    if (action == RequestFault::eAction::eUnplugBefore) {
      r.lenDone = 0;
      return kIOReturnNoDevice;
    }
  }
  return result;
}

// Sends at most wLength bytes, as USB does for IN requests: a host can read the first 9 bytes of a
// configuration to learn its total length and then ask for all of it. r.data must have room for
// the bytes copied.
IOReturn BrevikArc::reply(SimControlRequest& r, const std::vector<std::uint8_t>& bytes) {
  std::size_t n = std::min<std::size_t>(r.wLength, bytes.size());
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), r.data);
  r.lenDone = static_cast<std::uint32_t>(n);
  return kIOReturnSuccess;
}

IOReturn BrevikArc::onGetDescriptor(SimControlRequest& r) {
  // The high byte of wValue is the descriptor type, the low byte its index: 0x0302 asks for string
  // 2, the product name.
  std::uint8_t type = r.wValue >> 8, index = r.wValue & 0xFF;
  switch (type) {
  case 1: return reply(r, deviceDescriptorOf(m_mode));
  case 2: return index == 0 ? reply(r, configurationBlockOf(m_mode)) : kIOUSBPipeStalled;
  case 3: {
    if (index == 0) return reply(r, {4, 3, 0x09, 0x04}); // English (United States)
    // The strings answer at language id 0 (as the USB library asks) and 0x0409.
    if (r.wIndex != 0 && r.wIndex != 0x0409) return kIOUSBPipeStalled;
    std::string serial =
        m_mode == eMode::eDFU && !m_faults.dfuSerial.empty() ? m_faults.dfuSerial : m_personality.serial;
    const std::string* texts[] = {&m_personality.manufacturer, &m_personality.product, &serial};
    if (index > 3) return kIOUSBPipeStalled;
    return reply(r, stringDescriptor(*texts[index - 1]));
  }
  default: return kIOUSBPipeStalled;
  }
}

IOReturn BrevikArc::onGetStatus(SimControlRequest& r) { return reply(r, {0, 0}); }

// The version is found by wIndex minus 0x1C and sent low byte first. An image with no known
// version stalls, which is how a host can tell it from one with version 0.
IOReturn BrevikArc::onGetCustomImageVersion(SimControlRequest& r) {
  if (r.wValue != 0 || r.wIndex < 0x1C) return kIOUSBPipeStalled;
  auto v = m_personality.customImageVersions.find(static_cast<std::uint8_t>(r.wIndex - 0x1C));
  if (v == m_personality.customImageVersions.end()) return kIOUSBPipeStalled;
  return reply(r, {static_cast<std::uint8_t>(v->second & 0xFF), static_cast<std::uint8_t>(v->second >> 8)});
}

IOReturn BrevikArc::onResetIntoDFU(SimControlRequest& r) {
  if (r.wIndex != dfuInterface(m_mode) || r.wLength != 0) return kIOUSBPipeStalled;
  switchMode(eMode::eDFU);
  return kIOReturnSuccess;
}

IOReturn BrevikArc::onResetFromDFU(SimControlRequest& r) {
  if (r.wIndex != dfuInterface(m_mode) || r.wLength != 0) return kIOUSBPipeStalled;
  switchMode(eMode::eApplication);
  return kIOReturnSuccess;
}

// From the loader this leads back to the application. From the application, a controller with
// bitWillDetach (0x08) restarts by itself, and any other only opens a time window for busReset().
IOReturn BrevikArc::onDFUDetach(SimControlRequest& r) {
  if (r.wIndex != dfuInterface(m_mode) || r.wLength != 0) return kIOUSBPipeStalled;
  if (m_mode == eMode::eApplication && !(m_personality.dfuAttributes & 0x08)) {
    // Without bitWillDetach the controller waits in appDETACH for the host's
    // bus reset, for wDetachTimeOut milliseconds.
    m_dfuState = 1; // appDETACH
    m_detachUntil = clk::now() + std::chrono::milliseconds(m_personality.detachTimeOut);
    return kIOReturnSuccess;
  }
  switchMode(m_mode == eMode::eApplication ? eMode::eDFU : eMode::eApplication);
  return kIOReturnSuccess;
}

// Completes a detach that onDFUDetach() left waiting. Returns true only if a restart into DFU mode
// was started; with no detach pending, or one that has run out, the mode stays.
bool BrevikArc::busReset() {
  Switch s;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_mode != eMode::eApplication || m_dfuState != 1) return false;
    // Set before the deadline is checked, so a reset that comes too late also ends the wait and a
    // second one finds nothing pending.
    m_dfuState = 0; // appIDLE, whatever comes of it
    if (clk::now() > m_detachUntil) return false;
    s = recordSwitchLocked(eMode::eDFU);
  }
  // Called from outside a request: the bus's lock is taken here, never under
  // the model's (the bus holds its own while it asks the model).
  applySwitch(s);
  return true;
}

// The DFU machine. Time moves it only through manifestation; everything else
// moves on requests, as DFU 1.1 has it. The driver's habits are taken: the
// closing zero-length download may repeat the number of the short block
// before it, and a status poll that comes before the poll time asked for
// has passed finds the block still busy instead of an error.

namespace {

// A poll time in whole milliseconds, rounded up: a host that waits it out
// finds the time passed.
std::uint32_t toMs(libsystem::clock::duration d) {
  // 1.2 ms becomes 2 ms. The upper limit is what fits the three-byte poll time field of the
  // DFU_GETSTATUS reply.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return ms <= 0 ? 0u : static_cast<std::uint32_t>(std::min<long long>(ms, 0xFFFFFF));
}

} // namespace

// Forgets a download in progress and both manifestation flags. It leaves m_dfuStatus alone, so
// callers leaving an error clear that themselves.
void BrevikArc::enterDFUIdle() {
  m_dfuState = m_mode == eMode::eDFU ? dfuIDLE : appIDLE;
  m_download.clear();
  m_lastBlock = -1;
  m_busyLeft = 0;
  m_manifesting = false;
  m_manifested = false;
}

// For requests the DFU state machine rejects: they stall and also move the device to dfuERROR, so
// the host must send DFU_CLRSTATUS. Requests to the wrong interface stall without coming here and
// leave the state unchanged.
IOReturn BrevikArc::dfuFail() {
  // Already in dfuERROR, the status keeps the error that brought it there.
  if (m_dfuState != dfuERROR) m_dfuStatus = errSTALLEDPKT;
  m_dfuState = dfuERROR;
  return kIOUSBPipeStalled;
}

bool BrevikArc::silentNow() {
  // Without the fault it returns before advancing the state, so an ordinary device is never
  // silent.
  if (m_faults.silentManifestation <= clk::duration::zero()) return false;
  advanceDFU();
  // Silence counts from the start of manifestation but holds only in dfuMANIFEST, so it ends early
  // if manifestation is over first.
  return m_mode == eMode::eDFU && m_dfuState == dfuMANIFEST &&
         clk::now() < m_manifestStart + m_faults.silentManifestation;
}

void BrevikArc::advanceDFU() {
  // Leaves dfuMANIFEST once its time is up and does nothing in other states, so it can be called
  // freely, with m_mutex held. With stayInManifestation the state is never left this way.
  if (m_dfuState != dfuMANIFEST || m_faults.stayInManifestation || clk::now() < m_manifestUntil) return;
  // Bit 0x04 is bitManifestationTolerant. A tolerant device ends in the scripted error, or in
  // dfuMANIFEST_SYNC with its firmware waiting for a restart; a device without the bit waits for a
  // reset.
  if ((m_personality.dfuAttributes & 0x04) && m_faults.manifestationError) {
    m_dfuState = dfuERROR;
    m_dfuStatus = m_faults.manifestationError;
  } else if (m_personality.dfuAttributes & 0x04) {
    m_dfuState = dfuMANIFEST_SYNC;
    m_manifested = true;
    m_firmwarePending = true;
  } else {
    m_dfuState = dfuMANIFEST_WAIT_RESET;
  }
}

IOReturn BrevikArc::onDownload(SimControlRequest& r) {
  advanceDFU();
  if (r.wIndex != dfuInterface(m_mode)) return kIOUSBPipeStalled;
  if (r.wLength > 0) {
    if (m_dfuState != dfuIDLE && m_dfuState != dfuDNLOAD_IDLE) return dfuFail();
    if (r.wLength > m_personality.transferSize) return dfuFail();
    // Block numbers are 16 bits wide and wrap, so block 0 follows 65535. From dfuIDLE a new
    // download begins and only block 0 is accepted.
    int expected = (m_lastBlock + 1) & 0xFFFF;
    if (m_dfuState == dfuIDLE) {
      m_download.clear();
      expected = 0;
    }
    if (r.wValue != expected) return dfuFail();
    m_download.insert(m_download.end(), r.data, r.data + r.wLength);
    m_lastBlock = r.wValue;
    r.lenDone = r.wLength;
    // The block is taken, but onDFUGetStatus() has to count these polls down before the next one
    // is accepted.
    m_busyLeft = m_personality.busyPollsPerBlock;
    m_dfuState = dfuDNLOAD_SYNC;
    return kIOReturnSuccess;
  }
  // The end of the download: number last + 1, or the last one again.
  if (m_dfuState != dfuDNLOAD_IDLE) return dfuFail();
  if (r.wValue != m_lastBlock && r.wValue != ((m_lastBlock + 1) & 0xFFFF)) return dfuFail();
  // Kept as soon as the download is closed, so downloadedImages() holds the image even if
  // manifestation then fails.
  m_downloaded.push_back(m_download);
  m_manifesting = false;
  m_manifested = false;
  m_dfuState = dfuMANIFEST_SYNC;
  return kIOReturnSuccess;
}

// Status polls move the machine on, and the reply gives the state reached by this poll. With
// busyPollsPerBlock 2 and polls spaced by the poll time, a block answers dfuDNBUSY, dfuDNBUSY,
// then dfuDNLOAD_IDLE.
IOReturn BrevikArc::onDFUGetStatus(SimControlRequest& r) {
  advanceDFU();
  if (r.wIndex != dfuInterface(m_mode) || r.wValue != 0) return kIOUSBPipeStalled;
  const auto now = clk::now();
  clk::duration poll{0};
  switch (m_dfuState) {
  case dfuDNLOAD_SYNC:
    // The error is raised once in the device's life, so a host that clears the status and
    // downloads again gets past this block.
    if (m_faults.errorAtBlock == m_lastBlock && !m_blockErrorDone) {
      m_blockErrorDone = true;
      m_dfuState = dfuERROR;
      m_dfuStatus = m_faults.blockError;
    } else if (m_busyLeft > 0 || m_faults.stayBusy) {
      m_dfuState = dfuDNBUSY;
      m_busyUntil = now + m_personality.pollTimeout;
      poll = m_personality.pollTimeout;
    } else {
      m_dfuState = dfuDNLOAD_IDLE;
    }
    break;
  case dfuDNBUSY:
    // An early poll reports the time that is left and does not count towards m_busyLeft, so fast
    // polling cannot shorten the busy phase.
    if (now < m_busyUntil) {
      poll = m_busyUntil - now; // polled early: still busy
    } else if (m_faults.stayBusy || --m_busyLeft > 0) {
      m_busyUntil = now + m_personality.pollTimeout;
      poll = m_personality.pollTimeout;
    } else {
      m_dfuState = dfuDNLOAD_IDLE;
    }
    break;
  case dfuMANIFEST_SYNC:
    // Second visit to this state, after manifestation: the poll completes the download and already
    // reports dfuIDLE.
    if (m_manifested) {
      enterDFUIdle();
      break;
    }
    if (m_manifesting) break;
    m_manifesting = true;
    m_dfuState = dfuMANIFEST;
    m_manifestStart = now;
    m_manifestUntil = now + m_personality.manifestationTime;
    // The announced time can differ from the real one, to test a host that polls sooner or later
    // than manifestation ends.
    poll = m_personality.manifestationPollTimeout.value_or(m_personality.manifestationTime);
    if ((!(m_personality.dfuAttributes & 0x04) || m_faults.restartInManifestation) &&
        !m_faults.stayInManifestation) {
      // Not tolerant (or not as tolerant as it claims): it restarts by
      // itself once the new firmware is in.
      m_firmwarePending = true;
      // The restart leads to the application. It does not pass through recordSwitchLocked(), so
      // modeSwitches() does not count it.
      m_nextMode = eMode::eApplication;
      if (auto bus = m_bus.lock()) {
        bus->detach(this, m_personality.manifestationTime);
        // Timed from now: with a manifestation of 2000 ms and a re-enumeration delay of 500 ms,
        // the device is back after 2500 ms.
        if (!m_faults.noReturnAfterModeSwitch)
          bus->attach(shared_from_this(), m_personality.manifestationTime + m_personality.reenumerationDelay);
      }
    }
    break;
  case dfuMANIFEST:
    poll = m_manifestUntil > now ? m_manifestUntil - now : clk::duration{0};
    break;
  default: break;
  }
  std::uint32_t ms = toMs(poll);
  // Status, poll time in three bytes with the low byte first, state, and string index 0. A poll
  // time of 300 ms is sent as 2C 01 00.
  return reply(r, {m_dfuStatus, static_cast<std::uint8_t>(ms & 0xFF), static_cast<std::uint8_t>((ms >> 8) & 0xFF),
                   static_cast<std::uint8_t>((ms >> 16) & 0xFF), m_dfuState, 0});
}

IOReturn BrevikArc::onDFUGetState(SimControlRequest& r) {
  advanceDFU();
  if (r.wIndex != dfuInterface(m_mode) || r.wValue != 0) return kIOUSBPipeStalled;
  return reply(r, {m_dfuState});
}

IOReturn BrevikArc::onAbort(SimControlRequest& r) {
  advanceDFU();
  if (r.wIndex != dfuInterface(m_mode)) return kIOUSBPipeStalled;
  switch (m_dfuState) {
  case dfuIDLE:
  case dfuDNLOAD_SYNC:
  case dfuDNLOAD_IDLE:
  case dfuMANIFEST_SYNC:
  case dfuUPLOAD_IDLE: enterDFUIdle(); return kIOReturnSuccess;
  // Abort cannot interrupt a busy block or manifestation, and it does not leave dfuERROR; that
  // takes DFU_CLRSTATUS.
  default: return dfuFail();
  }
}

IOReturn BrevikArc::onClearStatus(SimControlRequest& r) {
  if (r.wIndex != dfuInterface(m_mode)) return kIOUSBPipeStalled;
  if (m_dfuState != dfuERROR) return dfuFail();
  m_dfuStatus = 0;
  enterDFUIdle();
  return kIOReturnSuccess;
}

// Receives an image in blocks of 256 bytes numbered from 0, apart from the DFU states. 600 bytes
// arrive as 256, 256 and 88; an image of 512 needs an empty block 2 to end it.
IOReturn BrevikArc::onWriteCustomBlock(SimControlRequest& r, std::uint8_t index) {
  if (r.wIndex != dfuInterface(m_mode) || r.wLength > 256) return kIOUSBPipeStalled;
  if (m_dfuState == dfuERROR) return dfuFail(); // no download of any kind until DFU_CLRSTATUS
  // An image the personality does not know in either version list has no place on this device.
  if (!m_personality.customImageVersions.count(index) && !m_personality.newCustomImageVersions.count(index))
    return kIOUSBPipeStalled;
  auto& image = m_customPartial[index];
  auto last = m_customLastBlock.find(index);
  if (r.wValue == 0) {
    // Block 0 starts the image afresh at any time, dropping what had come before.
    image.clear();
  } else if (last == m_customLastBlock.end() || r.wValue != last->second + 1) {
    // A gap or repeat discards the whole partial image. The entry that the lookup above may have
    // created goes with it, and the host has to restart at block 0.
    m_customPartial.erase(index);
    m_customLastBlock.erase(index);
    return kIOUSBPipeStalled;
  }
  image.insert(image.end(), r.data, r.data + r.wLength);
  m_customLastBlock[index] = r.wValue;
  r.lenDone = r.wLength;
  if (r.wLength < 256) {
    // The short (or zero-length) block ends the image.
    m_customImages[index] = std::move(image);
    // image refers to this entry, so its bytes are moved out before the entry is erased.
    m_customPartial.erase(index);
    m_customLastBlock.erase(index);
    // The new version shows only after the next enumerate(), as with firmware.
    m_customPending[index] = true;
  }
  return kIOReturnSuccess;
}

// For handlers, which hold m_mutex already. busReset() uses the two halves separately, to release
// the lock between them.
void BrevikArc::switchMode(eMode to) { applySwitch(recordSwitchLocked(to)); }

BrevikArc::Switch BrevikArc::recordSwitchLocked(eMode to) {
  // With this fault a restart does not cure the error: the device returns as the loader, whichever
  // mode was asked for, and enumerate() restores dfuERROR with the old status.
  if (m_faults.errorSurvivesRestart && m_mode == eMode::eDFU && m_dfuState == dfuERROR) {
    m_keepError = true;
    to = eMode::eDFU;
  }
  // m_mode stays as it is until enumerate(), so requests before the restart are still answered in
  // the old mode.
  m_nextMode = to;
  ++m_modeSwitches;
  return Switch{m_bus.lock(), !m_faults.noReturnAfterModeSwitch};
}

void BrevikArc::applySwitch(const Switch& s) {
  // Off the bus nothing is detached, but the next mode stays recorded and takes effect whenever
  // the device is enumerated.
  if (!s.bus) return;
  s.bus->detach(this); // after the present reply
  if (s.comesBack) s.bus->attach(shared_from_this(), m_personality.reenumerationDelay);
}

} // namespace QZ::SIM
