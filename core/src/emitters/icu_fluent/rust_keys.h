// The rust_keys target: a Rust source file with a constant per message key of the source locale.
#pragma once

#include <string>
#include <string_view>

#include "emitters/emitters.h"

namespace lingrove {

// An upper-case constant name: letters capitalised, every run of other characters one "_",
// "KEY_" in front of an empty result or one starting with a digit.
std::string rust_identifier(std::string_view text);

}  // namespace lingrove
