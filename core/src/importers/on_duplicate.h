// What import does with a key that several namespaces define: keep the first namespace's copy,
// prefix every copy with its namespace, or keep them all.
#pragma once

#include <cstdint>

namespace lingrove {

enum class OnDuplicate : std::uint8_t {
  Deduplicate = 0,
  Prefix = 1,
  Keep = 2,
};

}  // namespace lingrove
