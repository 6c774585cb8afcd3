#include "emitters/locale_files.h"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lingrove {
namespace {

// Pieces finish out of order on the pool; each is written once, in index order, and freed then.
TEST(MakeInOrder, WritesEachPieceOnceInIndexOrder) {
  for (std::size_t count : {0u, 1u, 2u, 97u}) {
    std::vector<std::size_t> order;
    std::string joined;
    make_in_order(
        count,
        [](std::size_t i, std::string& text) {
          // Early pieces take longest, so later ones are made first and wait.
          if (i < 8) std::this_thread::sleep_for(std::chrono::milliseconds(8 - i));
          text = std::to_string(i) + ";";
        },
        [&](std::size_t i, std::string& text) {
          order.push_back(i);
          joined += text;
        });
    std::string expected;
    for (std::size_t i = 0; i < count; ++i) expected += std::to_string(i) + ";";
    EXPECT_EQ(joined, expected) << count;
    ASSERT_EQ(order.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(order[i], i);
  }
}

// Without a sink that takes pieces, a piece file is its gathered contents, whatever the mix of
// appended text and pieces made apart.
TEST(PieceFile, GathersItsContentsWithoutASink) {
  PieceFile file(nullptr, 0, "en.txt");
  file.text() += "head ";
  file.add("piece ");
  file.append("tail");
  EXPECT_EQ(file.size(), 15u);
  const EmittedFile made = file.finish();
  EXPECT_EQ(made.path, "en.txt");
  EXPECT_EQ(made.contents, "head piece tail");
}

}  // namespace
}  // namespace lingrove
