// The high-resolution variant of a picture's name.

#include <uia/Picture.h>

#include <boost/filesystem/path.hpp>

namespace QZ::UIA {

std::string resolveHiDPIUrl(const std::string& path, float scale) {
  if (scale == 1.0f) return path;
  const boost::filesystem::path p(path);
  const boost::filesystem::path name = p.stem().string() + "@2x" + p.extension().string();
  return (p.parent_path() / name).string();
}

} // namespace QZ::UIA
