/*
 * Pins down the device table and its filters as the updater depends on them. Two local lookups
 * walk the rows the way a driver would, from a product id to the filter for the interface device,
 * and the tests check their answers as well as the raw contents of the rows. The last test ties
 * the ids of the simulated controller to the same constants, since a mismatch would make simulator
 * tests look for a device that the table does not describe.
 */
#include "dvl2/USBDeviceDB.h"

#include <sim/BrevikArc.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace QZ::DVL2;

namespace {

// The lookups the DFU driver makes, walked as the table is meant to be read.
const USBDeviceFilter* byProductAndVendor(std::uint16_t product, std::uint16_t vendor) {
  for (const auto& row : USBDeviceDB::devices) {
    // The vendor is judged by the row's first filter alone, so the check for an empty list has to
    // come before front().
    if (row.productId != product || row.filters.empty() || row.filters.front()->m_vendorId != vendor) continue;
    for (const USBDeviceFilter* f : row.filters)
      if (f->m_type == eUSBInterfaceDevice) return f;
  }
  return nullptr;
}

const USBDeviceFilter* byDFUProduct(std::uint16_t dfuProduct) {
  for (const auto& row : USBDeviceDB::devices) {
    // Clears the low four bits to get from a DFU id back to the normal one, so a row is found only
    // if its product id ends in a zero digit. For 0x7772 the search is for 0x7770.
    if (row.productId != (dfuProduct & 0xFFF0)) continue;
    for (const USBDeviceFilter* f : row.filters)
      if (f->m_type == eUSBInterfaceDevice) return f;
    // The first row with the product id decides, even without a fitting filter; the other lookup
    // would go on to later rows.
    return nullptr;
  }
  return nullptr;
}

} // namespace

TEST(USBDeviceDB, FiltersAndPlaceholders) {
  const struct {
    const USBDeviceFilter& filter;
    eUSBDeviceType type;
    const std::string& id;
    const char* cls;
    std::uint16_t vendor, product;
  } cases[] = {
      {USBDeviceDB::USBDevices, eUSBDevice, USBDeviceDB::USBGUID, "IOUSBDevice", 0, 0},
      {USBDeviceDB::HIDDevices, eHIDDevice, USBDeviceDB::HIDGUID, "IOHIDDevice", 0, 0},
      {USBDeviceDB::QZUSBDevices, eUSBDevice, USBDeviceDB::USBGUID, "IOUSBDevice", makerVendorId, 0},
      {USBDeviceDB::QZHIDDevices, eHIDDevice, USBDeviceDB::HIDGUID, "IOHIDDevice", makerVendorId, 0},
      {USBDeviceDB::BrevikArc, eHIDDevice, USBDeviceDB::HIDGUID, "IOHIDDevice", makerVendorId, updatedProductId},
      {USBDeviceDB::BrevikArcDFU, eUSBInterfaceDevice, USBDeviceDB::QZDFUGUID, "IOUSBDevice", makerVendorId,
       updatedProductId},
      {USBDeviceDB::BrevikArcBD, eUSBInterfaceDevice, USBDeviceDB::QZBulkDisplayGUID, "IOUSBDevice", makerVendorId,
       updatedProductId},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.filter.m_type, c.type);
    EXPECT_EQ(c.filter.m_interfaceId, c.id);
    EXPECT_EQ(c.filter.m_className, c.cls);
    EXPECT_EQ(c.filter.m_vendorId, c.vendor);
    EXPECT_EQ(c.filter.m_productId, c.product);
  }
  EXPECT_EQ(USBDeviceDB::USBGUID, "usb-guid-magic");
  EXPECT_EQ(USBDeviceDB::HIDGUID, "hid-guid-magic");
  EXPECT_EQ(USBDeviceDB::QZDFUGUID, "qzdfu-guid-magic");
  EXPECT_EQ(USBDeviceDB::QZBulkDisplayGUID, "qzbd-guid-magic");
  EXPECT_EQ(USBDeviceDB::QZiAPGUID, "qziap-guid-magic");
}

TEST(USBDeviceDB, RowsTheUpdaterNeeds) {
  const auto& rows = USBDeviceDB::devices;
  // Stops the test here if rows are missing, because the code below indexes rows 0 to 4 directly.
  ASSERT_GE(rows.size(), 5u);
  const char* names[][2] = {{"USB Devices", "USB"}, {"HID Devices", "HID"}, {"QZ USB Devices", "QZUSB"},
                            {"QZ HID Devices", "QZHID"}};
  const USBDeviceFilter* filters[] = {&USBDeviceDB::USBDevices, &USBDeviceDB::HIDDevices, &USBDeviceDB::QZUSBDevices,
                                      &USBDeviceDB::QZHIDDevices};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(rows[i].names.size(), 2u);
    EXPECT_STREQ(rows[i].names[0], names[i][0]);
    EXPECT_STREQ(rows[i].names[1], names[i][1]);
    // Compares addresses: the row must point at the shared filter object itself, not at an equal
    // copy.
    EXPECT_EQ(rows[i].filters, std::vector<const USBDeviceFilter*>{filters[i]});
    EXPECT_EQ(rows[i].productId, 0);
    EXPECT_EQ(rows[i].parameters[0], 0xFF);
    EXPECT_EQ(rows[i].parameters[8], 0xFF);
  }
  const auto& arc = rows[4];
  ASSERT_EQ(arc.names.size(), 3u);
  EXPECT_STREQ(arc.names[0], "Brevik Arc");
  EXPECT_STREQ(arc.names[1], "bvp");
  EXPECT_STREQ(arc.names[2], "QH4402");
  EXPECT_EQ(arc.filters, (std::vector<const USBDeviceFilter*>{&USBDeviceDB::BrevikArc, &USBDeviceDB::BrevikArcDFU,
                                                              &USBDeviceDB::BrevikArcBD}));
  EXPECT_EQ(arc.productId, updatedProductId);
  EXPECT_EQ(arc.modelValue, 0x1700);
  EXPECT_NE(arc.layout, nullptr);
  std::uint16_t width, height;
  // The parameters are raw bytes, so the two 16-bit values are copied out instead of read through
  // a cast pointer. 480 is 0x01E0, stored as E0 01 on a little-endian machine.
  std::memcpy(&width, &arc.parameters[0], 2);
  std::memcpy(&height, &arc.parameters[2], 2);
  EXPECT_EQ(width, 480);
  EXPECT_EQ(height, 272);
}

TEST(USBDeviceDB, LookupsAnswerTheDFUFilter) {
  EXPECT_EQ(byProductAndVendor(updatedProductId, makerVendorId), &USBDeviceDB::BrevikArcDFU);
  EXPECT_EQ(byDFUProduct(updatedDFUProductId), &USBDeviceDB::BrevikArcDFU);
  EXPECT_EQ(byProductAndVendor(0x7770, makerVendorId), nullptr);
  EXPECT_EQ(byProductAndVendor(updatedProductId, 0x0BAD), nullptr);
  EXPECT_EQ(byProductAndVendor(0x4300, makerVendorId), nullptr); // a row without a filter of type 3
  EXPECT_EQ(byDFUProduct(0x7772), nullptr);

  USBDeviceFilter copy = USBDeviceDB::BrevikArcDFU;
  // The sum is computed as int, hence the cast. Changing the copy must leave the shared filter
  // alone, since the lookups hand out pointers to it.
  copy.m_productId = static_cast<std::uint16_t>(copy.m_productId + 2);
  EXPECT_EQ(USBDeviceDB::BrevikArcDFU.m_productId, updatedProductId);
  EXPECT_EQ(copy.m_productId, updatedDFUProductId);
}

TEST(USBDeviceDB, TheSimulatedControllerCarriesTheBuildsIds) {
  QZ::SIM::BrevikArcPersonality p;
  EXPECT_EQ(p.vendorId, makerVendorId);
  EXPECT_EQ(p.productId, updatedProductId);
  EXPECT_EQ(p.dfuProductId(), updatedDFUProductId);
}
