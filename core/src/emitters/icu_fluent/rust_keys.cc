#include "emitters/icu_fluent/rust_keys.h"

#include "emitters/locale_files.h"
#include "emitters/shared.h"

namespace lingrove {
namespace {

// Ids and attribute names go into Rust string literals; Rust reads a literal's content with
// escapes, so the characters that would end or change it are escaped.
void append_rust_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  out += '"';
}

Diagnostic duplicate_warning(const TargetConfig& target, std::string_view message_id, std::string text) {
  Diagnostic d = Diagnostic::warning(DiagnosticCode::DuplicateRustIdentifier, std::move(text));
  d.target_id = target.id;
  d.target_format = TargetFormat::RustKeys;
  d.message_id = message_id;
  return d;
}

}  // namespace

std::string rust_identifier(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  bool last_separator = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
      last_separator = false;
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += c;
      last_separator = false;
    } else {
      if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // rest of a multi-byte character
      if (!out.empty() && !last_separator) {
        out += '_';
        last_separator = true;
      }
    }
  }
  if (out.empty() || (out[0] >= '0' && out[0] <= '9')) out.insert(0, "KEY_");
  return out;
}

TargetOutput emit_rust_keys(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output;
  output.target_id = target.id;
  output.format = TargetFormat::RustKeys;
  const LocaleSources* const source = project.locales.find(project.source_locale);
  PieceFile file(LocaleFileSinkScope::current(), project.locales.size(), "rust_keys.rs",
                 source == nullptr ? 0 : 128 + 64 * source->messages.size());
  std::string& out = file.text();
  out.append("// ").append(generated_by_header()).append("\n#![allow(dead_code)]\n\n");
  if (source != nullptr) {
    // A constant per message, then per attribute, in file order. A name that an earlier key took
    // is numbered (rustc rejects a constant defined twice); every name a key gives by itself is
    // reserved first, so that numbering never takes the name of a later key.
    std::vector<std::string> names;
    names.reserve(source->messages.size());
    NameSet used;
    used.reserve(source->messages.size());
    for (const auto& [id, message] : source->messages) {
      used.insert(names.emplace_back(rust_identifier(id)));
      for (const auto& [attribute, pattern] : message.attributes) {
        used.insert(names.emplace_back(rust_identifier(id + "_" + attribute)));
      }
    }
    NameCounters tried;
    OrderedMap<std::string> made_from;
    made_from.reserve(source->messages.size());
    std::size_t next = 0;
    // The name to declare for the next constant. A name met before pushes the warning `text`
    // gives (from the key that last gave the name) with the new name.
    auto declare = [&](std::string_view key, std::string_view message_id, const auto& text) -> std::string {
      std::string name = std::move(names[next++]);
      const std::string* before = made_from.find(name);
      if (before == nullptr) {
        made_from.insert_or_assign(name, std::string(key));
        return name;
      }
      std::string given = unique_name(name, used, tried).name;
      output.diagnostics.push_back(
          duplicate_warning(target, message_id, text(*before, name) + "; renamed to '" + given + "'"));
      made_from.insert_or_assign(name, std::string(key));
      return given;
    };
    for (const auto& [id, message] : source->messages) {
      if (target.include_comments && message.comment) {
        for (std::string_view line : comment_lines(*message.comment)) {
          out += "/// ";
          // rustc rejects a bare carriage return in a doc comment.
          for (char c : line) out += c == '\r' ? ' ' : c;
          out += '\n';
        }
      }
      const std::string name = declare(id, id, [&](const std::string& before, const std::string& natural) {
        return "message '" + before + "' and '" + id + "' both normalize to Rust identifier '" + natural + "'";
      });
      out.append("pub const ").append(name).append(": &str = ");
      append_rust_string(out, id);
      out += ";\n";
      for (const auto& [attribute, pattern] : message.attributes) {
        const std::string key = id + "." + attribute;
        const std::string attribute_name =
            declare(key, id, [&](const std::string& before, const std::string& natural) {
              return "attribute '" + key + "' collides with '" + before + "' as '" + natural + "'";
            });
        out.append("pub const ").append(attribute_name).append(": (&str, &str) = (");
        append_rust_string(out, id);
        out += ", ";
        append_rust_string(out, attribute);
        out += ");\n";
      }
      file.flush();
    }
  }
  output.files.push_back(file.finish());
  return output;
}

}  // namespace lingrove
