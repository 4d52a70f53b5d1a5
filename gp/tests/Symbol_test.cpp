/*
 * Checks that qz::symbol keeps one shared entry per distinct text, so that equal texts give equal
 * symbols, also when threads create them at the same time. Symbols are built from a pointer with a
 * length or from a std::string, then compared by entry, hash and text. The last test releases its
 * threads together through a latch and reads their results only after joining them.
 */
#include "gp/CityHash.h"
#include "gp/Symbol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <map>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using qz::symbol;

TEST(Symbol, SameTextGivesTheSameEntry) {
  const char letters[] = "abcdef";
  // The length decides, not a terminator: a and b take only "abc" out of the longer array.
  symbol a(letters, 3), b(letters, 3), c(std::string("abc"));
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == c);
  // Compares addresses, not contents: both symbols must refer to the same stored string.
  EXPECT_EQ(&a.string(), &c.string()); // one entry
  EXPECT_EQ(a.hash(), c.hash());
  EXPECT_EQ(a.hash(), qz::DETAIL::cityHash64("abc", 3));
  EXPECT_EQ(a.string(), "abc");
  EXPECT_FALSE(a == symbol(letters, 4));
}

TEST(Symbol, DefaultIsTheEmptyText) {
  symbol none, empty("", 0), fromString{std::string()}, fromNull(nullptr, 0);
  EXPECT_TRUE(none == empty);
  EXPECT_TRUE(none == fromString);
  EXPECT_TRUE(none == fromNull);
  EXPECT_TRUE(none.string().empty());
  // The empty text has a fixed hash that is not zero, so a zero hash is no test for an empty
  // symbol.
  EXPECT_EQ(none.hash(), 0x9ae16a3b2f90404fULL);
  EXPECT_TRUE(none == "");
  EXPECT_FALSE(none == symbol(std::string("\0", 1))); // one zero byte is not empty
}

TEST(Symbol, EmbeddedZeroBytesAndCaseMatter) {
  symbol withZero("a\0b", 3), single("a", 1);
  EXPECT_FALSE(withZero == single);
  EXPECT_EQ(withZero.string().size(), 3u);
  // The comparison with a zero-terminated text stops at the zero byte.
  EXPECT_TRUE(withZero == "a");
  EXPECT_TRUE(single == "a");
  EXPECT_FALSE(single == "ab");
  // A null text compares unequal and is not dereferenced.
  EXPECT_FALSE(single == static_cast<const char*>(nullptr));
  EXPECT_FALSE(symbol(std::string("Width")) == symbol(std::string("width")));
  EXPECT_TRUE(symbol(std::string("Width")) != symbol(std::string("width")));
}

TEST(Symbol, WorksAsAKeyAndPrintsAllItsBytes) {
  std::map<symbol, int> ordered;
  std::unordered_map<symbol, int> hashed;
  const std::vector<std::string> names = {"margin", "padding", "color", "margin"};
  // "margin" comes at index 0 and again at 3. The second write replaces the first value, leaving
  // three keys and the value 3.
  for (std::size_t i = 0; i < names.size(); ++i) {
    ordered[symbol(names[i])] = static_cast<int>(i);
    hashed[symbol(names[i])] = static_cast<int>(i);
  }
  EXPECT_EQ(ordered.size(), 3u);
  EXPECT_EQ(hashed.size(), 3u);
  EXPECT_EQ(ordered[symbol(std::string("margin"))], 3);
  EXPECT_EQ(hashed[symbol(std::string("margin"))], 3);
  std::ostringstream os;
  os << symbol("x\0y", 3);
  EXPECT_EQ(os.str(), std::string("x\0y", 3));
}

TEST(Symbol, ManyThreadsInterningAtOnceShareEntries) {
  constexpr int kThreads = 8;
  constexpr int kTexts = 3000;
  // Sized before the threads start, so the outer vector never moves and no two threads write to
  // the same inner one.
  std::vector<std::vector<symbol>> results(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<symbol>& mine = results[static_cast<std::size_t>(t)];
      mine.reserve(kTexts);
      start.arrive_and_wait();
      // Every thread interns the same new texts, in different orders.
      for (int i = 0; i < kTexts; ++i) {
        // Even threads count up and odd ones down: at i = 0 they ask for texts 0 and 2999. Threads
        // thus race both on the same text and on different ones.
        int k = (t % 2 == 0) ? i : kTexts - 1 - i;
        mine.push_back(symbol("concurrent-" + std::to_string(k)));
      }
      // Puts the odd threads' symbols back in ascending order, so that index i means text i in
      // each result.
      if (t % 2 != 0) std::reverse(mine.begin(), mine.end());
    });
  }
  for (auto& th : threads) th.join();
  for (int i = 0; i < kTexts; ++i) {
    const symbol& first = results[0][static_cast<std::size_t>(i)];
    ASSERT_EQ(first.string(), "concurrent-" + std::to_string(i));
    for (int t = 1; t < kThreads; ++t)
      ASSERT_TRUE(results[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)] == first)
          << "thread " << t << " text " << i;
    // A lookup after the race must still find the entry that the threads share.
    ASSERT_TRUE(symbol("concurrent-" + std::to_string(i)) == first);
  }
}

} // namespace
