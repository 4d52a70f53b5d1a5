/*
 * Builds an application bundle in a temporary folder, then opens resources from it by number and
 * by name and reads them back through the storage behind a stream. The same fixture serves the
 * failing lookups: what the bundle lacks is sought among the compiled resources, and a miss there
 * ends in a message on stderr and a storage that stays closed. The tests rely on a test program
 * whose compiled registry holds none of the names asked for here.
 */
#include "gp/CompiledResources.h"
#include "gp/Stream.h"

#include "StorageTestSupport.h"

#include <carbon/Resources.h>
#include <corefoundation/CFBundle.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using QZ::GP::Endian;
using QZ::GP::IStorage;
using QZ::GP::ResourceStorage;
using QZ::GP::ResourceStream;
using QZTest::writeFile;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
namespace cf = corefoundation;

namespace {

// A bundle with linked resources in Contents/Resources/<TYPE>/<id or name>.
class LinkedResources : public testing::Test {
protected:
  void SetUp() override {
    const boost::filesystem::path res = m_dir / "App.app/Contents/Resources";
    writeFile(res / "TTFd/1", std::string("\x12\x34\x56\x78", 4));
    // 70000 - 65536 is 4464, so a lookup that cut the number to 16 bits would find this file. The
    // case with the id beyond 16 bits needs it to exist: without it that lookup would fail for the
    // wrong reason.
    writeFile(res / "TTFd/4464", "70000 cut to 16 bits");
    writeFile(res / "PICT/icons/usb.png", "png bytes");
    writeFile(res / "STYL/FirmwareUpdaterStyles.txt", "Bar { }");
    writeFile(res / "AB/1", "short type");
    const std::string app = (m_dir / "App.app").native();
    cf::CFURLRef url = cf::CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const cf::UInt8*>(app.data()), static_cast<cf::CFIndex>(app.size()), true);
    m_bundle = cf::CFBundleCreate(nullptr, url);
    cf::CFRelease(url);
    ASSERT_NE(m_bundle, nullptr);
  }
  // Runs before the members are destroyed, so the bundle is released while its folder still
  // exists.
  void TearDown() override { cf::CFRelease(m_bundle); }

  // Makes a single read of up to 64 bytes and shrinks the text to the count returned, so a
  // resource longer than 64 bytes would come back cut.
  std::string readAll(ResourceStream& s) {
    std::string out(64, '\0');
    out.resize(s.getStorage()->read(out.data(), out.size()));
    return out;
  }

  QZTest::TempDir m_dir;
  cf::CFBundleRef m_bundle = nullptr;
};

} // namespace

TEST_F(LinkedResources, ReadByIdAndNameThroughAReadOnlyStorage) {
  ResourceStream font;
  ASSERT_TRUE(font.init(m_bundle, 1, "TTFd"));
  EXPECT_EQ(carbon::CurResFile(), 0) << "the bundle's map is closed again";
  IStorage* s = font.getStorage();
  EXPECT_TRUE(s->isOpen());
  EXPECT_EQ(s->getAccessMode(), IStorage::eRead);
  font.setByteOrder(Endian::eBigEndian);
  EXPECT_EQ(font.readU16(), 0x1234);
  EXPECT_EQ(font.readU16(), 0x5678);
  EXPECT_EQ(s->getState(), IStorage::eAtEnd);
  EXPECT_EQ(font.readU8(), 0);
  EXPECT_EQ(s->getState(), IStorage::eError);
  ASSERT_TRUE(s->seek64(0, IStorage::eSeekEnd));
  EXPECT_EQ(s->getPos64(), 4);
  ASSERT_TRUE(s->seek64(0, IStorage::eSeekSet));
  EXPECT_EQ(s->getState(), IStorage::eOpen);
  EXPECT_FALSE(font.writeU32(0)); // read-only
  EXPECT_EQ(s->getState(), IStorage::eError);
  // The refused write left the error state, and a seek from the start clears it before the same
  // four bytes are read in the other order.
  ASSERT_TRUE(s->seek64(0, IStorage::eSeekSet));
  font.setByteOrder(Endian::eLittleEndian);
  EXPECT_EQ(font.readU32(), 0x78563412u);

  ResourceStream picture, sheet, shortType;
  ASSERT_TRUE(picture.init(m_bundle, "icons/usb.png", "PICTURE")); // the first four letters
  EXPECT_EQ(readAll(picture), "png bytes");
  ASSERT_TRUE(sheet.init(m_bundle, "FirmwareUpdaterStyles.txt", "STYLESHEET"));
  EXPECT_EQ(readAll(sheet), "Bar { }");
  // A type shorter than four letters is used as it stands, as the folder name AB shows.
  ASSERT_TRUE(shortType.init(m_bundle, 1, "AB"));
  EXPECT_EQ(readAll(shortType), "short type");

  ASSERT_TRUE(picture.init(m_bundle, 1, "TTFd")); // a second init replaces the first resource
  EXPECT_EQ(picture.getStorage()->getPos64(), 0);
}

TEST_F(LinkedResources, MissingOnesFallBackToCompiledResourcesAndFail) {
  struct Case {
    const char* name;
    std::function<bool(ResourceStorage&)> init;
    const char* message;
  };
  void* bundle = m_bundle;
  // TTFd/4464 and PICT/../TTFd/1 both lead to files on disk, so these two cases must fail through
  // the handling of number and name rather than for want of a file. A null message means that just
  // the start of the output is compared.
  const Case cases[] = {
      {"unknown id", [&](ResourceStorage& s) { return s.init(bundle, 2u, "TTFd"); }, "TTFd 2"},
      {"id beyond 16 bits", [&](ResourceStorage& s) { return s.init(bundle, 70000u, "TTFd"); }, "TTFd 70000"},
      {"no bundle", [&](ResourceStorage& s) { return s.init(nullptr, 1u, "TTFd"); }, "TTFd 1"},
      {"unknown name", [&](ResourceStorage& s) { return s.init(bundle, "none.png", "PICTURE"); }, "none.png"},
      {"name leaving its folder", [&](ResourceStorage& s) { return s.init(bundle, "../TTFd/1", "PICT"); },
       "../TTFd/1"},
      {"name of 256 bytes", [&](ResourceStorage& s) { return s.init(bundle, std::string(256, 'n').c_str(), "PICT"); },
       nullptr},
      {"compiled by name", [](ResourceStorage& s) { return s.initWithCompiledResource("FirmwareUpdaterStyles.txt"); },
       "FirmwareUpdaterStyles.txt"},
      {"compiled by id", [](ResourceStorage& s) { return s.initWithCompiledResource(1u, "TTFd"); }, "TTFd 1"},
  };
  for (const Case& c : cases) {
    ResourceStorage s;
    CaptureStderr();
    EXPECT_FALSE(c.init(s)) << c.name;
    std::string err = GetCapturedStderr();
    if (c.message) EXPECT_EQ(err, std::string("cannot resolve resource: ") + c.message + "\n") << c.name;
    else EXPECT_EQ(err.rfind("cannot resolve resource: nnn", 0), 0u) << c.name;
    EXPECT_FALSE(s.isOpen()) << c.name;
    char b;
    EXPECT_EQ(s.read(&b, 1), 0u) << c.name;
    EXPECT_EQ(s.getPos64(), -1) << c.name;
  }
  ResourceStream stream;
  CaptureStderr();
  EXPECT_FALSE(stream.initWithCompiledResource("skin/logo.png"));
  EXPECT_EQ(GetCapturedStderr(), "cannot resolve resource: skin/logo.png\n");
}

TEST(CompiledResources, LookupsOfAbsentResourcesThrow) {
  // Written as try and catch because the text of the exception is checked too, which EXPECT_THROW
  // cannot do.
  try {
    qz::compiled_resources::resolve_resource_data(qz::symbol("anything"));
    ADD_FAILURE() << "found a resource in the empty registry";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "resource not found");
  }
  EXPECT_THROW(qz::compiled_resources::resolve_resource_data(qz::symbol("TTFd"), 1), std::runtime_error);
}
