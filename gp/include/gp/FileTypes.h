#pragma once
// The process-wide registry of file types and groups of file types. Each type
// has a name, a plural description, file-name extensions and classic Mac OS
// four-character type codes, and its own group; further groups ("Audio
// Files", ...) collect several types. Registrations are made in batches that
// are taken back as a whole, last batch first. The library start-up registers
// the standard batch of sixteen types and five groups.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QZ::GP {

// A classic Mac OS file type code such as 'WAVE' ('????' for any).
struct FileTypeMacMagic {
  std::uint32_t code = 0;

  constexpr FileTypeMacMagic() = default;
  constexpr explicit FileTypeMacMagic(std::uint32_t c) : code(c) {}
  // From four characters: FileTypeMacMagic("WAVE").
  constexpr explicit FileTypeMacMagic(const char (&four)[5])
      : code(std::uint32_t(std::uint8_t(four[0])) << 24 | std::uint32_t(std::uint8_t(four[1])) << 16 |
             std::uint32_t(std::uint8_t(four[2])) << 8 | std::uint32_t(std::uint8_t(four[3]))) {}

  friend constexpr bool operator==(const FileTypeMacMagic&, const FileTypeMacMagic&) = default;
};

class FileTypeGroupDescr;

class FileTypeDescr {
public:
  FileTypeDescr(std::string name, std::string description, const FileTypeGroupDescr* group)
      : m_name(std::move(name)), m_description(std::move(description)), m_group(group) {}

  const std::string& getName() const { return m_name; }
  const std::string& getDescription() const { return m_description; }
  // The group made for this type alone.
  const FileTypeGroupDescr* getGroup() const { return m_group; }
  const std::vector<std::string>& getExtensions() const { return m_extensions; }
  const std::vector<FileTypeMacMagic>& getMacMagics() const { return m_macMagics; }

  // Appends an extension (without the dot); one with a byte of 0x80 or above
  // is refused without a message.
  void addExtension(std::string extension);
  void addMacMagic(const FileTypeMacMagic& code) { m_macMagics.push_back(code); }

private:
  std::string m_name;
  std::string m_description;
  const FileTypeGroupDescr* m_group;
  std::vector<std::string> m_extensions;
  std::vector<FileTypeMacMagic> m_macMagics;
};

class FileTypeGroupDescr {
public:
  FileTypeGroupDescr(std::string name, std::string description)
      : m_name(std::move(name)), m_description(std::move(description)) {}

  const std::string& getName() const { return m_name; }
  const std::string& getDescription() const { return m_description; }
  // The types of the group; the group does not own them.
  const std::vector<const FileTypeDescr*>& getFileTypes() const { return m_types; }

  void addFileType(const FileTypeDescr& type) { m_types.push_back(&type); }

private:
  std::string m_name;
  std::string m_description;
  std::vector<const FileTypeDescr*> m_types;
};

class FileTypeManager {
public:
  enum eStdGroupType {
    eStdGroupUnknown = 0, // the group of the type "Unknown": any file
    eStdGroupAudio = 1,
    eStdGroupSample = 2,
    eStdGroupBitmap = 3,
    eStdGroupMidi = 4,
    eStdGroupCount = 5
  };
  static constexpr int kStdTypeCount = 16;

  // One batch: its number and the lengths of the type and group lists at its
  // start; -1 in all three when empty.
  struct RegistrationHandle {
    int number = -1;
    int typePos = -1;
    int groupPos = -1;
  };

  // Registers the standard batch; a second call answers true at once.
  static bool init();
  // Takes the standard batch back and destroys every remaining type and group.
  static void deInit();
  static bool isInitialized() { return s_initialized; }

  // Only while initialised and a batch is open; otherwise none.
  static const FileTypeDescr* registerType(const char* name, const char* description,
                                           const char* extension, const FileTypeMacMagic& code);
  static const FileTypeGroupDescr* registerGroup(const char* name, const char* description);
  // Adds the extension when the type is registered.
  static void registerExtensionForType(const char* extension, const FileTypeDescr* type);
  // Takes the batch back when it is the last one and no batch is open.
  static void unregister(RegistrationHandle& handle);

  static const FileTypeGroupDescr* getStdGroup(eStdGroupType group);
  // The group itself, or the standard group 0 (any file) for none.
  static const FileTypeGroupDescr* getGroupDescrFor(const FileTypeGroupDescr* group);

  // The lengths of the two lists, for diagnostics.
  static std::size_t registeredTypeCount();
  static std::size_t registeredGroupCount();

private:
  static FileTypeDescr* findRegisteredLocked(const FileTypeDescr* type);

  static std::vector<std::unique_ptr<FileTypeDescr>> s_registeredTypes;
  static std::vector<std::unique_ptr<FileTypeGroupDescr>> s_registeredGroups;
  static bool s_initialized;
  static int s_currentRegistrationPosType;
  static int s_currentRegistrationPosGroup;
  static int s_registrationCount;
  static RegistrationHandle s_stdRegistration;
  static const FileTypeDescr* s_stdTypes[kStdTypeCount];
  static const FileTypeGroupDescr* s_stdGroups[eStdGroupCount];
};

} // namespace QZ::GP
