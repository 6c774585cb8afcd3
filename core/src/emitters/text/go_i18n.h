// go-i18n message files (go_i18n_json, go_i18n_toml): active.{locale}.json or .toml per locale,
// one record per message with its CLDR plural forms and Go template placeholders.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "emitters/shared.h"
#include "model/result.h"

namespace lingrove {

enum class GoI18nFlavour : std::uint8_t { Json, Toml };

struct GoI18nMessage {
  std::optional<std::string> description;
  // zero, one, two, few and many, in that order.
  std::array<std::optional<std::string>, 5> forms;
  std::string other;
};

GoI18nMessage to_go_i18n_message(const FlatEntry& entry, const TargetConfig& target, std::string_view locale,
                                 DiagnosticSink diagnostics);

Result<TargetOutput> emit_go_i18n(const CompiledProject& project, const TargetConfig& target,
                                  GoI18nFlavour flavour);

}  // namespace lingrove
