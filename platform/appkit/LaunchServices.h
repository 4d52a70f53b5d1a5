#pragma once
// Launch Services stand-in: opening a URL with the user's default handler.
// On Linux that is xdg-open, started through posix_spawnp with the URL as
// its one argument (never through a shell); tests put a recorder in its
// place. Only absolute URLs (with a scheme) are opened, so that no text can
// reach the opener as one of its options.

#include "corefoundation/CFURL.h"

#include <cstdint>
#include <string>
#include <vector>

namespace appkit {

using OSStatus = std::int32_t;
inline constexpr OSStatus kLSApplicationNotFoundErr = -10814;
inline constexpr OSStatus kLSLaunchFailedErr = -10810;
inline constexpr OSStatus paramErr = -50;

OSStatus LSOpenCFURLRef(corefoundation::CFURLRef inURL, corefoundation::CFURLRef* outLaunchedURL);

class LSOpenFace {
public:
  virtual ~LSOpenFace() = default;
  virtual OSStatus openURL(const std::string& absoluteURL) = 0;
};

// Records the URLs and answers with a set status.
class LSOpenRecorder : public LSOpenFace {
public:
  OSStatus openURL(const std::string& url) override {
    urls.push_back(url);
    return answer;
  }
  std::vector<std::string> urls;
  OSStatus answer = 0;
};

// Replaces the face (null: xdg-open); answers the previous one.
LSOpenFace* LSSetOpenFace(LSOpenFace* face);

namespace DETAIL {
// Starts the program (looked up in PATH) with the arguments, each one
// argument of the program, and reaps it when it ends; 0, or the errno of
// the failed start.
int spawnDetached(const std::string& program, const std::vector<std::string>& arguments);
} // namespace DETAIL

} // namespace appkit
