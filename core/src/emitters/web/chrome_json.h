// The Chrome extension target: "_locales/{locale with underscores}/messages.json" per locale, each
// message an object with "message", an optional "description" and "placeholders" for $1, $2, ...
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "model/model.h"
#include "model/result.h"

namespace lingrove {

// The member that carries the generated-by header. The extension loader accepts only ASCII
// letters, digits, "_" and "@" in message names, so it is not "$comment".
inline constexpr std::string_view kChromeHeaderMember = "_comment";

Result<TargetOutput> emit_chrome_json(const CompiledProject& project, const TargetConfig& target);

// Appends the Chrome text of the elements ("$" doubled, $NAME$ for a placeholder) and adds each
// placeholder's name to `placeholders` on first use.
void render_chrome_message(std::span<const PatternElement> elements, std::string& out,
                           std::vector<std::string>& placeholders);

// Letters, digits and "@" kept, every other character one "_": what the loader takes as a name.
void append_chrome_name(std::string& out, std::string_view name);

}  // namespace lingrove
