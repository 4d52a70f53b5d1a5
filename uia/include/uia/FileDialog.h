#pragma once
// The data of the modal file dialog; the platform runs the panel.

#include <boost/filesystem/path.hpp>

#include <functional>
#include <string>
#include <vector>

namespace QZ::GP {
class FileTypeGroupDescr;
}

namespace QZ::UIA {

class WindowBase;

class FileDialog {
public:
  enum eFileAction { eOpenFile = 0, eSaveFile = 1, eChooseFolder = 2 };

  FileDialog() = default;

  void setCaption(const std::string& caption) { m_caption = caption; }
  // Stores the path and clears the folder mark.
  void setInitialFile(const boost::filesystem::path& file) {
    m_initialFile = file;
    m_initialFileIsFolder = false;
  }
  void setInitialFileIsFolder(bool folder) { m_initialFileIsFolder = folder; }
  const boost::filesystem::path& getFileName() const { return m_result; }

  // Runs the platform's panel; true when the user confirmed (platform).
  bool doModal(int action, WindowBase* parent);

  boost::filesystem::path m_result;
  boost::filesystem::path m_initialFile;
  int m_action = eOpenFile;
  // False: the dialog starts in the initial file's folder and, when saving,
  // proposes its name.
  bool m_initialFileIsFolder = false;
  std::vector<const GP::FileTypeGroupDescr*> m_fileTypeGroups;
  std::vector<std::string> m_chosenTypeDescriptions;
  bool m_canCreateFolders = true;
  bool m_showExtensions = false;
  std::string m_caption;
  // Receives the native save panel before it runs.
  std::function<void(void* savePanel)> m_customizeSavePanel;
};

class External {
public:
  // Opens a URL with the system; false for null (platform).
  static bool openURL(const char* utf8);
};

} // namespace QZ::UIA
