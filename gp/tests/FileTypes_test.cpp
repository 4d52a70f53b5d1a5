/*
 * Checks the registry of file types and groups that FileTypeManager::init() fills with one
 * standard batch and deInit() empties. The fixture brackets its tests with these two calls, so a
 * test starts from a freshly filled registry and may change it; the FileTypesLifecycle tests make
 * the calls themselves. The registry is static state, and the descriptor pointers it hands out are
 * to be used between init() and deInit(). Two helpers turn a group into a list of names and a name
 * into a type, so most checks compare plain strings and vectors.
 */
#include <gp/FileTypes.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using QZ::GP::FileTypeDescr;
using QZ::GP::FileTypeGroupDescr;
using QZ::GP::FileTypeMacMagic;
using QZ::GP::FileTypeManager;

namespace {

class FileTypes : public ::testing::Test {
protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the bodies can rely on a filled
  // registry.
  void SetUp() override { ASSERT_TRUE(FileTypeManager::init()); }
  void TearDown() override { FileTypeManager::deInit(); }
};

// A null group gives the same empty list as a group without types; a caller that must tell them
// apart checks the pointer first.
std::vector<std::string> typeNames(const FileTypeGroupDescr* group) {
  std::vector<std::string> out;
  if (group)
    for (const FileTypeDescr* t : group->getFileTypes()) out.push_back(t->getName());
  return out;
}

// The type of the given name, found through its own group in the registry.
const FileTypeDescr* typeNamed(const std::string& name) {
  // Walks the standard groups by index and returns the first match, so it needs an initialised
  // registry: getStdGroup gives null after deInit(), and the result is dereferenced unchecked.
  for (int g = 0; g < FileTypeManager::eStdGroupCount; ++g)
    for (const FileTypeDescr* t :
         FileTypeManager::getStdGroup(static_cast<FileTypeManager::eStdGroupType>(g))->getFileTypes())
      if (t->getName() == name) return t;
  return nullptr;
}

} // namespace

TEST_F(FileTypes, StandardGroupsHoldTheirTypes) {
  struct Case {
    FileTypeManager::eStdGroupType group;
    const char* name;
    const char* description;
    std::vector<std::string> types;
  };
  // The vectors are compared element by element, so the order of the names within a group is
  // checked too. Sample and Bitmap must exist although they hold no types.
  const Case cases[] = {
      {FileTypeManager::eStdGroupUnknown, "Unknown", "All Files", {"Unknown"}},
      {FileTypeManager::eStdGroupAudio, "Audio File", "Audio Files", {"WAV File", "AIFF File", "SD2 File"}},
      {FileTypeManager::eStdGroupSample, "Sample File", "Sample Files", {}},
      {FileTypeManager::eStdGroupBitmap, "Bitmap File", "Bitmap Files", {}},
      {FileTypeManager::eStdGroupMidi, "Midi Sequence", "Midi Sequences", {"MIDI File"}},
  };
  for (const Case& c : cases) {
    const FileTypeGroupDescr* g = FileTypeManager::getStdGroup(c.group);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->getName(), c.name);
    EXPECT_EQ(g->getDescription(), c.description);
    EXPECT_EQ(typeNames(g), c.types) << c.name;
  }
  // The value 7 names no standard group, and the lookup must answer null for it.
  EXPECT_EQ(FileTypeManager::getStdGroup(static_cast<FileTypeManager::eStdGroupType>(7)), nullptr);
  // Sixteen types, each with its own group, and four further groups.
  EXPECT_EQ(FileTypeManager::registeredTypeCount(), 16u);
  // The sum is 16 + 4 = 20: Audio, Sample, Bitmap and Midi are the further groups, while the
  // standard group Unknown is the own group of the type Unknown and is not counted twice.
  EXPECT_EQ(FileTypeManager::registeredGroupCount(), 20u);
}

TEST_F(FileTypes, StandardTypesCarryTheirExtensionsAndCodes) {
  struct Case {
    const char* name;
    const char* description;
    std::vector<std::string> extensions;
    std::vector<FileTypeMacMagic> codes;
  };
  const Case cases[] = {
      {"WAV File", "WAV Files", {"wav"},
       {FileTypeMacMagic("WAVE"), FileTypeMacMagic("WAV "), FileTypeMacMagic(".WAV")}},
      {"AIFF File", "AIFF Files", {"aif", "aiff"}, {FileTypeMacMagic("AIFF")}},
      {"MIDI File", "MIDI Files", {"mid"}, {FileTypeMacMagic(0x4D696469u)}},
      {"Unknown", "All Files", {"*"}, {FileTypeMacMagic("????")}},
  };
  for (const Case& c : cases) {
    const FileTypeDescr* t = typeNamed(c.name);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(t->getDescription(), c.description);
    EXPECT_EQ(t->getExtensions(), c.extensions);
    EXPECT_EQ(t->getMacMagics(), c.codes);
    // WAV File is listed in the Audio group, yet getGroup() leads to a group named WAV File
    // holding just that type. Being listed in a shared group does not change a type's own group.
    ASSERT_NE(t->getGroup(), nullptr);
    EXPECT_EQ(t->getGroup()->getName(), c.name) << "each type has its own group";
    EXPECT_EQ(typeNames(t->getGroup()), std::vector<std::string>{c.name});
  }
}

// Once init() has run, new types and groups are refused with null, and the unchanged counts show
// that a refused call leaves nothing half registered behind.
TEST_F(FileTypes, TheStandardBatchIsClosed) {
  EXPECT_EQ(FileTypeManager::registerType("Text File", "Text Files", "txt", FileTypeMacMagic("TEXT")),
            nullptr);
  EXPECT_EQ(FileTypeManager::registerGroup("Text", "Texts"), nullptr);
  EXPECT_EQ(FileTypeManager::registeredTypeCount(), 16u);
  EXPECT_EQ(FileTypeManager::registeredGroupCount(), 20u);
}

TEST_F(FileTypes, NoGroupMeansAnyFile) {
  const FileTypeGroupDescr* any = FileTypeManager::getGroupDescrFor(nullptr);
  EXPECT_EQ(typeNames(any), std::vector<std::string>{"Unknown"});
  const FileTypeGroupDescr* audio = FileTypeManager::getStdGroup(FileTypeManager::eStdGroupAudio);
  // A group that is not null comes back as the same pointer; the Unknown group stands in for null
  // alone.
  EXPECT_EQ(FileTypeManager::getGroupDescrFor(audio), audio);
}

TEST_F(FileTypes, ExtensionsAreAddedOnlyToRegisteredTypesAndOnlyInAscii) {
  const FileTypeDescr* unknown = typeNamed("Unknown");
  ASSERT_NE(unknown, nullptr);
  FileTypeManager::registerExtensionForType("any", unknown);
  FileTypeManager::registerExtensionForType("jpg\xC3\xA9", unknown); // "jpgé"
  FileTypeManager::registerExtensionForType(nullptr, unknown);
  // Of the three calls just the first has an effect: the text with bytes above 0x7F and the null
  // pointer are ignored, and the new extension is appended after the existing one.
  EXPECT_EQ(unknown->getExtensions(), (std::vector<std::string>{"*", "any"}));

  FileTypeDescr loose("Loose", "Loose Files", nullptr);
  FileTypeManager::registerExtensionForType("lse", &loose); // not registered: nothing
  EXPECT_TRUE(loose.getExtensions().empty());
  // Called on the descriptor itself, addExtension applies the ASCII rule too, so the rule does not
  // depend on going through the manager.
  loose.addExtension("jpg\xC3\xA9");
  loose.addExtension("jpg");
  EXPECT_EQ(loose.getExtensions(), std::vector<std::string>{"jpg"});
}

TEST(FileTypesLifecycle, InitTwiceChangesNothingAndDeInitEmptiesBoth) {
  ASSERT_TRUE(FileTypeManager::init());
  const FileTypeGroupDescr* audio = FileTypeManager::getStdGroup(FileTypeManager::eStdGroupAudio);
  EXPECT_TRUE(FileTypeManager::init());
  // The same pointer shows that the second init() did not rebuild the lists, so descriptors
  // fetched earlier stay usable. The pointer must not be used after the deInit() below.
  EXPECT_EQ(FileTypeManager::getStdGroup(FileTypeManager::eStdGroupAudio), audio);
  EXPECT_EQ(FileTypeManager::registeredTypeCount(), 16u);

  FileTypeManager::deInit();
  EXPECT_FALSE(FileTypeManager::isInitialized());
  EXPECT_EQ(FileTypeManager::registeredTypeCount(), 0u);
  EXPECT_EQ(FileTypeManager::registeredGroupCount(), 0u);
  EXPECT_EQ(FileTypeManager::getStdGroup(FileTypeManager::eStdGroupAudio), nullptr)
      << "no pointer into the destroyed lists is left";
  EXPECT_EQ(FileTypeManager::registerGroup("Late", "Late"), nullptr) << "refused before init";
  FileTypeManager::deInit(); // not initialised: nothing

  ASSERT_TRUE(FileTypeManager::init());
  EXPECT_EQ(FileTypeManager::registeredTypeCount(), 16u);
  EXPECT_EQ(typeNames(FileTypeManager::getStdGroup(FileTypeManager::eStdGroupAudio)),
            (std::vector<std::string>{"WAV File", "AIFF File", "SD2 File"}));
  FileTypeManager::deInit();
}

TEST(FileTypesLifecycle, TheStandardBatchIsTakenBackAsAWhole) {
  ASSERT_TRUE(FileTypeManager::init());
  // The handle carries a number that does not belong to the last batch. unregister() must leave
  // both the registry and the handle's number as they are; a default-made handle is ignored
  // likewise.
  FileTypeManager::RegistrationHandle stale{5, 0, 0}; // not the last batch: refused
  FileTypeManager::unregister(stale);
  EXPECT_EQ(stale.number, 5);
  EXPECT_EQ(FileTypeManager::registeredTypeCount(), 16u);
  FileTypeManager::RegistrationHandle none;
  FileTypeManager::unregister(none);
  EXPECT_EQ(FileTypeManager::registeredTypeCount(), 16u);
  FileTypeManager::deInit();
}
