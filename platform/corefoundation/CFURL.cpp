/*
 * Parses, resolves and builds URL references and converts between file URLs and POSIX paths. A URL
 * object keeps its own text, a string made from it and a retained base; the functions split that
 * text with parse, work on the Parts and join them again with compose. Resolution against the base
 * happens on demand, in absoluteText, so a relative URL stays relative until a caller asks.
 * File-system bytes are percent-encoded on the way in and decoded by filePath on the way out.
 */
#include "corefoundation/CFURL.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace corefoundation {

namespace {

// The parts of a URL reference (RFC 3986, section 3).
struct Parts {
  bool hasScheme = false;
  std::string scheme;
  bool hasAuthority = false;
  std::string authority;
  std::string path;
  bool hasQuery = false;
  std::string query;
  bool hasFragment = false;
  std::string fragment;
};

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Call only after isHex. Setting bit 0x20 turns 'F' into 'f', which gives 5 + 10 = 15.
int hexValue(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
// '?', '#' and '%' are left out so that encodePath escapes them; raw, they would end the path or
// start an escape.
bool isPathChar(char c) { return isUnreserved(c) || std::strchr("!$&'()*+,;=:@/", c) != nullptr; }
bool isUrlChar(char c) { return c != 0 && (isUnreserved(c) || std::strchr(":/?#[]@!$&'()*+,;=%", c) != nullptr); }

bool wellFormed(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!isUrlChar(s[i])) return false;
    if (s[i] == '%' && (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))) return false;
  }
  return true;
}

Parts parse(const std::string& s) {
  Parts p;
  std::size_t i = 0;
  // A scheme counts only if its run of letters, digits, '+', '-' and '.' ends at a colon: "a/b:c"
  // stops at the slash and stays a path.
  if (!s.empty() && isAlpha(s[0])) {
    std::size_t j = 1;
    while (j < s.size() && (isAlpha(s[j]) || isDigit(s[j]) || s[j] == '+' || s[j] == '-' || s[j] == '.')) ++j;
    if (j < s.size() && s[j] == ':') {
      p.hasScheme = true;
      p.scheme = s.substr(0, j);
      i = j + 1;
    }
  }
  if (s.compare(i, 2, "//") == 0) {
    p.hasAuthority = true;
    std::size_t end = s.find_first_of("/?#", i + 2);
    if (end == std::string::npos) end = s.size();
    p.authority = s.substr(i + 2, end - i - 2);
    i = end;
  }
  std::size_t end = s.find_first_of("?#", i);
  if (end == std::string::npos) end = s.size();
  p.path = s.substr(i, end - i);
  i = end;
  if (i < s.size() && s[i] == '?') {
    p.hasQuery = true;
    end = s.find('#', i);
    if (end == std::string::npos) end = s.size();
    p.query = s.substr(i + 1, end - i - 1);
    i = end;
  }
  if (i < s.size() && s[i] == '#') {
    p.hasFragment = true;
    p.fragment = s.substr(i + 1);
  }
  return p;
}

std::string compose(const Parts& p) {
  std::string s;
  if (p.hasScheme) s += p.scheme + ":";
  if (p.hasAuthority) s += "//" + p.authority;
  s += p.path;
  if (p.hasQuery) s += "?" + p.query;
  if (p.hasFragment) s += "#" + p.fragment;
  return s;
}

// RFC 3986, section 5.2.4.
std::string removeDotSegments(std::string in) {
  std::string out;
  while (!in.empty()) {
    if (in.compare(0, 3, "../") == 0) in.erase(0, 3);
    else if (in.compare(0, 2, "./") == 0) in.erase(0, 2);
    else if (in.compare(0, 3, "/./") == 0) in.erase(0, 2);
    else if (in == "/.") in = "/";
    else if (in.compare(0, 4, "/../") == 0 || in == "/..") {
      in = in.size() == 3 ? "/" : in.substr(3);
      // The parent step drops the last segment already written: for "/a/b/../c" out is "/a/b",
      // falls back to "/a" and ends as "/a/c".
      std::size_t cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") in.clear();
    else {
      std::size_t next = in.find('/', 1);
      if (next == std::string::npos) next = in.size();
      out += in.substr(0, next);
      in.erase(0, next);
    }
  }
  return out;
}

// RFC 3986, section 5.2.2.
Parts resolve(const Parts& base, const Parts& ref) {
  Parts t;
  if (ref.hasScheme) {
    t = ref;
    t.path = removeDotSegments(ref.path);
  } else {
    if (ref.hasAuthority) {
      t.hasAuthority = true;
      t.authority = ref.authority;
      t.path = removeDotSegments(ref.path);
      t.hasQuery = ref.hasQuery;
      t.query = ref.query;
    } else {
      // An empty reference path names the base document itself, so the base query stays unless the
      // reference brings its own.
      if (ref.path.empty()) {
        t.path = base.path;
        t.hasQuery = ref.hasQuery || base.hasQuery;
        t.query = ref.hasQuery ? ref.query : base.query;
      } else {
        if (ref.path[0] == '/') {
          t.path = removeDotSegments(ref.path);
        } else {
          std::string merged;
          if (base.hasAuthority && base.path.empty()) merged = "/" + ref.path;
          else {
            // The part of the base path after its last slash is replaced: "/a/b" with "c" gives
            // "/a/c", while "/a/b/" gives "/a/b/c".
            std::size_t cut = base.path.rfind('/');
            merged = (cut == std::string::npos ? std::string() : base.path.substr(0, cut + 1)) + ref.path;
          }
          t.path = removeDotSegments(merged);
        }
        t.hasQuery = ref.hasQuery;
        t.query = ref.query;
      }
      t.hasAuthority = base.hasAuthority;
      t.authority = base.authority;
    }
    t.hasScheme = base.hasScheme;
    t.scheme = base.scheme;
  }
  t.hasFragment = ref.hasFragment;
  t.fragment = ref.fragment;
  return t;
}

std::string encodePath(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  // Unsigned bytes keep c >> 4 within 0 to 15, the range of the digit table; a space, 0x20,
  // becomes "%20".
  for (unsigned char c : bytes) {
    if (isPathChar(static_cast<char>(c))) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

bool decode(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    }
    if (c == 0) return false; // a path with a zero byte would name another file
    out.push_back(c);
  }
  return true;
}

bool equalsNoCase(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

CFURLRef currentDirectoryURL() {
  std::vector<char> buf(4096);
  while (!::getcwd(buf.data(), buf.size())) {
    // Only a buffer that is too small is worth another try; doubling from 4096 ends with a last
    // attempt at 2 MiB.
    if (errno != ERANGE || buf.size() > (1u << 20)) return nullptr;
    buf.resize(buf.size() * 2);
  }
  std::string path(buf.data());
  // The slash marks a directory: without it resolve would replace the folder's last segment
  // instead of adding to it.
  if (path.empty() || path.back() != '/') path.push_back('/');
  return new __CFURL("file://" + encodePath(path), nullptr);
}

// An absolute path becomes a URL with no base; a relative one keeps its own text and takes the
// current directory as base.
CFURLRef fileURLFromBytes(std::string path, bool isDirectory) {
  if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
  if (isDirectory && path.back() != '/') path.push_back('/');
  if (path[0] == '/') return new __CFURL("file://" + encodePath(path), nullptr);
  CFURLRef cwd = currentDirectoryURL();
  // A relative path whose first segment holds a colon would read as a scheme.
  std::string text = encodePath(path);
  // With no slash find gives npos, so "a:b" also gets the "./" in front.
  std::size_t colon = text.find(':');
  if (colon != std::string::npos && colon < text.find('/')) text = "./" + text;
  CFURLRef url = new __CFURL(text, cwd);
  // The new URL holds its own reference to the base, so the one from creation is given up here.
  CFRelease(cwd);
  return url;
}

} // namespace

// m_string is built from m_text, so m_text must stay declared before it in the class.
__CFURL::__CFURL(std::string text, const __CFURL* base)
    : m_text(std::move(text)), m_base(base),
      m_string(CFStringCreateWithCString(nullptr, m_text.c_str(), kCFStringEncodingUTF8)) {
  CFRetain(m_base);
  DETAIL::countObject(1);
}

__CFURL::~__CFURL() {
  CFRelease(m_string);
  CFRelease(m_base);
  DETAIL::countObject(-1);
}

CFTypeID __CFURL::staticTypeID() {
  static const CFTypeID id = CFRegisterTypeID();
  return id;
}

std::string __CFURL::absoluteText() const {
  if (!m_base) return m_text;
  // Recursion resolves the base first, so a chain of relative bases works from the outermost one
  // inwards.
  return compose(resolve(parse(m_base->absoluteText()), parse(m_text)));
}

// Scheme and host are checked just when present, so a bare relative reference passes. Trailing
// slashes go, but a lone "/" stays: "/tmp//" gives "/tmp".
bool __CFURL::filePath(bool resolveAgainstBase, std::string& path) const {
  Parts p = parse(resolveAgainstBase ? absoluteText() : m_text);
  if (p.hasScheme && !equalsNoCase(p.scheme, "file")) return false;
  if (p.hasAuthority && !p.authority.empty() && !equalsNoCase(p.authority, "localhost")) return false;
  if (!decode(p.path, path)) return false;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return true;
}

CFTypeID CFURLGetTypeID() { return __CFURL::staticTypeID(); }

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef URLString, CFURLRef baseURL) {
  if (!URLString) return nullptr;
  const std::string& text = URLString->utf8();
  if (!wellFormed(text)) return nullptr;
  return new __CFURL(text, baseURL);
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       Boolean isDirectory) {
  if (!filePath || pathStyle != kCFURLPOSIXPathStyle) return nullptr;
  return fileURLFromBytes(filePath->utf8(), isDirectory);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex bufLen,
                                                 Boolean isDirectory) {
  if (!buffer || bufLen <= 0) return nullptr;
  return fileURLFromBytes(std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(bufLen)),
                          isDirectory);
}

// Works on the URL's own text and keeps its base, query and fragment: "p?q" with "a" gives
// "p/a?q".
CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url, CFStringRef pathComponent,
                                               Boolean isDirectory) {
  if (!url || !pathComponent) return nullptr;
  Parts p = parse(url->text());
  if (!p.path.empty() && p.path.back() != '/') p.path.push_back('/');
  // After an authority the path must begin with a slash, or the component would be read as part of
  // the host.
  if (p.path.empty() && p.hasAuthority) p.path = "/";
  std::string component = encodePath(pathComponent->utf8());
  if (p.path.empty() && !p.hasScheme && component.find(':') < component.find('/')) component = "./" + component;
  p.path += component;
  if (isDirectory && (p.path.empty() || p.path.back() != '/')) p.path.push_back('/');
  return new __CFURL(compose(p), url->base());
}

CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL) {
  if (!relativeURL) return nullptr;
  // Already absolute: the same object comes back with one more reference, so the caller releases
  // the result in both cases.
  if (!relativeURL->base()) {
    CFRetain(relativeURL);
    return relativeURL;
  }
  return new __CFURL(relativeURL->absoluteText(), nullptr);
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle) {
  std::string path;
  if (!anURL || pathStyle != kCFURLPOSIXPathStyle || !anURL->filePath(false, path)) return nullptr;
  return CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer, CFIndex maxBufLen) {
  std::string path;
  if (!url || !buffer || maxBufLen <= 0 || !url->filePath(resolveAgainstBase, path)) return false;
  // The terminator needs room too: a path of 4 bytes takes a maxBufLen of at least 5.
  if (static_cast<CFIndex>(path.size()) + 1 > maxBufLen) return false;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

CFStringRef CFURLGetString(CFURLRef anURL) { return anURL ? anURL->string() : nullptr; }

CFURLRef CFURLGetBaseURL(CFURLRef anURL) { return anURL ? anURL->base() : nullptr; }

// Judged by the URL's own text: a trailing slash on the path counts, and neither the base nor the
// disk is consulted.
Boolean CFURLHasDirectoryPath(CFURLRef anURL) {
  if (!anURL) return false;
  Parts p = parse(anURL->text());
  return !p.path.empty() && p.path.back() == '/';
}

} // namespace corefoundation
