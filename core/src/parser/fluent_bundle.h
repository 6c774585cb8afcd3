// A Fluent bundle: the messages and terms of one locale's resources in one table keyed by the bare
// id (a term without its "-"), the first entry of an id winning, as a Fluent runtime holds them.
// check_fluent_bundle (declared in source_parser.h) turns its complaints into diagnostics.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parser/fluent_syntax.h"

namespace lingrove {

enum class FluentEntryKind : std::uint8_t { Message, Term };

// An entry that was not added because an earlier message or term holds its id.
struct FluentBundleError {
  FluentEntryKind kind;  // of the entry being added
  std::string_view id;   // bare id
  // For example "term '-brand' overrides an earlier entry with the same id".
  std::string description() const;
};

class FluentBundle {
 public:
  // Adds every message and term of a parsed resource (its junk is skipped). The bundle refers to
  // the resource's nodes, so the resource and its text must outlive the bundle.
  std::vector<FluentBundleError> add_resource(const fluent::Resource& resource);

  const fluent::Message* message(std::string_view id) const;
  const fluent::Term* term(std::string_view id) const;

 private:
  struct Slot {
    FluentEntryKind kind;
    const void* node;
  };
  std::unordered_map<std::string_view, Slot> entries_;
};

}  // namespace lingrove
