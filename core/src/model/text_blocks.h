// Copies of many small texts kept in a few large blocks: reading thousands of rows or ids costs a
// handful of allocations instead of one per value. Views handed out stay valid while the blocks
// live, also when the owner is moved.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace lingrove {

class TextBlocks {
 public:
  // An empty text keeps a non-null pointer: bound as a parameter, a null one would be NULL.
  std::string_view copy(std::string_view bytes) {
    if (bytes.empty()) return std::string_view("", 0);
    if (bytes.size() > free_size_) {
      // Blocks grow with what is kept, so a large read takes few of them and a small one little memory.
      constexpr std::size_t kFirstBlock = 64 * 1024;
      constexpr std::size_t kLargestBlock = 8 * 1024 * 1024;
      const std::size_t grown = blocks_.empty() ? kFirstBlock : std::min(kLargestBlock, 2 * last_block_size_);
      last_block_size_ = std::max(grown, bytes.size());
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(last_block_size_));
      free_ = blocks_.back().get();
      free_size_ = last_block_size_;
    }
    char* const out = free_;
    std::memcpy(out, bytes.data(), bytes.size());
    free_ += bytes.size();
    free_size_ -= bytes.size();
    return {out, bytes.size()};
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t free_size_ = 0;
  std::size_t last_block_size_ = 0;
};

}  // namespace lingrove
