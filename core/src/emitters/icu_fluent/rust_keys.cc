#include "emitters/icu_fluent/rust_keys.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "emitters/icu_fluent/name_index.h"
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

Diagnostic duplicate_warning(const TargetConfig& target, const std::string& message_id, std::string text) {
  Diagnostic d = Diagnostic::warning(DiagnosticCode::DuplicateRustIdentifier, std::move(text));
  d.target_id = target.id;
  d.target_format = TargetFormat::RustKeys;
  d.message_id = message_id;
  return d;
}

}  // namespace

namespace {

// Appends the constant name of the parts joined (see rust_identifier).
void append_rust_identifier(std::string& out, std::initializer_list<std::string_view> parts) {
  const std::size_t start = out.size();
  bool last_separator = false;
  for (const std::string_view part : parts) {
    for (const char c : part) {
      if (c >= 'a' && c <= 'z') {
        out += static_cast<char>(c - 'a' + 'A');
        last_separator = false;
      } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        out += c;
        last_separator = false;
      } else {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // rest of a multi-byte character
        if (out.size() > start && !last_separator) {
          out += '_';
          last_separator = true;
        }
      }
    }
  }
  if (out.size() == start || (out[start] >= '0' && out[start] <= '9')) out.insert(start, "KEY_");
}

// The constant names of a file: every name a key gives by itself, then those made by numbering,
// each held once in one text, with the key that last gave it. Only numbers are kept per key.
class RustNames {
 public:
  static constexpr std::uint32_t kNone = NameIndex::kAbsent;
  // A key: a message's position in its locale, and 0 for the message itself or 1 + the position
  // of one of its attributes.
  struct Key {
    std::uint32_t message = kNone;
    std::uint32_t attribute = 0;
  };

  explicit RustNames(std::size_t expected) : index_(expected) {
    starts_.reserve(expected + 1);
    starts_.push_back(0);
    givers_.reserve(expected);
    tried_.reserve(expected);
    chars_.reserve(16 * expected);
  }

  // The number of the name the parts give (see rust_identifier), held from now on.
  std::uint32_t reserve(std::initializer_list<std::string_view> parts) {
    const std::size_t start = chars_.size();
    append_rust_identifier(chars_, parts);
    const std::string_view name = std::string_view(chars_).substr(start);
    const std::uint32_t h = NameIndex::hash(name);
    const std::uint32_t found = find(name, h);
    if (found != kNone) {
      chars_.resize(start);
      return found;
    }
    return add(h);
  }

  std::string_view name(std::uint32_t n) const {
    return std::string_view(chars_).substr(starts_[n], starts_[n + 1] - starts_[n]);
  }
  Key& giver(std::uint32_t n) { return givers_[n]; }

  // The first of name_2, name_3, ... that no key gives and nothing took yet, held from now on; the
  // search for the same name again starts after it.
  std::uint32_t numbered(std::uint32_t n) {
    for (std::uint32_t k = std::max<std::uint32_t>(tried_[n] + 1, 2);; ++k) {
      const std::size_t start = chars_.size();
      // Copied first: appending could move the text it views.
      const std::string base(name(n));
      chars_.append(base).append("_").append(std::to_string(k));
      const std::string_view candidate = std::string_view(chars_).substr(start);
      const std::uint32_t h = NameIndex::hash(candidate);
      if (find(candidate, h) != kNone) {
        chars_.resize(start);
        continue;
      }
      tried_[n] = k;
      return add(h);
    }
  }

 private:
  std::uint32_t find(std::string_view name, std::uint32_t h) const {
    return index_.find(name, h, [this](std::uint32_t n) { return this->name(n); });
  }
  std::uint32_t add(std::uint32_t h) {
    const auto n = static_cast<std::uint32_t>(starts_.size() - 1);
    starts_.push_back(static_cast<std::uint32_t>(chars_.size()));
    givers_.emplace_back();
    tried_.push_back(0);
    index_.insert(n, h);
    return n;
  }

  std::string chars_;
  // Name n is chars_[starts_[n], starts_[n + 1]).
  std::vector<std::uint32_t> starts_;
  std::vector<Key> givers_;
  // The last number given to a name made from name n.
  std::vector<std::uint32_t> tried_;
  NameIndex index_;
};

}  // namespace

std::string rust_identifier(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  append_rust_identifier(out, {text});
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
    std::size_t keys = source->messages.size();
    for (const auto& [id, message] : source->messages) keys += message.attributes.size();
    RustNames names(keys);
    std::vector<std::uint32_t> natural;
    natural.reserve(keys);
    for (const auto& [id, message] : source->messages) {
      natural.push_back(names.reserve({id}));
      for (const auto& [attribute, pattern] : message.attributes) {
        natural.push_back(names.reserve({id, "_", attribute}));
      }
    }
    const auto key_text = [source](RustNames::Key key) {
      const auto& [id, message] = source->messages.entry(key.message);
      const std::string_view id_text = id;
      if (key.attribute == 0) return std::string(id_text);
      return concat({id_text, ".", message.attributes.entry(key.attribute - 1).first});
    };
    std::size_t next = 0;
    // The name to declare for the next constant, given by `key`. A name met before pushes the
    // warning `text` gives (from the key that last gave the name) with the new name.
    auto declare = [&](RustNames::Key key, std::string_view message_id, const auto& text) -> std::string_view {
      const std::uint32_t n = natural[next++];
      RustNames::Key& giver = names.giver(n);
      if (giver.message == RustNames::kNone) {
        giver = key;
        return names.name(n);
      }
      const std::string before = key_text(giver);
      giver = key;
      const std::uint32_t given = names.numbered(n);
      output.diagnostics.push_back(duplicate_warning(
          target, std::string(message_id),
          concat({text(before, names.name(n)), "; renamed to '", names.name(given), "'"})));
      return names.name(given);
    };
    std::uint32_t position = 0;
    for (const auto& [id, message] : source->messages) {
      const std::string_view id_text = id;
      if (target.include_comments && message.comment) {
        for (std::string_view line : comment_lines(*message.comment)) {
          out += "/// ";
          // rustc rejects a bare carriage return in a doc comment.
          for (char c : line) out += c == '\r' ? ' ' : c;
          out += '\n';
        }
      }
      const std::string_view name =
          declare({position, 0}, id_text, [&](std::string_view before, std::string_view natural_name) {
            return concat({"message '", before, "' and '", id_text, "' both normalize to Rust identifier '",
                           natural_name, "'"});
          });
      out.append("pub const ").append(name).append(": &str = ");
      append_rust_string(out, id_text);
      out += ";\n";
      std::uint32_t ordinal = 0;
      for (const auto& [attribute, pattern] : message.attributes) {
        const std::string_view attribute_name =
            declare({position, ++ordinal}, id_text, [&](std::string_view before, std::string_view natural_name) {
              return concat({"attribute '", id_text, ".", attribute, "' collides with '", before, "' as '",
                             natural_name, "'"});
            });
        out.append("pub const ").append(attribute_name).append(": (&str, &str) = (");
        append_rust_string(out, id_text);
        out += ", ";
        append_rust_string(out, attribute);
        out += ");\n";
      }
      file.flush();
      ++position;
    }
  }
  output.files.push_back(file.finish());
  return output;
}

}  // namespace lingrove
