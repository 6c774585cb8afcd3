/*
 * Turns a message id and its arguments into console text from the Fluent catalogue linked into the
 * program. The cli_message functions hand the process-wide bundle to cli_tr_args, which asks
 * format_cli_message for the text and falls back to the id on an error. The label functions derive
 * an id from an enum value and take the same path.
 */
#include "i18n/catalogue.h"

#include <algorithm>
#include <array>
#include <limits>

#include "main/error_report.h"

namespace lingrove {

extern const unsigned char kEmbeddedEnFtl[];
extern const std::size_t kEmbeddedEnFtlSize;

std::string_view embedded_catalogue_text() {
  // The view covers the linked array without a copy. Its length comes from the size constant, so
  // the bytes need no terminator.
  return {reinterpret_cast<const char*>(kEmbeddedEnFtl), kEmbeddedEnFtlSize};
}

Result<MessageBundle, FluentError> build_cli_bundle(std::string_view locale_tag, std::string_view catalogue) {
  return MessageBundle::create(locale_tag, std::string(catalogue));
}

const MessageBundle& cli_bundle() {
  // A function-local static gives the once-only, thread-safe construction.
  static const MessageBundle bundle = [] {
    Result<MessageBundle, FluentError> built = build_cli_bundle("en", embedded_catalogue_text());
    if (!built) internal_failure("generated Fluent bundle en.ftl must be valid: " + built.error().text);
    return std::move(built).value();
  }();
  return bundle;
}

Result<std::string, FluentError> format_cli_message(const MessageBundle& bundle, std::string_view id,
                                                    std::span<const MessageArg> args) {
  return bundle.format(id, args);
}

std::string cli_tr(const MessageBundle& bundle, std::string_view id) { return cli_tr_args(bundle, id, {}); }

std::string cli_tr_args(const MessageBundle& bundle, std::string_view id, std::span<const MessageArg> args) {
  Result<std::string, FluentError> text = format_cli_message(bundle, id, args);
  // The reason is dropped here; a caller that needs it uses format_cli_message.
  if (!text) return std::string(id);
  return std::move(text).value();
}

std::string cli_message(std::string_view id) { return cli_tr(cli_bundle(), id); }

std::string cli_message_args(std::string_view id, std::span<const MessageArg> args) {
  return cli_tr_args(cli_bundle(), id, args);
}

std::string cli_message_args(std::string_view id, std::initializer_list<MessageArg> args) {
  // The array behind the braces lives until the caller's full expression ends, so the span stays
  // good throughout the call.
  return cli_message_args(id, std::span<const MessageArg>(args.begin(), args.size()));
}

std::string cli_message_count(std::string_view id, std::uint64_t count) {
  // Clamped while still unsigned, so that a count of 2^63 or more becomes 2^63 - 1 and not a
  // negative number.
  const auto value = static_cast<std::int64_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
  return cli_message_args(id, {MessageArg{"count", value}});
}

std::string source_format_label(SourceFormat format) {
  return cli_message(format == SourceFormat::Fluent ? "source-format-fluent" : "source-format-icu-v2");
}

std::string target_format_label(TargetFormat format) {
  // The ids are built once and indexed by enum value, so each value must stay below
  // kTargetFormatCount. A name such as a_b gives target-format-a-b.
  static const std::array<std::string, kTargetFormatCount> ids = [] {
    std::array<std::string, kTargetFormatCount> out;
    for (TargetFormat each : all_target_formats()) {
      std::string id = "target-format-" + std::string(target_format_name(each));
      for (char& c : id) {
        if (c == '_') c = '-';
      }
      out[static_cast<std::size_t>(each)] = std::move(id);
    }
    return out;
  }();
  return cli_message(ids[static_cast<std::size_t>(format)]);
}

}  // namespace lingrove
