/*
 * Boxes C scalars as reference-counted numbers and converts them back on request. Creation copies
 * the caller's raw bytes at the width infoOf gives and widens them to a 64-bit integer or a
 * double; the constructors then fill both forms, so a later read picks one without looking at the
 * creation type. CFNumberGetValue narrows that form into the caller's buffer and reports whether
 * the value survived. The two boolean constants are built during static initialization.
 */
#include "corefoundation/CFNumber.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace corefoundation {

namespace {

enum class Kind { eNone, eInt, eFloat };

struct TypeInfo {
  Kind kind;
  std::size_t size;
};

// An unknown type yields eNone, which makes both creation and reading refuse before they touch the
// caller's memory.
TypeInfo infoOf(CFNumberType t) {
  switch (t) {
  case kCFNumberSInt8Type: case kCFNumberCharType: return {Kind::eInt, 1};
  case kCFNumberSInt16Type: case kCFNumberShortType: return {Kind::eInt, 2};
  case kCFNumberSInt32Type: case kCFNumberIntType: return {Kind::eInt, 4};
  case kCFNumberSInt64Type: case kCFNumberLongLongType: return {Kind::eInt, 8};
  case kCFNumberLongType: case kCFNumberCFIndexType: case kCFNumberNSIntegerType:
    return {Kind::eInt, sizeof(long)};
  case kCFNumberFloat32Type: case kCFNumberFloatType: return {Kind::eFloat, 4};
  case kCFNumberFloat64Type: case kCFNumberDoubleType: case kCFNumberCGFloatType:
    return {Kind::eFloat, 8};
  default: return {Kind::eNone, 0};
  }
}

// Narrows, stores, then widens again to detect loss: 300 as int8_t stores 44 and returns false.
// The memcpy allows an unaligned destination.
template <class T> bool storeInt(std::int64_t v, void* out) {
  T t = static_cast<T>(v);
  std::memcpy(out, &t, sizeof t);
  return static_cast<std::int64_t>(t) == v;
}

} // namespace

__CFNumber::__CFNumber(CFNumberType type, std::int64_t value)
    : m_type(type), m_isFloat(false), m_int(value), m_float(static_cast<double>(value)) {
  DETAIL::countObject(1);
}

__CFNumber::__CFNumber(CFNumberType type, double value) : m_type(type), m_isFloat(true), m_float(value) {
  // Casting NaN or a double outside the int64_t range is undefined, so such values get the integer
  // form 0. The bound sits just under 2^63, about 9.223e18.
  m_int = std::isfinite(value) && std::fabs(value) < 9.2e18 ? static_cast<std::int64_t>(value) : 0;
  DETAIL::countObject(1);
}

__CFNumber::~__CFNumber() { DETAIL::countObject(-1); }

CFTypeID __CFNumber::staticTypeID() {
  static const CFTypeID id = CFRegisterTypeID();
  return id;
}

CFTypeID CFNumberGetTypeID() { return __CFNumber::staticTypeID(); }

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
  TypeInfo info = infoOf(theType);
  if (info.kind == Kind::eNone || !valuePtr) return nullptr;
  if (info.kind == Kind::eFloat) {
    if (info.size == 4) {
      float f;
      std::memcpy(&f, valuePtr, 4);
      return new __CFNumber(theType, static_cast<double>(f));
    }
    double d;
    std::memcpy(&d, valuePtr, 8);
    return new __CFNumber(theType, d);
  }
  std::int64_t v = 0;
  // Signed temporaries extend the sign: the single byte 0xFF becomes -1, not 255.
  switch (info.size) {
  case 1: { std::int8_t x; std::memcpy(&x, valuePtr, 1); v = x; break; }
  case 2: { std::int16_t x; std::memcpy(&x, valuePtr, 2); v = x; break; }
  case 4: { std::int32_t x; std::memcpy(&x, valuePtr, 4); v = x; break; }
  default: { std::int64_t x; std::memcpy(&x, valuePtr, 8); v = x; break; }
  }
  return new __CFNumber(theType, v);
}

CFNumberType CFNumberGetType(CFNumberRef number) { return number ? number->type() : 0; }

Boolean CFNumberIsFloatType(CFNumberRef number) { return number && number->isFloat(); }

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
  TypeInfo info = infoOf(theType);
  if (!number || !valuePtr || info.kind == Kind::eNone) return false;
  if (info.kind == Kind::eFloat) {
    double d = number->floatValue();
    if (info.size == 4) {
      float f = static_cast<float>(d);
      std::memcpy(valuePtr, &f, 4);
      // NaN never equals itself, so it needs its own test to count as preserved. 0.5 returns true,
      // 0.1 false.
      return static_cast<double>(f) == d || std::isnan(d);
    }
    std::memcpy(valuePtr, &d, 8);
    return !number->isFloat() ? static_cast<std::int64_t>(d) == number->intValue() : true;
  }
  std::int64_t v = number->intValue();
  // Catches a lost fraction: 2.5 has the integer form 2, and 2.0 differs from 2.5. It also catches
  // doubles whose integer form was set to 0.
  bool exact = !number->isFloat() || static_cast<double>(v) == number->floatValue();
  switch (info.size) {
  // storeInt stands first because && would otherwise skip the store when exact is false.
  case 1: return storeInt<std::int8_t>(v, valuePtr) && exact;
  case 2: return storeInt<std::int16_t>(v, valuePtr) && exact;
  case 4: return storeInt<std::int32_t>(v, valuePtr) && exact;
  default: return storeInt<std::int64_t>(v, valuePtr) && exact;
  }
}

CFTypeID __CFBoolean::staticTypeID() {
  static const CFTypeID id = CFRegisterTypeID();
  return id;
}

// Never released: retains and releases of a constant only move its count.
const CFBooleanRef kCFBooleanTrue = new __CFBoolean(true);
const CFBooleanRef kCFBooleanFalse = new __CFBoolean(false);

CFTypeID CFBooleanGetTypeID() { return __CFBoolean::staticTypeID(); }

// Null reads as false, just like kCFBooleanFalse.
Boolean CFBooleanGetValue(CFBooleanRef boolean) { return boolean && boolean->value(); }

} // namespace corefoundation
