// Model texts made where the model keeps them.
#pragma once

#include <string>
#include <string_view>

namespace lingrove {

// A view that becomes a std::string on conversion. A string field initialised from it (a model
// aggregate made in place, such as Text in a pattern element) is built straight from the view:
// no temporary string is moved into the field, and no empty one is filled afterwards.
struct StringFrom {
  std::string_view text;
  operator std::string() const { return std::string(text); }  // NOLINT: implicit by design
  operator std::string_view() const { return text; }  // NOLINT: for the model's compact texts
};

}  // namespace lingrove
