/*
 * Compares cityHash64 with known results over inputs from 0 bytes to 1 MiB. A generator fills one
 * shared buffer on first use, hashOfTest maps a test number to a slice of it, and three tables
 * hold the expected values for three runs of test numbers. Position in a table plus the number of
 * its first test identifies the slice, so the order of the values matters.
 */
#include "gp/CityHash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

namespace {

// The published CityHash v1.1 test: a pseudorandom buffer of 1 MiB; test i
// hashes the i bytes from offset i * i, and the last test hashes the whole
// buffer. Expected CityHash64 results of tests 0 to 38 (inputs of 0 to 38
// bytes), 65 to 105 (the path for more than 64 bytes) and 278 to 299.
constexpr int kDataSize = 1 << 20;
// The last slice taken by offset is that of test 298: it starts at 88,804 and ends before 89,102,
// well inside the buffer.
constexpr int kTestSize = 300;

const std::vector<char>& testData() {
  static const std::vector<char> s_data = [] {
    const std::uint64_t k0 = 0xc3a5c85c97cb3127ULL;
    std::vector<char> data(kDataSize);
    std::uint64_t a = 9, b = 777;
    for (int i = 0; i < kDataSize; ++i) {
      // The order of these steps is part of the sequence: b takes in the new a before a is mixed.
      // In the first round a becomes 9 + 777 = 786 and b becomes 777 + 786 = 1,563. The arithmetic
      // relies on unsigned 64-bit wraparound.
      a += b;
      b += a;
      a = (a ^ (a >> 41)) * k0;
      b = (b ^ (b >> 41)) * k0 + static_cast<std::uint64_t>(i);
      // Keeps bits 37 to 44 of b; the cast drops those above.
      unsigned char u = static_cast<unsigned char>(b >> 37);
      std::memcpy(&data[static_cast<std::size_t>(i)], &u, 1);
    }
    return data;
  }();
  return s_data;
}

std::uint64_t hashOfTest(int i) {
  const std::vector<char>& data = testData();
  // Number 299 is the exception to the slice rule and takes the whole buffer.
  if (i == kTestSize - 1) return qz::DETAIL::cityHash64(data.data(), kDataSize);
  // Test 3, for example, hashes the 3 bytes at offsets 9 to 11.
  return qz::DETAIL::cityHash64(data.data() + i * i, static_cast<std::size_t>(i));
}

const std::uint64_t kFirst[] = {
    0x9ae16a3b2f90404f, 0x541150e87f415e96, 0x0f3786a4b25827c1, 0xef923a7a1af78eab, 0x11df592596f41d88,
    0x831f448bdc5600b3, 0x3eca803e70304894, 0x1b5a063fb4c7f9f1, 0xa0f10149a0e538d6, 0xfb8d9c70660b910b,
    0x236827beae282a46, 0xc385e435136ecf7c, 0xe3f6828b6017086d, 0x851fff285561dca0, 0x61152a63595a96d9,
    0x44473e03be306c88, 0x03ead5f21d344056, 0x6abbfde37ee03b5b, 0x0943e7ed63b3c080, 0xd72ce05171ef8a1a,
    0x4182832b52d63735, 0xd6cdae892584a2cb, 0x5c8e90bc267c5ee4, 0xbbd7f30ac310a6f3, 0x36a097aa49519d97,
    0x0dc78cb032c49217, 0x441593e0da922dfe, 0x2ba3883d71cc2133, 0xf2b6d2adf8423600, 0x38fffe7f3680d63c,
    0xb7477bf0b9ce37c6, 0x55bdb0e71e3edebd, 0x0782fa1b08b475e7, 0xc5dc19b876d37a80, 0x5e1141711d2d6706,
    0x782edf6da001234f, 0xd26285842ff04d44, 0xc6ab830865a6bae6, 0x044b3a1929232892,
};

// A run from the middle of the table; kMidStart is the test of its first value.
constexpr int kMidStart = 65;
const std::uint64_t kMid[] = {
    0x105191e0ec8f7f60, 0xa5b88bf7399a9f07, 0xd08c3f5747d84f50, 0x2f72d12a40044b4b, 0xaa1f61fdc5c2e11e,
    0x9489b36fe2246244, 0x358d7c0476a044cd, 0xb0c48df14275265a, 0xdaa70bb300956588, 0x4ec97a20b6c4c7c2,
    0x5c3323628435a2e8, 0xc1ef26bea260abdb, 0x6be7381b115d653a, 0xae3eece1711b2105, 0x376c28588b8fb389,
    0x58d943503bb6748f, 0xdfff5989f5cfd9a1, 0x7fb19eb1a496e8f5, 0x5dba5b0dadccdbaa, 0x688bef4b135a6829,
    0xd8323be05433a412, 0x3b5404278a55a7fc, 0x2a96a3f96c5e9bbc, 0x22bebfdcc26d18ff, 0x627a2249ec6bbcc2,
    0x3abaf1667ba2f3e0, 0x3931ac68c5f1b2c9, 0xb98fb0606f416754, 0x7f7729a33e58fcc4, 0x42a0aa9ce82848b3,
    0x6b2c6d38408a4889, 0x930380a3741e862a, 0x94808b5d2aa25f9a, 0xb31abb08ae6e3d38, 0xdccb5534a893ea1a,
    0x6369163565814de6, 0xedee4ff253d9f9b3, 0x941993df6e633214, 0x859838293f64cd4c, 0xc19b5648e0d9f555,
    0xf963b63b9006c248,
};

const std::uint64_t kLast[] = {
    0x4a3d3dfbbaea130b, 0xb371f768cdf4edb9, 0x07a1d2e96934f61f, 0x8be53d466d4728f2, 0x829677eb03abf042,
    0x0754435bae3496fc, 0xfda9877ea8e3805f, 0x2e36f523ca8f5eb5, 0x21a378ef76828208, 0xccdd5600054b16ca,
    0x7854468f4e0cabd0, 0x7f88db5346d8f997, 0xbb3fb5fb01d60fcf, 0x2e783e1761acd84d, 0x392058251cf22acc,
    0xadf5c1e5d6419947, 0x6bc1db2c2bee5aba, 0xb00f898229efa508, 0xb56eb769ce0d9a8c, 0x70c0637675b94150,
    0x74c0b8a6821faafe, 0x5fb5e48ac7b7fa4f,
};

TEST(CityHash64, MatchesThePublishedVectors) {
  auto check = [](const std::uint64_t* expected, int count, int firstTest) {
    for (int j = 0; j < count; ++j) EXPECT_EQ(hashOfTest(firstTest + j), expected[j]) << "test " << firstTest + j;
  };
  constexpr int kFirstCount = static_cast<int>(std::size(kFirst));
  constexpr int kMidCount = static_cast<int>(std::size(kMid));
  constexpr int kLastCount = static_cast<int>(std::size(kLast));
  // A lost or added value stops the build here. Otherwise it would shift the values after it, and
  // for the last table also the first test number, which is 300 - 22 = 278.
  static_assert(kFirstCount == 39 && kMidCount == 41 && kLastCount == 22);
  check(kFirst, kFirstCount, 0);
  check(kMid, kMidCount, kMidStart);
  check(kLast, kLastCount, kTestSize - kLastCount);
}

TEST(CityHash64, EmptyInputIsK2) {
  // With a length of 0 the pointer must not be read, so null is allowed; the result equals the
  // first table value.
  EXPECT_EQ(qz::DETAIL::cityHash64(nullptr, 0), 0x9ae16a3b2f90404fULL);
  EXPECT_EQ(qz::DETAIL::cityHash64("abc", 0), 0x9ae16a3b2f90404fULL);
}

} // namespace
