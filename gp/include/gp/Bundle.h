#pragma once
// The application bundle that holds the running code, as a CoreFoundation
// bundle and as a file-system path.

#include <boost/filesystem/path.hpp>

#include <corefoundation/CFBundle.h>

#include <string>

namespace QZ::GP {

// The bundle, or null when the code does not run from one. Found on the first
// call that finds it; a null result is not kept, so later calls look again.
::corefoundation::CFBundleRef getCurrentDSOHandle();
// Releases the kept bundle; a later getCurrentDSOHandle finds it again.
void releaseCurrentDSOHandle();
// The bundle's folder (UTF-8, composed Unicode form), or an empty path outside
// a bundle. Computed once, on the first call.
const boost::filesystem::path& getCurrentBundlePath();

namespace DETAIL {
// The bundle folder of an executable at `executablePath`: the folder three
// levels up when the executable lies in <bundle>/Contents/MacOS, made absolute
// and canonical; empty otherwise or when that folder does not exist.
boost::filesystem::path bundleFolderOfExecutable(const std::string& executablePath);
// The bundle's folder in composed Unicode form; the text as it was when the
// composed form would name another folder or none. Empty for no bundle.
boost::filesystem::path bundlePathOf(::corefoundation::CFBundleRef bundle);
} // namespace DETAIL

} // namespace QZ::GP
