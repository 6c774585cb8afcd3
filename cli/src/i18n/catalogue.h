// The program's English message catalogue, embedded at build time, and the lookups every console
// text goes through. A lookup never fails: a missing or unformattable message prints its id.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "i18n/fluent_runtime.h"
#include "model/target_format.h"

namespace lingrove {

// The catalogue text exactly as it is stored in the source tree.
std::string_view embedded_catalogue_text();

Result<MessageBundle, FluentError> build_cli_bundle(std::string_view locale_tag, std::string_view catalogue);

// The process-wide bundle, built on first use from the embedded catalogue. A catalogue that does
// not load is an internal failure.
const MessageBundle& cli_bundle();

Result<std::string, FluentError> format_cli_message(const MessageBundle& bundle, std::string_view id,
                                                    std::span<const MessageArg> args);
std::string cli_tr(const MessageBundle& bundle, std::string_view id);
std::string cli_tr_args(const MessageBundle& bundle, std::string_view id, std::span<const MessageArg> args);

// The same lookups on the process-wide bundle.
std::string cli_message(std::string_view id);
std::string cli_message_args(std::string_view id, std::span<const MessageArg> args);
std::string cli_message_args(std::string_view id, std::initializer_list<MessageArg> args);
// A plural fragment such as count-files, with the count as its `count` argument.
std::string cli_message_count(std::string_view id, std::uint64_t count);

std::string source_format_label(SourceFormat format);
std::string target_format_label(TargetFormat format);

}  // namespace lingrove
