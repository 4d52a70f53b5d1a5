/*
 * Answers a fixed table of named settings from the machine's processor data, or from values that
 * tests have set. A query looks the name up, refuses writes, takes a test value if there is one
 * and otherwise reads the machine, then copies the result out in the width the table gives the
 * name. The machine's values are read and parsed afresh on each query that needs them, so nothing
 * is cached. The test values are the only shared state and are reached under one mutex.
 */
#include "libsystem/Sysctl.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace libsystem {

namespace {

enum class Kind { Int32, Int64, Text };

struct Known {
  const char* name;
  Kind kind;
};

constexpr Known kKnown[] = {
    {"hw.physicalcpu", Kind::Int32},
    {"hw.logicalcpu", Kind::Int32},
    {"machdep.cpu.core_count", Kind::Int32},
    {"machdep.cpu.brand_string", Kind::Text},
    {"hw.cpufrequency_max", Kind::Int64},
};

// The result points into the static table and stays valid for the whole run; a null name counts as
// unknown.
const Known* findKnown(const char* name) {
  if (!name) return nullptr;
  for (const Known& k : kKnown)
    if (std::strcmp(k.name, name) == 0) return &k;
  return nullptr;
}

struct TestValue {
  bool absent = false;
  std::int64_t number = 0;
  std::string text;
};

// Held around each use of the map that testValues returns.
std::mutex s_testMutex;
std::map<std::string, TestValue>& testValues() {
  static std::map<std::string, TestValue> s_values;
  return s_values;
}

std::string readFile(const char* path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  // The trailing set includes the carriage return but not the newline, which getline has already
  // removed from the lines of a text.
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The value as this machine has it; false when it has none.
bool machineValue(const Known& k, std::int64_t& number, std::string& text) {
  const DETAIL::CpuInfo info = DETAIL::machineCpuInfo();
  const std::string name = k.name;
  if (name == "hw.physicalcpu") number = info.physicalCores;
  else if (name == "hw.logicalcpu") number = info.logicalCpus;
  else if (name == "machdep.cpu.core_count") number = info.coresPerPackage;
  else if (name == "machdep.cpu.brand_string") {
    if (info.brand.empty()) return false;
    text = info.brand;
  } else if (name == "hw.cpufrequency_max") {
    const std::string khz = trim(readFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
    if (!khz.empty()) {
      try {
        // The file gives kHz: 3600000 becomes 3600000000 Hz. Its trailing newline survives trim,
        // but stoll stops there. If the text does not parse, number is untouched and the MHz
        // figure below is used instead.
        number = std::stoll(khz) * 1000;
        return true;
      } catch (...) {
      }
    }
    if (info.mhz <= 0) return false;
    number = std::llround(info.mhz * 1e6);
  } else {
    return false;
  }
  return true;
}

// Follows the usual two-call pattern: a first call with oldp null learns the size, a second one
// fetches the value. On success *oldlenp becomes the number of bytes written.
int answer(const void* data, std::size_t size, void* oldp, std::size_t* oldlenp) {
  if (!oldp) {
    if (oldlenp) *oldlenp = size;
    return 0;
  }
  if (!oldlenp) {
    errno = EINVAL;
    return -1;
  }
  if (*oldlenp < size) {
    // A short buffer still gets the leading bytes that fit, and *oldlenp keeps the caller's value.
    // A text cut this way has no terminating zero.
    std::memcpy(oldp, data, *oldlenp);
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(oldp, data, size);
  *oldlenp = size;
  return 0;
}

} // namespace

int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void* newp,
                 std::size_t newlen) {
  const Known* k = findKnown(name);
  if (!k) {
    errno = ENOENT;
    return -1;
  }
  if (newp || newlen) {
    errno = EPERM;
    return -1;
  }

  std::int64_t number = 0;
  std::string text;
  bool have = false;
  bool overridden = false;
  {
    // The test value is copied out within this block, so the lock is not held while files are read
    // below.
    std::lock_guard lock(s_testMutex);
    auto it = testValues().find(k->name);
    if (it != testValues().end()) {
      overridden = true;
      have = !it->second.absent;
      number = it->second.number;
      text = it->second.text;
    }
  }
  // A name set as absent counts as overridden too, so it fails below instead of falling back to
  // the machine.
  if (!overridden) have = machineValue(*k, number, text);
  if (!have) {
    errno = ENOENT;
    return -1;
  }

  switch (k->kind) {
  case Kind::Int32: {
    const std::int32_t v = static_cast<std::int32_t>(number);
    return answer(&v, sizeof v, oldp, oldlenp);
  }
  case Kind::Int64:
    return answer(&number, sizeof number, oldp, oldlenp);
  case Kind::Text:
    // The size includes the terminating zero: a text of 4 characters needs 5 bytes.
    return answer(text.c_str(), text.size() + 1, oldp, oldlenp);
  }
  errno = ENOENT;
  return -1;
}

namespace sysctl {

bool setTestValue(const std::string& name, std::int64_t value) {
  const Known* k = findKnown(name.c_str());
  if (!k || k->kind == Kind::Text) return false;
  std::lock_guard lock(s_testMutex);
  testValues()[name] = TestValue{false, value, {}};
  return true;
}

bool setTestValue(const std::string& name, const std::string& text) {
  const Known* k = findKnown(name.c_str());
  if (!k || k->kind != Kind::Text) return false;
  std::lock_guard lock(s_testMutex);
  testValues()[name] = TestValue{false, 0, text};
  return true;
}

bool setTestAbsent(const std::string& name) {
  if (!findKnown(name.c_str())) return false;
  std::lock_guard lock(s_testMutex);
  testValues()[name] = TestValue{true, 0, {}};
  return true;
}

void clearTestValues() {
  std::lock_guard lock(s_testMutex);
  testValues().clear();
}

} // namespace sysctl

namespace DETAIL {

CpuInfo parseCpuInfo(const std::string& text) {
  CpuInfo info;
  std::set<std::pair<std::string, std::string>> cores;
  std::set<std::string> packages;
  std::string physicalId, coreId;
  bool first = true;      // still in the first processor's entry
  bool inEntry = false;
  // Closes the current processor's entry. Core ids repeat from package to package, so cores are
  // counted as pairs: ids 0 and 1 in two packages make four cores, while two hardware threads with
  // the same pair make one. Ids outside a processor entry are dropped, and repeated calls do no
  // harm.
  auto endEntry = [&] {
    if (inEntry && !physicalId.empty()) {
      packages.insert(physicalId);
      if (!coreId.empty()) cores.insert({physicalId, coreId});
    }
    if (inEntry) first = false;
    inEntry = false;
    physicalId.clear();
    coreId.clear();
  };

  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto colon = line.find(':');
    if (trim(line).empty()) {
      endEntry();
      continue;
    }
    if (colon == std::string::npos) continue;
    const std::string key = trim(line.substr(0, colon));
    const std::string value = trim(line.substr(colon + 1));
    if (key == "processor") {
      // A new processor line also closes the entry before it, for texts without a blank line
      // between entries.
      if (inEntry) endEntry();
      inEntry = true;
      ++info.logicalCpus;
    } else if (key == "physical id") {
      physicalId = value;
    } else if (key == "core id") {
      coreId = value;
    } else if (first && key == "cpu cores") {
      info.coresPerPackage = std::atoi(value.c_str());
    } else if (first && key == "model name") {
      info.brand = value;
    } else if (first && key == "cpu MHz") {
      info.mhz = std::atof(value.c_str());
    }
  }
  // The last entry may end with the text and no blank line.
  endEntry();
  info.physicalCores = static_cast<int>(cores.size());
  info.packages = static_cast<int>(packages.size());
  return info;
}

CpuInfo machineCpuInfo() {
  CpuInfo info = parseCpuInfo(readFile("/proc/cpuinfo"));
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // A positive online count replaces the number of entries parsed from the text.
  if (online > 0) info.logicalCpus = static_cast<int>(online);
  if (info.logicalCpus < 1) info.logicalCpus = 1;
  // Without a topology (other processors, some virtual machines) every
  // logical processor counts as a core of one package.
  if (info.physicalCores < 1 || info.physicalCores > info.logicalCpus)
    info.physicalCores = info.logicalCpus;
  if (info.packages < 1) info.packages = 1;
  // Derived only when the text gave no count: 8 cores in 2 packages make 4. The next line catches
  // a division that rounds down to 0.
  if (info.coresPerPackage < 1) info.coresPerPackage = info.physicalCores / info.packages;
  if (info.coresPerPackage < 1) info.coresPerPackage = 1;
  return info;
}

} // namespace DETAIL

} // namespace libsystem
