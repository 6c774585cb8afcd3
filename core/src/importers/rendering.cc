#include "importers/rendering.h"

#include "emitters/icu_fluent/fluent.h"
#include "emitters/icu_fluent/mf2_writer.h"
#include "emitters/shared.h"
#include "importers/ascii.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

TargetConfig source_target(std::string id, TargetFormat format, bool include_comments) {
  TargetConfig target;
  target.id = std::move(id);
  target.format = format;
  target.output = "locales";
  target.plural_style = AndroidPluralStyle::Icu;
  target.include_comments = include_comments;
  return target;
}

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

}  // namespace

TargetConfig mf2_source_target(bool include_comments) {
  return source_target("mf2_source", TargetFormat::IcuV2, include_comments);
}

TargetConfig fluent_source_target(bool include_comments) {
  return source_target("fluent_source", TargetFormat::Fluent, include_comments);
}

std::string mf2_source_key(std::string_view key) {
  if (key.empty()) return "key";
  std::string out;
  out.reserve(key.size() + 2);
  auto keep = [](char c) { return import_text::is_alnum(c) || c == '-' || c == '.' || c == '_'; };
  std::size_t pos = 0;
  if (import_text::is_letter(key[0])) {
    out += key[0];
    pos = 1;
  } else {
    out += "k_";
    if (keep(key[0])) {
      out += key[0];
      pos = 1;
    } else {
      out += '_';
      (void)decode_utf8(key, pos);
    }
  }
  while (pos < key.size()) {
    const char c = key[pos];
    if (keep(c)) {
      out += c;
      ++pos;
    } else {
      out += '_';
      (void)decode_utf8(key, pos);
    }
  }
  for (auto it = out.rbegin(); it != out.rend() && *it == '.'; ++it) *it = '_';
  return out;
}

std::string write_mf2_source(const LocaleSources& catalog, bool include_comments, std::vector<Diagnostic>& warnings) {
  const TargetConfig target = mf2_source_target(include_comments);
  const std::string locale = catalog.locale.to_string();
  std::string out;
  out.reserve(catalog.messages.size() * 48);
  if (include_comments) {
    for (const std::string& comment : catalog.resource_comments) {
      for (std::string_view line : comment_lines(comment)) {
        if (is_blank(line)) {
          out += "###\n";
        } else {
          out.append("### ").append(line).append("\n");
        }
      }
      out += '\n';
    }
  }
  // Flattening warnings of a message come before the warnings of writing it, as one pass over the
  // flattened entries followed by one over the written ones would give them.
  std::vector<Diagnostic> written;
  EntryFlattener flattener(catalog, target, ".", locale, warnings);
  bool first = true;
  for (const auto& [id, message] : catalog.messages) {
    for (FlatEntry& entry : flattener.flatten(message)) {
      if (!first) out += '\n';
      first = false;
      if (include_comments && entry.comment && !is_blank(*entry.comment)) {
        for (std::string_view line : comment_lines(*entry.comment)) {
          const std::string_view trimmed = trim_unicode_white_space(line);
          if (trimmed.empty()) {
            out += "#\n";
          } else {
            out.append("# ").append(trimmed).append("\n");
          }
        }
      }
      std::string text = write_mf2_message(entry.pattern, entry, locale, target, written);
      const std::string_view body = text;
      if (!body.starts_with(".input") && !body.starts_with(".local") && !body.starts_with(".match") &&
          !body.starts_with("{{")) {
        const std::string_view lead = trim_unicode_white_space(body);
        if (!lead.empty() && lead.front() == '.') text = "{{" + text + "}}";
      }
      const std::string key = mf2_source_key(entry.key);
      if (text.empty()) {
        out.append(key).append(" = {{}}\n");
      } else if (text.find('\n') == std::string::npos) {
        out.append(key).append(" = ").append(text).append("\n");
      } else {
        out.append(key).append(" =\n");
        for (std::string_view line : comment_lines(text)) out.append("    ").append(line).append("\n");
      }
    }
  }
  warnings.insert(warnings.end(), std::make_move_iterator(written.begin()), std::make_move_iterator(written.end()));
  return out;
}

std::string render_imported_source(const LocaleSources& catalog, SourceFormat source_format, bool include_comments,
                                   std::vector<Diagnostic>& warnings) {
  if (source_format == SourceFormat::Fluent) {
    return write_ftl_resource(catalog, fluent_source_target(include_comments), true, warnings);
  }
  return write_mf2_source(catalog, include_comments, warnings);
}

}  // namespace lingrove
