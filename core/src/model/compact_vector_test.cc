#include "model/compact_vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <type_traits>
#include <string>
#include <vector>

#include "model/model.h"

namespace lingrove {
namespace {

// Texts longer than the small-string buffer, so that a moved-from or destroyed element that is read
// again shows up (and in the sanitizer build, is reported).
std::string long_text(int n) { return "element number " + std::to_string(n) + " of the sequence under test"; }

using Reference = std::vector<std::string>;
using Compact = CompactVector<std::string>;

// One edit, written once for both containers, so that the compact vector is checked against what
// std::vector does with the same calls. Many read their argument from the container itself.
struct Edit {
  const char* name;
  std::function<void(Reference&)> on_reference;
  std::function<void(Compact&)> on_compact;
};

#define EDIT(name, ...)                                       \
  Edit {                                                      \
    name, [](Reference& v) { __VA_ARGS__; }, [](Compact& v) { \
      __VA_ARGS__;                                            \
    }                                                         \
  }

const std::vector<Edit>& edits() {
  static const std::vector<Edit> all = {
      EDIT("push_back a new element", v.push_back(long_text(100))),
      EDIT("push_back its own first element", if (!v.empty()) v.push_back(v.front())),
      EDIT("push_back its own last element moved", if (!v.empty()) v.push_back(std::move(v.back()))),
      EDIT("emplace_back from characters", v.emplace_back(40, 'x')),
      EDIT("emplace_back its own first element", if (!v.empty()) v.emplace_back(v[0])),
      EDIT("insert at the front", v.insert(v.begin(), long_text(101))),
      EDIT("insert in the middle", v.insert(v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), long_text(102))),
      EDIT("insert its own last element at the front", if (!v.empty()) v.insert(v.begin(), v.back())),
      EDIT("insert copies of its own element", if (!v.empty()) v.insert(v.begin() + 1, 3, v.front())),
      EDIT("insert a range of another vector",
           const std::vector<std::string> more{long_text(7), long_text(8), long_text(9)};
           v.insert(v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), more.begin(), more.end())),
      EDIT("insert a list at the end", v.insert(v.end(), {long_text(11), long_text(12)})),
      EDIT("insert moved elements", std::vector<std::string> more{long_text(13), long_text(14)};
           v.insert(v.begin(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()))),
      EDIT("emplace in the middle", v.emplace(v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), 30, 'e')),
      EDIT("erase the first", if (!v.empty()) v.erase(v.begin())),
      EDIT("erase the middle half",
           v.erase(v.begin() + static_cast<std::ptrdiff_t>(v.size() / 4),
                   v.begin() + static_cast<std::ptrdiff_t>(3 * v.size() / 4))),
      EDIT("erase nothing", v.erase(v.begin(), v.begin())),
      EDIT("pop_back", if (!v.empty()) v.pop_back()),
      EDIT("resize larger", v.resize(v.size() + 3)),
      EDIT("resize larger with its own element", if (!v.empty()) v.resize(v.size() + 2, v.front())),
      EDIT("resize smaller", v.resize(v.size() / 2)),
      EDIT("assign a part of itself",
           if (v.size() > 2) v.assign(v.begin() + 1, v.end() - 1)),
      EDIT("assign copies of its own element", if (!v.empty()) v.assign(4, v.back())),
      EDIT("assign a list", v.assign({long_text(21)})),
      EDIT("clear", v.clear()),
      EDIT("reserve more", v.reserve(v.size() + 10)),
      EDIT("shrink_to_fit", v.shrink_to_fit()),
      EDIT("copy assigned from a copy", const auto copy = v; v = copy),
      EDIT("move assigned from a copy", auto copy = v; copy.push_back(long_text(31)); v = std::move(copy)),
      EDIT("swapped with another", std::remove_reference_t<decltype(v)> other{long_text(41)}; v.swap(other); v.push_back(other.empty() ? "" : other.front())),
  };
  return all;
}

#undef EDIT

std::vector<Reference> starts() {
  return {{}, {long_text(1)}, {long_text(1), long_text(2), long_text(3), long_text(4), long_text(5)}};
}

void expect_same(const Reference& reference, const Compact& compact, const std::string& what) {
  ASSERT_EQ(compact.size(), reference.size()) << what;
  EXPECT_EQ(compact.empty(), reference.empty()) << what;
  for (std::size_t i = 0; i < reference.size(); ++i) EXPECT_EQ(compact[i], reference[i]) << what << " at " << i;
  EXPECT_TRUE(compact == reference) << what;
  EXPECT_EQ(static_cast<std::size_t>(compact.end() - compact.begin()), reference.size()) << what;
  EXPECT_GE(compact.capacity(), compact.size()) << what;
}

TEST(CompactVector, EveryEditFromEveryStartAsAVector) {
  for (const Reference& start : starts()) {
    for (const Edit& edit : edits()) {
      Reference reference = start;
      Compact compact(start.begin(), start.end());
      edit.on_reference(reference);
      edit.on_compact(compact);
      expect_same(reference, compact, std::string(edit.name) + " from " + std::to_string(start.size()));
      // Twice, so that an edit also runs on a vector with room to spare.
      edit.on_reference(reference);
      edit.on_compact(compact);
      expect_same(reference, compact, std::string(edit.name) + " twice from " + std::to_string(start.size()));
    }
  }
}

// Long random runs of the edits, so that they also meet each other's leftovers (spare room, emptied
// blocks, elements moved from and assigned again).
TEST(CompactVector, RandomRunsOfEditsAsAVector) {
  const std::vector<Edit>& all = edits();
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    std::mt19937 random(seed);
    Reference reference;
    Compact compact;
    for (int step = 0; step < 400; ++step) {
      const Edit& edit = all[random() % all.size()];
      edit.on_reference(reference);
      edit.on_compact(compact);
      // Keep the runs short enough to stay quick: self-insertions double them.
      if (reference.size() > 64) {
        reference.resize(16);
        compact.resize(16);
      }
      expect_same(reference, compact, std::string(edit.name) + " at step " + std::to_string(step));
      if (testing::Test::HasFailure()) return;
    }
  }
}

// A copy and a vector made from a range hold exactly their elements, as std::vector's do: every
// pattern the model keeps is one of these, and a block of spare room per pattern is what the
// compact form is there to save. Growth doubles, as the vector's does.
TEST(CompactVector, CopiesAreExactAndGrowthDoubles) {
  Compact grown;
  std::vector<std::size_t> capacities;
  for (int i = 0; i < 9; ++i) {
    grown.push_back(long_text(i));
    capacities.push_back(grown.capacity());
  }
  EXPECT_EQ(capacities, (std::vector<std::size_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
  const Compact copy = grown;
  EXPECT_EQ(copy.capacity(), 9u);
  const Compact from_vector(std::vector<std::string>(3, long_text(0)));
  EXPECT_EQ(from_vector.capacity(), 3u);
  Compact reserved;
  reserved.reserve(5);
  EXPECT_EQ(reserved.capacity(), 5u);
  EXPECT_TRUE(reserved.empty());
  EXPECT_EQ(Compact().capacity(), 0u);
  EXPECT_EQ(Compact().data(), nullptr);
}

TEST(CompactVector, ConvertsToAndFromAVector) {
  const Reference elements{long_text(1), long_text(2)};
  Compact compact = elements;
  EXPECT_TRUE(compact == elements);
  const Reference back(compact);
  EXPECT_EQ(back, elements);
  Reference moved = std::move(compact);
  EXPECT_EQ(moved, elements);
  Reference source = elements;
  Compact taken = std::move(source);
  EXPECT_TRUE(taken == elements);
  EXPECT_THROW((void)taken.at(2), std::out_of_range);
}

// A pattern is one pointer wide and every model record that holds one is that much smaller.
TEST(CompactVector, PatternsInTheModel) {
  static_assert(sizeof(Pattern) == sizeof(void*));
  static_assert(sizeof(OptionalPattern) == sizeof(void*));
  Pattern pattern{Text{long_text(1)}, Variable{"name"}, Text{long_text(2)}};
  pattern.insert(pattern.begin() + 1, pattern.begin(), pattern.end());
  ASSERT_EQ(pattern.size(), 6u);
  EXPECT_EQ(pattern[1].as<Text>().value, long_text(1));
  EXPECT_EQ(pattern[2].as<Variable>().name, "name");
  EXPECT_EQ(pattern[5].as<Text>().value, long_text(2));
  OptionalPattern value = pattern;
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, pattern);
  value = Pattern{};
  EXPECT_TRUE(value.has_value());
  EXPECT_TRUE(value->empty());
  value.reset();
  EXPECT_FALSE(value.has_value());
}

}  // namespace
}  // namespace lingrove
