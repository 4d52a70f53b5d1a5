// CityHash64, version 1.1, written from the published description of the
// algorithm. Reads are little-endian, as the algorithm's results are defined
// on little-endian machines.

#include "gp/CityHash.h"

#include <cstring>
#include <utility>

namespace qz::DETAIL {

namespace {

using u64 = std::uint64_t;
using u32 = std::uint32_t;

constexpr u64 k0 = 0xc3a5c85c97cb3127ULL;
constexpr u64 k1 = 0xb492b66fbe98f273ULL;
constexpr u64 k2 = 0x9ae16a3b2f90404fULL;

// Goes from the last byte to the first, so byte 0 ends up lowest on a host of either byte order;
// the memcpy allows an unaligned p.
u64 fetch64(const char* p) {
  unsigned char b[8];
  std::memcpy(b, p, 8);
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

u32 fetch32(const char* p) {
  unsigned char b[4];
  std::memcpy(b, p, 4);
  return u32(b[0]) | (u32(b[1]) << 8) | (u32(b[2]) << 16) | (u32(b[3]) << 24);
}

u64 bswap64(u64 v) { return __builtin_bswap64(v); }

// Shift 0 is handled apart because shifting a 64-bit value left by 64 is undefined.
u64 rotate(u64 v, int shift) { return shift == 0 ? v : ((v >> shift) | (v << (64 - shift))); }

u64 shiftMix(u64 v) { return v ^ (v >> 47); }

// A product carries changes only towards the high bits, so each xor with a right shift brings them
// back down before the next step.
u64 hashLen16(u64 u, u64 v, u64 mul) {
  u64 a = (u ^ v) * mul;
  a ^= (a >> 47);
  u64 b = (v ^ a) * mul;
  b ^= (b >> 47);
  b *= mul;
  return b;
}

// The 128-to-64-bit reduction with its fixed multiplier.
u64 hashLen16(u64 u, u64 v) { return hashLen16(u, v, 0x9ddfea08eb382d69ULL); }

// The two reads may overlap so that no byte is missed: length 10 reads bytes 0-7 and 2-9. Adding
// the even len * 2 to the odd k2 keeps the multiplier odd, so multiplying by it loses no
// information.
u64 hashLen0to16(const char* s, std::size_t len) {
  if (len >= 8) {
    u64 mul = k2 + len * 2;
    u64 a = fetch64(s) + k2;
    u64 b = fetch64(s + len - 8);
    u64 c = rotate(b, 37) * mul + a;
    u64 d = (rotate(a, 25) + b) * mul;
    return hashLen16(c, d, mul);
  }
  if (len >= 4) {
    u64 mul = k2 + len * 2;
    u64 a = fetch32(s);
    return hashLen16(len + (a << 3), fetch32(s + len - 4), mul);
  }
  // First, middle and last byte cover all lengths from 1 to 3: length 3 takes 0, 1, 2; length 2
  // takes 0, 1, 1.
  if (len > 0) {
    unsigned char a = static_cast<unsigned char>(s[0]);
    unsigned char b = static_cast<unsigned char>(s[len >> 1]);
    unsigned char c = static_cast<unsigned char>(s[len - 1]);
    u32 y = u32(a) + (u32(b) << 8);
    u32 z = static_cast<u32>(len) + (u32(c) << 2);
    return shiftMix(y * k2 ^ z * k0) * k2;
  }
  // Empty input gives a constant, and s is not read.
  return k2;
}

// Covers the first 16 and the last 16 bytes: for length 20, bytes 0-15 and 4-19.
u64 hashLen17to32(const char* s, std::size_t len) {
  u64 mul = k2 + len * 2;
  u64 a = fetch64(s) * k1;
  u64 b = fetch64(s + 8);
  u64 c = fetch64(s + len - 8) * mul;
  u64 d = fetch64(s + len - 16) * k2;
  return hashLen16(rotate(a + b, 43) + rotate(c, 30) + d, a + rotate(b + k2, 18) + c, mul);
}

// Same scheme with the first 32 and last 32 bytes, which overlap below length 64.
u64 hashLen33to64(const char* s, std::size_t len) {
  u64 mul = k2 + len * 2;
  u64 a = fetch64(s) * k2;
  u64 b = fetch64(s + 8);
  u64 c = fetch64(s + len - 24);
  u64 d = fetch64(s + len - 32);
  u64 e = fetch64(s + 16) * k2;
  u64 f = fetch64(s + 24) * 9;
  u64 g = fetch64(s + len - 8);
  u64 h = fetch64(s + len - 16) * mul;
  u64 u = rotate(a + g, 43) + (rotate(b, 30) + c) * 9;
  u64 v = ((a + g) ^ d) + f + 1;
  u64 w = bswap64((u + v) * mul) + h;
  u64 x = rotate(e + f, 42) + c;
  u64 y = (bswap64((v + w) * mul) + g) * mul;
  u64 z = e + f + c;
  a = bswap64((x + z) * mul + y) + b;
  b = shiftMix((z + a) * mul + d + h) * mul;
  return b + x;
}

// A 16-byte hash of 32 bytes and two seeds.
std::pair<u64, u64> weakHashLen32WithSeeds(u64 w, u64 x, u64 y, u64 z, u64 a, u64 b) {
  a += w;
  b = rotate(b + a + z, 21);
  u64 c = a;
  a += x;
  a += y;
  b += rotate(a, 44);
  return {a + z, b + c};
}

std::pair<u64, u64> weakHashLen32WithSeeds(const char* s, u64 a, u64 b) {
  return weakHashLen32WithSeeds(fetch64(s), fetch64(s + 8), fetch64(s + 16), fetch64(s + 24), a, b);
}

} // namespace

std::uint64_t cityHash64(const char* s, std::size_t len) {
  if (len <= 16) return hashLen0to16(s, len);
  if (len <= 32) return hashLen17to32(s, len);
  if (len <= 64) return hashLen33to64(s, len);

  // Over 64 bytes: hash the end first, then the 64-byte chunks from the start,
  // keeping 56 bytes of state.
  u64 x = fetch64(s + len - 40);
  u64 y = fetch64(s + len - 16) + fetch64(s + len - 56);
  u64 z = hashLen16(fetch64(s + len - 48) + len, fetch64(s + len - 24));
  // The two halves of the last 64 bytes seed v and w, which is why this path needs more than 64
  // bytes.
  std::pair<u64, u64> v = weakHashLen32WithSeeds(s + len - 64, len, z);
  std::pair<u64, u64> w = weakHashLen32WithSeeds(s + len - 32, y + k1, x);
  x = x * k1 + fetch64(s);

  // Rounds down to whole chunks, leaving out a last full one because the end is already hashed: 65
  // and 128 both give 64 (one pass), 129 gives 128 (two passes).
  len = (len - 1) & ~static_cast<std::size_t>(63);
  do {
    x = rotate(x + y + v.first + fetch64(s + 8), 37) * k1;
    y = rotate(y + v.second + fetch64(s + 48), 42) * k1;
    x ^= w.second;
    y += v.first + fetch64(s + 40);
    z = rotate(z + w.first, 33) * k1;
    // v has to be updated before w, since it takes w.first from the previous round.
    v = weakHashLen32WithSeeds(s, v.second * k1, x + w.first);
    w = weakHashLen32WithSeeds(s + 32, z + w.second, y + fetch64(s + 16));
    std::swap(z, x);
    s += 64;
    len -= 64;
  } while (len != 0);
  return hashLen16(hashLen16(v.first, w.first) + shiftMix(y) * k1 + z, hashLen16(v.second, w.second) + x);
}

} // namespace qz::DETAIL
