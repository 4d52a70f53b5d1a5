/*
 * Keeps the registry of file types and of the groups that hold them. Both live in two parallel
 * lists that grow in batches: opening a batch records the current list lengths, registering
 * appends, and unregistering cuts the lists back to those lengths. init() opens a batch when none
 * is open, fills it from a fixed table and keeps the resulting pointers for quick lookup by index.
 * Registration works only after init() has begun and while a batch is open. One mutex guards both
 * lists, and deInit() empties everything.
 */
#include <gp/FileTypes.h>

#include <algorithm>
#include <mutex>

namespace QZ::GP {

namespace DETAIL {
// Guards both lists of the registry.
std::mutex s_mtxTypesGroups;
} // namespace DETAIL

// The lists own their entries through unique_ptr, so the raw pointers handed out stay valid while
// the vectors grow. They end when the batch is unregistered or deInit() runs.
std::vector<std::unique_ptr<FileTypeDescr>> FileTypeManager::s_registeredTypes;
std::vector<std::unique_ptr<FileTypeGroupDescr>> FileTypeManager::s_registeredGroups;
bool FileTypeManager::s_initialized = false;
// List lengths at the moment the current batch was opened; -1 in either means that no batch is
// open.
int FileTypeManager::s_currentRegistrationPosType = -1;
int FileTypeManager::s_currentRegistrationPosGroup = -1;
// Number of batches opened and not yet unregistered. A handle's number is this count before its
// own batch was added, which is how unregister() recognises the last one.
int FileTypeManager::s_registrationCount = 0;
FileTypeManager::RegistrationHandle FileTypeManager::s_stdRegistration;
const FileTypeDescr* FileTypeManager::s_stdTypes[FileTypeManager::kStdTypeCount] = {};
const FileTypeGroupDescr* FileTypeManager::s_stdGroups[FileTypeManager::eStdGroupCount] = {};

// An extension with any byte of 0x80 or above is dropped silently, so the list holds ASCII only.
void FileTypeDescr::addExtension(std::string extension) {
  const bool ascii = std::none_of(extension.begin(), extension.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (ascii) m_extensions.push_back(std::move(extension));
}

namespace {

// Building a std::string from a null pointer is undefined, so null becomes an empty string here.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

bool batchOpen(int posType, int posGroup) { return posType >= 0 && posGroup >= 0; }

struct StdType {
  const char* name;
  const char* description;
  // Both lists need at least one element, because init() reads element 0 of each without a check.
  std::vector<const char*> extensions;
  std::vector<FileTypeMacMagic> codes;
};

const FileTypeMacMagic kAny("????");

// The order of the rows matters: init() takes row 0 for the unknown group and rows 3 to 6 for the
// audio and MIDI groups. Each row also fills the slot of the same index in s_stdTypes, so
// kStdTypeCount must cover all rows.
const std::vector<StdType>& stdTypes() {
  static const std::vector<StdType> s_table = {
      {"Unknown", "All Files", {"*"}, {kAny}},
      {"Directory", "Directories", {"*"}, {kAny}},
      {"Volume", "Volumes", {"*"}, {kAny}},
      {"WAV File", "WAV Files", {"wav"},
       {FileTypeMacMagic("WAVE"), FileTypeMacMagic("WAV "), FileTypeMacMagic(".WAV")}},
      {"AIFF File", "AIFF Files", {"aif", "aiff"}, {FileTypeMacMagic("AIFF")}},
      {"SD2 File", "SD2 Files", {"sd2"}, {FileTypeMacMagic("Sd2f")}},
      {"MIDI File", "MIDI Files", {"mid"}, {FileTypeMacMagic("Midi")}},
      {"Executable File", "Executable Files", {"app"}, {FileTypeMacMagic("APPL")}},
      {"Dynamic Link Library", "Dynamic Link Libraries", {"dylib"},
       {FileTypeMacMagic("BNDL"), FileTypeMacMagic("aPcs")}},
      {"GIF File", "GIF Files", {"gif"}, {FileTypeMacMagic("GIF ")}},
      {"Bitmap File", "Bitmap Files", {"bmp"}, {FileTypeMacMagic("BMPf")}},
      {"Picture File", "Picture Files", {"pic"}, {FileTypeMacMagic("PICT")}},
      {"JPEG File", "JPEG Files", {"jpeg", "jpg", "jpe", "jfif", "jif"}, {FileTypeMacMagic("JPEG")}},
      {"PNG File", "PNG Files", {"png"}, {FileTypeMacMagic("PNGf")}},
      {"True Type Font", "True Type Fonts", {"ttf"}, {FileTypeMacMagic("tfil")}},
      {"XML File", "XML Files", {"xml"}, {kAny}},
  };
  return s_table;
}

} // namespace

// The caller must hold the mutex. Only addresses are compared, so the pointer passed in is not
// read through; the match is returned without const so that it can be changed.
FileTypeDescr* FileTypeManager::findRegisteredLocked(const FileTypeDescr* type) {
  if (!type) return nullptr;
  for (auto& t : s_registeredTypes)
    if (t.get() == type) return t.get();
  return nullptr;
}

// Answers null when the registry is not initialised or no batch is open.
const FileTypeGroupDescr* FileTypeManager::registerGroup(const char* name, const char* description) {
  std::lock_guard lock(DETAIL::s_mtxTypesGroups);
  if (!s_initialized || !batchOpen(s_currentRegistrationPosType, s_currentRegistrationPosGroup))
    return nullptr;
  s_registeredGroups.push_back(std::make_unique<FileTypeGroupDescr>(text(name), text(description)));
  return s_registeredGroups.back().get();
}

const FileTypeDescr* FileTypeManager::registerType(const char* name, const char* description,
                                                   const char* extension,
                                                   const FileTypeMacMagic& code) {
  std::lock_guard lock(DETAIL::s_mtxTypesGroups);
  if (!s_initialized || !batchOpen(s_currentRegistrationPosType, s_currentRegistrationPosGroup))
    return nullptr;
  // Each type gets a group of its own with the same name and description. The group comes first
  // because the type is constructed with a pointer to it.
  s_registeredGroups.push_back(std::make_unique<FileTypeGroupDescr>(text(name), text(description)));
  FileTypeGroupDescr* group = s_registeredGroups.back().get();
  s_registeredTypes.push_back(std::make_unique<FileTypeDescr>(text(name), text(description), group));
  FileTypeDescr* type = s_registeredTypes.back().get();
  if (extension) type->addExtension(extension);
  type->addMacMagic(code);
  group->addFileType(*type);
  return type;
}

// A null extension or a type that is not in the registry is ignored.
void FileTypeManager::registerExtensionForType(const char* extension, const FileTypeDescr* type) {
  if (!extension) return;
  std::lock_guard lock(DETAIL::s_mtxTypesGroups);
  if (FileTypeDescr* t = findRegisteredLocked(type)) t->addExtension(extension);
}

void FileTypeManager::unregister(RegistrationHandle& handle) {
  if (handle.number < 0) return;
  if (batchOpen(s_currentRegistrationPosType, s_currentRegistrationPosGroup)) return;
  // Batches come off in reverse order, since cutting the lists would also drop later entries. With
  // two batches open in the count, number 0 fails (0 + 1 is not 2) until number 1 is gone.
  if (handle.number + 1 != s_registrationCount) return;
  if (handle.typePos < 0 || handle.groupPos < 0) return;
  std::lock_guard lock(DETAIL::s_mtxTypesGroups);
  // Groups first: the types' groups hold pointers to types.
  if (static_cast<std::size_t>(handle.groupPos) < s_registeredGroups.size())
    s_registeredGroups.resize(static_cast<std::size_t>(handle.groupPos));
  if (static_cast<std::size_t>(handle.typePos) < s_registeredTypes.size())
    s_registeredTypes.resize(static_cast<std::size_t>(handle.typePos));
  --s_registrationCount;
  handle = RegistrationHandle{};
}

bool FileTypeManager::init() {
  if (s_initialized) return true;
  // Set before the table is registered, because registerType() and registerGroup() refuse to work
  // while it is false.
  s_initialized = true;

  // Open the standard batch.
  if (!batchOpen(s_currentRegistrationPosType, s_currentRegistrationPosGroup)) {
    {
      std::lock_guard lock(DETAIL::s_mtxTypesGroups);
      s_currentRegistrationPosType = static_cast<int>(s_registeredTypes.size());
      s_currentRegistrationPosGroup = static_cast<int>(s_registeredGroups.size());
    }
    s_stdRegistration = RegistrationHandle{s_registrationCount, s_currentRegistrationPosType,
                                           s_currentRegistrationPosGroup};
    ++s_registrationCount;
  } else {
    // The caller already has a batch open, so the standard types join it and no separate handle is
    // kept.
    s_stdRegistration = RegistrationHandle{};
  }

  const auto& table = stdTypes();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const StdType& t = table[i];
    // The first extension and code go in with the type; the loops below add the rest.
    const FileTypeDescr* type = registerType(t.name, t.description, t.extensions[0], t.codes[0]);
    s_stdTypes[i] = type;
    if (!type) continue;
    for (std::size_t e = 1; e < t.extensions.size(); ++e) registerExtensionForType(t.extensions[e], type);
    if (t.codes.size() > 1) {
      // Locked only around this step: the registering calls take the same non-recursive mutex
      // themselves and would deadlock inside it.
      std::lock_guard lock(DETAIL::s_mtxTypesGroups);
      if (FileTypeDescr* mutableType = findRegisteredLocked(type))
        for (std::size_t c = 1; c < t.codes.size(); ++c) mutableType->addMacMagic(t.codes[c]);
    }
  }

  // No extra group is made for unknown files; the one that registerType() created for row 0
  // serves.
  s_stdGroups[eStdGroupUnknown] = s_stdTypes[0] ? s_stdTypes[0]->getGroup() : nullptr;
  s_stdGroups[eStdGroupAudio] = registerGroup("Audio File", "Audio Files");
  s_stdGroups[eStdGroupSample] = registerGroup("Sample File", "Sample Files");
  s_stdGroups[eStdGroupBitmap] = registerGroup("Bitmap File", "Bitmap Files");
  s_stdGroups[eStdGroupMidi] = registerGroup("Midi Sequence", "Midi Sequences");
  {
    std::lock_guard lock(DETAIL::s_mtxTypesGroups);
    auto addTo = [](eStdGroupType g, int typeIndex) {
      auto* group = const_cast<FileTypeGroupDescr*>(s_stdGroups[g]);
      if (group && s_stdTypes[typeIndex]) group->addFileType(*s_stdTypes[typeIndex]);
    };
    // Rows 3, 4 and 5 are WAV, AIFF and SD2; row 6 is MIDI. These types now belong to a shared
    // group besides their own.
    addTo(eStdGroupAudio, 3);
    addTo(eStdGroupAudio, 4);
    addTo(eStdGroupAudio, 5);
    addTo(eStdGroupMidi, 6);
  }

  // Close the standard batch when it is still the one open and the last one.
  if (s_stdRegistration.number >= 0 && s_stdRegistration.typePos == s_currentRegistrationPosType &&
      s_stdRegistration.groupPos == s_currentRegistrationPosGroup &&
      s_stdRegistration.number + 1 == s_registrationCount) {
    // From here registrations are refused until another batch is opened.
    s_currentRegistrationPosType = -1;
    s_currentRegistrationPosGroup = -1;
  }
  return true;
}

// Clears the lists completely, including entries of other batches, and then nulls the standard
// pointers, which would otherwise refer to destroyed objects.
void FileTypeManager::deInit() {
  if (!s_initialized) return;
  unregister(s_stdRegistration);
  {
    std::lock_guard lock(DETAIL::s_mtxTypesGroups);
    s_registeredGroups.clear();
    s_registeredTypes.clear();
  }
  std::fill(std::begin(s_stdTypes), std::end(s_stdTypes), nullptr);
  std::fill(std::begin(s_stdGroups), std::end(s_stdGroups), nullptr);
  s_initialized = false;
}

// Out-of-range values give null, as does any group before init() has filled the array.
const FileTypeGroupDescr* FileTypeManager::getStdGroup(eStdGroupType group) {
  if (group < 0 || group >= eStdGroupCount) return nullptr;
  return s_stdGroups[group];
}

// Null falls back to the unknown group, which is itself null before init().
const FileTypeGroupDescr* FileTypeManager::getGroupDescrFor(const FileTypeGroupDescr* group) {
  return group ? group : s_stdGroups[eStdGroupUnknown];
}

std::size_t FileTypeManager::registeredTypeCount() {
  std::lock_guard lock(DETAIL::s_mtxTypesGroups);
  return s_registeredTypes.size();
}

std::size_t FileTypeManager::registeredGroupCount() {
  std::lock_guard lock(DETAIL::s_mtxTypesGroups);
  return s_registeredGroups.size();
}

} // namespace QZ::GP
