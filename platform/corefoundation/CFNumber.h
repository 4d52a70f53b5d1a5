#pragma once
// CoreFoundation stand-in: immutable numbers. A number keeps the value it was
// created with, as a 64-bit integer or a double, and converts on request.

#include "corefoundation/CFBase.h"

namespace corefoundation {

using CFNumberType = CFIndex;
inline constexpr CFNumberType kCFNumberSInt8Type = 1;
inline constexpr CFNumberType kCFNumberSInt16Type = 2;
inline constexpr CFNumberType kCFNumberSInt32Type = 3;
inline constexpr CFNumberType kCFNumberSInt64Type = 4;
inline constexpr CFNumberType kCFNumberFloat32Type = 5;
inline constexpr CFNumberType kCFNumberFloat64Type = 6;
inline constexpr CFNumberType kCFNumberCharType = 7;
inline constexpr CFNumberType kCFNumberShortType = 8;
inline constexpr CFNumberType kCFNumberIntType = 9;
inline constexpr CFNumberType kCFNumberLongType = 10;
inline constexpr CFNumberType kCFNumberLongLongType = 11;
inline constexpr CFNumberType kCFNumberFloatType = 12;
inline constexpr CFNumberType kCFNumberDoubleType = 13;
inline constexpr CFNumberType kCFNumberCFIndexType = 14;
inline constexpr CFNumberType kCFNumberNSIntegerType = 15;
inline constexpr CFNumberType kCFNumberCGFloatType = 16;

class __CFNumber final : public __CFType {
public:
  __CFNumber(CFNumberType type, std::int64_t value);
  __CFNumber(CFNumberType type, double value);
  ~__CFNumber() override;
  static CFTypeID staticTypeID();
  CFTypeID typeID() const override { return staticTypeID(); }

  CFNumberType type() const { return m_type; }
  bool isFloat() const { return m_isFloat; }
  std::int64_t intValue() const { return m_int; }
  double floatValue() const { return m_float; }

private:
  CFNumberType m_type;
  bool m_isFloat;
  std::int64_t m_int = 0;
  double m_float = 0;
};

using CFNumberRef = const __CFNumber*;

CFTypeID CFNumberGetTypeID();

// Reads the value at valuePtr as the given type. Null for an unknown type.
CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType theType, const void* valuePtr);
CFNumberType CFNumberGetType(CFNumberRef number);
Boolean CFNumberIsFloatType(CFNumberRef number);
// Stores the value converted to theType; false when the conversion lost
// information (the converted value is stored all the same, truncated as C does).
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);

// Booleans: the two constants, which live for the process.
class __CFBoolean final : public __CFType {
public:
  explicit __CFBoolean(bool value) : m_value(value) {}
  static CFTypeID staticTypeID();
  CFTypeID typeID() const override { return staticTypeID(); }
  bool value() const { return m_value; }

private:
  bool m_value;
};

using CFBooleanRef = const __CFBoolean*;

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;

CFTypeID CFBooleanGetTypeID();
Boolean CFBooleanGetValue(CFBooleanRef boolean);

} // namespace corefoundation
