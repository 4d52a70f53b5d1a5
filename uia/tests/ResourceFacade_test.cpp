// The resource facade: the in-memory table first, then the resources linked
// into the bundle; fonts made from a linked resource.

#include <uia/Font.h>
#include <uia/ResourceFacade.h>

#include "ImageEncoders.h"

#include <carbon/Resources.h>
#include <corefoundation/CFBundle.h>
#include <corefoundation/CFURL.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

namespace cf = corefoundation;
namespace fs = boost::filesystem;
using QZ::UIA::ResourceFacade;
using QZ::UIA::ResourceMap;

// A bundle folder with linked resources, its resource map open (and so the
// current one) while the fixture lives.
class LinkedResources : public testing::Test {
protected:
  void SetUp() override {
    // Each % becomes a random hex digit, so two runs at once do not share a folder.
    m_dir = fs::temp_directory_path() / fs::unique_path("qz-uia-res-%%%%-%%%%");
    const fs::path res = m_dir / "App.app/Contents/Resources";
    // The path below Resources is the type and then the id: TTFd/1 is a real font for the font
    // test, and TTFd/2 is two bytes whose read value shows the byte order.
    write(res / "TTFd/1", qztest::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    write(res / "TTFd/2", {0x12, 0x34});
    const std::string app = (m_dir / "App.app").native();
    cf::CFURLRef url = cf::CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const cf::UInt8*>(app.data()), static_cast<cf::CFIndex>(app.size()), true);
    m_bundle = cf::CFBundleCreate(nullptr, url);
    // The URL came from a Create function, so the fixture owns it and must release it.
    cf::CFRelease(url);
    ASSERT_NE(m_bundle, nullptr);
    m_map = carbon::CFBundleOpenBundleResourceMap(m_bundle);
    ASSERT_GE(m_map, 0);
  }
  void TearDown() override {
    // The map is closed while the bundle is still held, since closing needs both.
    carbon::CFBundleCloseBundleResourceMap(m_bundle, m_map);
    cf::CFRelease(m_bundle);
    // The table is shared by the whole process; an entry left in it would hide a linked resource
    // from the next test.
    ResourceFacade::clearResourceMap();
    fs::remove_all(m_dir);
  }
  static void write(const fs::path& p, const qztest::Bytes& bytes) {
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the bundle is opened.
    std::ofstream(p.native(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  fs::path m_dir;
  cf::CFBundleRef m_bundle = nullptr;
  carbon::ResFileRefNum m_map = -1;
};

// The first letter lands in the highest byte, missing letters leave zero bytes and letters after
// the fourth are dropped: "PICTURE" has the code of "PICT", 0x50494354.
TEST(ResourceMap, TypeCodesAreBigEndian) {
  EXPECT_EQ(ResourceMap::typeCode("TTFd"), 0x54544664u);
  EXPECT_EQ(ResourceMap::typeCode("AB"), 0x41420000u);
  EXPECT_EQ(ResourceMap::typeCode("PICTURE"), 0x50494354u);
  EXPECT_EQ(ResourceMap::typeCode(""), 0u);
}

TEST_F(LinkedResources, TableFirstThenLinkedResources) {
  std::unique_ptr<QZ::GP::Stream> linked(ResourceFacade::getResource(2, "TTFd", QZ::GP::Endian::eBigEndian));
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->getByteOrder(), QZ::GP::Endian::eBigEndian);
  EXPECT_EQ(linked->readU16(), 0x1234);

  static const unsigned char table[] = {0xAB, 0xCD, 0xEF};
  // The same type and id as the linked resource, so the value read tells which source answered.
  ResourceMap::get().add("TTFd", 2, table, sizeof table);
  std::unique_ptr<QZ::GP::Stream> fromTable(ResourceFacade::getResource(2, "TTFd", QZ::GP::Endian::eLittleEndian));
  ASSERT_NE(fromTable, nullptr);
  // Bytes AB CD read low byte first give 0xCDAB; the linked bytes 12 34 would give 0x3412.
  EXPECT_EQ(fromTable->readU16(), 0xCDAB);
  EXPECT_EQ(fromTable->getStorage()->write("x", 1), 0u) << "table streams are read-only";
  ResourceFacade::clearResourceMap();
  std::unique_ptr<QZ::GP::Stream> again(ResourceFacade::getResource(2, "TTFd", QZ::GP::Endian::eBigEndian));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->readU16(), 0x1234);

  // Stderr is captured to keep anything the failed lookup prints out of the test output; its text
  // is not checked.
  testing::internal::CaptureStderr();
  std::unique_ptr<QZ::GP::Stream> missing(ResourceFacade::getResource(3, "TTFd", QZ::GP::Endian::eLittleEndian));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(missing, nullptr);
}

TEST_F(LinkedResources, FontFromLinkedResource) {
  QZ::UIA::Font::CreateData d;
  d.resourceId = 1;
  d.pixelSize = 13;
  d.engine = QZ::UIA::getSystemFontEngine().handle();
  QZ::UIA::Font font(d);
  ASSERT_NE(font.getRenderCache(), nullptr);
  // A loose bound: 18 characters over 50 wide means under three pixels each, enough to show that
  // glyphs were measured.
  EXPECT_GT(font.getStringWidth("BREVIK ARC UPDATER"), 50);
}

} // namespace
