/*
 * Defines the table of known devices and the filters that describe how to find them on the bus. A
 * row holds pointers to filters, so the filters are static objects that live as long as the table.
 * DFUDevice searches the rows by product id to choose the filter for finding a device again after
 * it changes mode.
 */
#include "dvl2/USBDeviceDB.h"

namespace QZ::DVL2 {

// Built in this order: the placeholders, the filters, then the rows.

const std::string USBDeviceDB::USBGUID = "usb-guid-magic";
const std::string USBDeviceDB::HIDGUID = "hid-guid-magic";
const std::string USBDeviceDB::QZDFUGUID = "qzdfu-guid-magic";
const std::string USBDeviceDB::QZBulkDisplayGUID = "qzbd-guid-magic";
const std::string USBDeviceDB::QZiAPGUID = "qziap-guid-magic";

const USBDeviceFilter USBDeviceDB::USBDevices(eUSBDevice, USBGUID, "IOUSBDevice", 0, 0);
const USBDeviceFilter USBDeviceDB::HIDDevices(eHIDDevice, HIDGUID, "IOHIDDevice", 0, 0);
// Also the fallback of reconnectInDFUMode for a product without an interface filter; it searches
// with a copy that has the product id filled in.
const USBDeviceFilter USBDeviceDB::QZUSBDevices(eUSBDevice, USBGUID, "IOUSBDevice", makerVendorId, 0);
const USBDeviceFilter USBDeviceDB::QZHIDDevices(eHIDDevice, HIDGUID, "IOHIDDevice", makerVendorId, 0);
const USBDeviceFilter USBDeviceDB::BrevikArc(eHIDDevice, HIDGUID, "IOHIDDevice", makerVendorId, updatedProductId);
const USBDeviceFilter USBDeviceDB::BrevikArcDFU(eUSBInterfaceDevice, QZDFUGUID, "IOUSBDevice", makerVendorId,
                                                updatedProductId);
const USBDeviceFilter USBDeviceDB::BrevikArcBD(eUSBInterfaceDevice, QZBulkDisplayGUID, "IOUSBDevice",
                                               makerVendorId, updatedProductId);

namespace {

// A model of the maker served by its legacy kernel driver.
const USBDeviceFilter s_lumenorAudio(eFX2Device, USBDeviceDB::USBGUID, "de_lumenor_driver_QZUSBAudioDevice",
                                     makerVendorId, 0x4300);

constexpr std::array<std::uint8_t, 16> kNoModelParameters = {0xFF, 0, 0, 0, 0, 0, 0, 0,
                                                              0xFF, 0, 0, 0, 0, 0, 0, 0};

// Row order matters where two rows share a product id: a lookup without a vendor id stops at the
// first of them.
std::vector<USBDeviceDB::Entry> buildRows() {
  std::vector<USBDeviceDB::Entry> rows;
  // The row keeps the filter's address, so the argument must be a static object, not a temporary.
  auto generic = [&](const char* name, const char* id, const USBDeviceFilter& filter) {
    USBDeviceDB::Entry e;
    e.names = {name, id};
    e.filters = {&filter};
    e.parameters = kNoModelParameters;
    rows.push_back(e);
  };
  generic("USB Devices", "USB", USBDeviceDB::USBDevices);
  generic("HID Devices", "HID", USBDeviceDB::HIDDevices);
  generic("QZ USB Devices", "QZUSB", USBDeviceDB::QZUSBDevices);
  generic("QZ HID Devices", "QZHID", USBDeviceDB::QZHIDDevices);

  USBDeviceDB::Entry arc;
  arc.names = {"Brevik Arc", "bvp", "QH4402"};
  // The order counts. The vendor id of the first filter stands for the row in DFU lookups, and
  // BrevikArcDFU must come before BrevikArcBD, because both are interface filters and the search
  // takes the first.
  arc.filters = {&USBDeviceDB::BrevikArc, &USBDeviceDB::BrevikArcDFU, &USBDeviceDB::BrevikArcBD};
  arc.productId = updatedProductId;
  arc.modelValue = 0x1700;
  arc.layout = "display:480x272 knobs:4 buttons:8";
  // Display width 480 and height 272 (16-bit, little-endian), then the rest.
  arc.parameters = {0xE0, 0x01, 0x10, 0x01, 16, 0, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  rows.push_back(arc);

  USBDeviceDB::Entry audio;
  audio.names = {"Lumenor Audio", "lma", "QA4300"};
  // With no interface filter in this row, a DFU lookup for 0x4300 gives null: reconnectInDFUMode
  // then uses its fallback, and the search after manifestation returns without looking.
  audio.filters = {&s_lumenorAudio};
  audio.productId = 0x4300;
  audio.modelValue = 0x1300;
  audio.parameters = kNoModelParameters;
  rows.push_back(audio);
  return rows;
}

} // namespace

const std::vector<USBDeviceDB::Entry> USBDeviceDB::devices = buildRows();

} // namespace QZ::DVL2
