/*
 * Generates a Rust source file of string constants, so that Rust code can name messages by
 * identifier instead of by raw id. Only the source locale is read: each message yields a constant
 * holding its id, and each attribute one holding the id and attribute name as a pair. Identifiers
 * come from a lossy normalisation, so different ids can meet in one name; a map of the names
 * already written detects this and turns it into a warning.
 */
#include "emitters/rust_keys.h"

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
      // Rust has no octal escapes, so a digit following this one is not absorbed into it.
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  out += '"';
}

Diagnostic duplicate_warning(const TargetConfig& target, const std::string& message_id, std::string text) {
  Diagnostic d = Diagnostic::warning(DiagnosticCode::DuplicateRustIdentifier, std::move(text));
  d.target_id = target.id;
  d.target_format = TargetFormat::RustKeys;
  d.message_id = message_id;
  return d;
}

}  // namespace

// Uppercases ASCII letters, keeps digits and folds each run of other characters into one
// underscore, dropping it at the start: "menu-file.open" gives MENU_FILE_OPEN. Thus "a-b", "a.b"
// and "a__b" all become A_B.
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
  // An identifier can't be empty or start with a digit: "2nd" becomes KEY_2ND, and "--" becomes
  // KEY_.
  if (out.empty() || (out[0] >= '0' && out[0] <= '9')) out.insert(0, "KEY_");
  return out;
}

TargetOutput emit_rust_keys(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output;
  output.target_id = target.id;
  output.format = TargetFormat::RustKeys;
  std::string out;
  // The attribute applies to the whole file and must precede its items; it silences warnings for
  // constants the program doesn't use.
  out.append("// ").append(generated_by_header()).append("\n#![allow(dead_code)]\n\n");
  if (const LocaleSources* source = project.locales.find(project.source_locale)) {
    out.reserve(out.size() + 64 * source->messages.size());
    // Maps each identifier to the id, or "id.attribute", that took it last.
    OrderedMap<std::string> made_from;
    made_from.reserve(source->messages.size());
    for (const auto& [id, message] : source->messages) {
      if (target.include_comments && message.comment) {
        for (std::string_view line : comment_lines(*message.comment)) {
          out += "/// ";
          // rustc rejects a bare carriage return in a doc comment.
          for (char c : line) out += c == '\r' ? ' ' : c;
          out += '\n';
        }
      }
      std::string name = rust_identifier(id);
      // The warning is built before the map is updated, since the update overwrites the text this
      // pointer refers to. A third clash therefore names the second id, not the first.
      if (const std::string* before = made_from.find(name)) {
        output.diagnostics.push_back(duplicate_warning(
            target, id, "message '" + *before + "' and '" + id + "' both normalize to Rust identifier '" + name + "'"));
      }
      made_from.insert_or_assign(name, id);
      out.append("pub const ").append(name).append(": &str = ");
      append_rust_string(out, id);
      out += ";\n";
      for (const auto& [attribute, pattern] : message.attributes) {
        const std::string key = id + "." + attribute;
        // Attributes share the map with messages, because attribute "open" of "file" and a message
        // "file-open" both give FILE_OPEN.
        std::string attribute_name = rust_identifier(id + "_" + attribute);
        if (const std::string* before = made_from.find(attribute_name)) {
          output.diagnostics.push_back(duplicate_warning(
              target, id, "attribute '" + key + "' collides with '" + *before + "' as '" + attribute_name + "'"));
        }
        made_from.insert_or_assign(attribute_name, key);
        out.append("pub const ").append(attribute_name).append(": (&str, &str) = (");
        append_rust_string(out, id);
        out += ", ";
        append_rust_string(out, attribute);
        out += ");\n";
      }
    }
  }
  // The file is added even without a source locale, and then holds just the header.
  output.files.push_back(EmittedFile{"rust_keys.rs", std::move(out)});
  return output;
}

}  // namespace lingrove
