#pragma once
// Loading the wizard's skin: the sheet from the skin in use, checked, with
// the skin in the bundle's resources as fallback, and one line on the
// problem stream (stderr) for each problem, naming the file and the reason.

#include <iosfwd>
#include <string>

namespace QZ {

class WizardSkin {
public:
  // Loads `sheetName` as the default sheet of the widget library (which must
  // be started). Says which skin folder is used when one replaces the
  // bundle's own skin; when that folder cannot give a usable sheet (missing,
  // no regular file, a link loop or leading out of the folder, empty, or no
  // rules) the bundle's skin is loaded instead. Fonts the sheet names that
  // are no usable fonts are reported too (text falls back to the default
  // font). Answers whether a sheet with rules was loaded.
  static bool load(const std::string& sheetName, std::ostream& problems);
};

} // namespace QZ
