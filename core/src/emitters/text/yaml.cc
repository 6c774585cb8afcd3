#include "emitters/text/yaml.h"

#include <cstdio>
#include <optional>

#include "emitters/text/hash_comments.h"
#include "emitters/key_names.h"
#include "emitters/locale_files.h"
#include "emitters/placeholders.h"
#include "emitters/renderers.h"
#include "emitters/shared.h"
#include "emitters/text_helpers.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// The key as yaml_key writes it, appended to `out`.
void append_key(std::string& out, std::string_view key);

// The key tree of one locale, its nodes in one list; maps hold positions in the list. A key given
// a new node keeps its place, the old node is left unused.
struct YamlNode {
  enum class Kind : std::uint8_t { Leaf, Plural, Map };
  Kind kind = Kind::Leaf;
  std::string text;
  std::optional<std::string> comment;
  std::vector<std::pair<std::string, std::string>> categories;  // Plural, in first-seen order
  OrderedMap<std::size_t> children;                              // Map
};

class YamlTree {
 public:
  explicit YamlTree(std::size_t expected) { nodes_.reserve(expected + 1); nodes_.emplace_back(); nodes_[0].kind = YamlNode::Kind::Map; }

  std::size_t add(YamlNode node) {
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
  }

  // Places node `index` under the path, starting at the root map.
  void insert(std::span<const std::string_view> path, std::size_t index) {
    std::size_t map = 0;
    while (!path.empty()) {
      if (path.size() == 1) {
        nodes_[map].children.insert_or_assign(std::string(path.front()), index);
        return;
      }
      const std::size_t* existing = nodes_[map].children.find(path.front());
      if (existing == nullptr) {
        const std::size_t created = add(YamlNode{YamlNode::Kind::Map, {}, {}, {}, {}});
        nodes_[map].children.insert_or_assign(std::string(path.front()), created);
        map = created;
      } else if (nodes_[*existing].kind == YamlNode::Kind::Map) {
        map = *existing;
      } else {
        // A text already stands at this key: the rest of the path stays one dotted key beside it.
        std::string joined(path.front());
        for (std::string_view segment : path.subspan(1)) joined.append(".").append(segment);
        nodes_[map].children.insert_or_assign(std::move(joined), index);
        return;
      }
      path = path.subspan(1);
    }
  }

  bool empty() const { return nodes_[0].children.empty(); }

  void write(PieceFile& file, std::size_t depth, bool include_comments) const {
    write_map(file, 0, depth, include_comments);
  }

 private:
  void write_map(PieceFile& file, std::size_t map, std::size_t depth, bool include_comments) const {
    const std::string indent(2 * depth, ' ');
    std::string& out = file.text();
    for (const auto& [key, index] : nodes_[map].children) {
      file.flush();
      const YamlNode& node = nodes_[index];
      if (node.kind != YamlNode::Kind::Map && include_comments && node.comment) {
        append_hash_comment(out, indent, *node.comment, CommentCharacters::Printable);
      }
      out += indent;
      append_key(out, key);
      switch (node.kind) {
        case YamlNode::Kind::Leaf:
          out += ": ";
          append_yaml_double_quoted(out, node.text);
          out += '\n';
          break;
        case YamlNode::Kind::Plural:
          out += ":\n";
          for (const auto& [category, text] : node.categories) {
            out += indent;
            out += "  ";
            append_key(out, category);
            out += ": ";
            append_yaml_double_quoted(out, text);
            out += '\n';
          }
          break;
        case YamlNode::Kind::Map:
          out += ":\n";
          write_map(file, index, depth + 1, include_comments);
          break;
      }
    }
  }

  std::vector<YamlNode> nodes_;
};

void append_placeholder(std::string& out, std::string_view name, bool ruby) {
  out += ruby ? "%{" : "{";
  out += name;
  out += '}';
}

void render_into(std::string& out, std::span<const PatternElement> elements, bool ruby) {
  for (const PatternElement& element : elements) {
    switch (element.kind()) {
      case PatternElement::kText:
        out += element.as<Text>().value;
        break;
      case PatternElement::kStringLiteral:
        out += element.as<StringLiteral>().value;
        break;
      case PatternElement::kNumberLiteral:
        out += element.as<NumberLiteral>().value;
        break;
      case PatternElement::kVariable:
        append_placeholder(out, element.as<Variable>().name, ruby);
        break;
      case PatternElement::kFunctionCall:
        if (auto name = function_operand(element.as<FunctionCall>())) append_placeholder(out, *name, ruby);
        break;
      case PatternElement::kMessageReference:
        append_placeholder(out, element.as<MessageReference>().id, ruby);
        break;
      case PatternElement::kTermReference:
        append_placeholder(out, element.as<TermReference>().id, ruby);
        break;
      case PatternElement::kSelect:
        if (const Variant* chosen = pick_default_variant(element.as<Select>().variants)) {
          render_into(out, chosen->value, ruby);
        }
        break;
      case PatternElement::kMatch: {
        // The variant marked default, else the first.
        const auto& variants = element.as<Match>().variants;
        const MatchVariant* chosen = variants.empty() ? nullptr : &variants.front();
        for (const MatchVariant& variant : variants) {
          if (variant.is_default) {
            chosen = &variant;
            break;
          }
        }
        if (chosen != nullptr) render_into(out, chosen->value, ruby);
        break;
      }
      case PatternElement::kMarkup:
        break;
    }
  }
}

bool is_yaml_reserved_word(std::string_view key) {
  static constexpr std::string_view kWords[] = {"~", "no", "on", "yes", "off", "true", "null", "false"};
  if (key.size() > 5) return false;
  char lowered[5];
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view word(lowered, key.size());
  for (std::string_view reserved : kWords) {
    if (word == reserved) return true;
  }
  return false;
}

bool is_plain_yaml_key(std::string_view key) {
  if (key.empty()) return false;
  const char first = key.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_')) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return !is_yaml_reserved_word(key);
}

void append_unicode_escape(std::string& out, char32_t c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
  out += buffer;
}

// Whether flattening the locale gives the key: a message with a value, or "id.attribute" for one
// of a message's attributes (attribute names hold no dot, so only the last dot can split one).
bool is_entry_key(const LocaleSources& sources, std::string_view key) {
  if (const Message* message = sources.messages.find(key); message != nullptr && message->value) return true;
  const std::size_t dot = key.rfind('.');
  if (dot == std::string_view::npos) return false;
  const Message* message = sources.messages.find(key.substr(0, dot));
  return message != nullptr && message->attributes.contains(key.substr(dot + 1));
}

// The key path of an entry: its dotted segments, or the whole key as one segment when a proper
// prefix of it is itself a key of the locale (so that a text and a map never claim one key).
void key_path(std::string_view key, const LocaleSources& sources, std::vector<std::string_view>& path) {
  path.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = key.find('.', start);
    if (dot == std::string_view::npos) {
      path.push_back(key.substr(start));
      break;
    }
    path.push_back(key.substr(start, dot - start));
    if (is_entry_key(sources, key.substr(0, dot))) {
      path.assign(1, key);
      return;
    }
    start = dot + 1;
  }
}

std::string category_name(const VariantKey& key) {
  if (key.is_number()) {
    if (key.value == "1") return "one";
    if (key.value == "0") return "zero";
  }
  return std::string(key.value);
}

YamlNode node_of(const FlatEntry& entry, const TargetConfig& target, std::string_view locale, bool ruby,
                 DiagnosticSink diagnostics) {
  YamlNode node;
  if (const auto comment = trimmed_comment(entry, target)) node.comment = std::string(*comment);
  // Ruby i18n interpolates %{name} only for a name of word characters and leaves any other as text.
  std::optional<Pattern> renamed;
  if (ruby) {
    std::vector<Diagnostic> renamings;
    renamed = rename_placeholder_variables(entry, PlaceholderNameRule::RubyInterpolation, target, locale, renamings);
    diagnostics.append(renamings);
  }
  const Pattern& pattern = renamed ? *renamed : entry.pattern.get();
  const std::optional<TopLevelSelect> found = find_top_level_select(pattern);
  if (!found) {
    render_into(node.text, pattern, ruby);
    return node;
  }
  const auto& [select, before, after] = *found;
  const auto& variants = select->variants;
  if (classify_select(variants) == SelectClass::NonPlural) {
    push_entry_warning(diagnostics, target, locale, entry, DiagnosticCode::UnsupportedSelector,
                       {"non-plural selector on '", entry.key, "' flattened to default variant for ",
                        target_format_display_name(target.format)});
    render_into(node.text, before, ruby);
    if (const Variant* chosen = pick_default_variant(variants)) render_into(node.text, chosen->value, ruby);
    render_into(node.text, after, ruby);
    return node;
  }
  node.kind = YamlNode::Kind::Plural;
  for (const Variant& variant : variants) {
    std::string text;
    render_into(text, before, ruby);
    render_into(text, variant.value, ruby);
    render_into(text, after, ruby);
    std::string name = category_name(variant.key);
    auto found = std::find_if(node.categories.begin(), node.categories.end(),
                              [&](const auto& category) { return category.first == name; });
    if (found != node.categories.end()) {
      found->second = std::move(text);
    } else {
      node.categories.emplace_back(std::move(name), std::move(text));
    }
  }
  return node;
}

}  // namespace

std::string render_yaml_pattern(std::span<const PatternElement> elements, bool ruby) {
  std::string out;
  render_into(out, elements, ruby);
  return out;
}

namespace {

void append_key(std::string& out, std::string_view key) {
  if (is_plain_yaml_key(key)) {
    out += key;
  } else {
    append_yaml_double_quoted(out, key);
  }
}

}  // namespace

std::string yaml_key(std::string_view key) {
  std::string out;
  append_key(out, key);
  return out;
}

void append_yaml_double_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Printable ASCII other than the quote and the backslash is copied in runs.
    const std::size_t run = pos;
    pos = find_non_printable_ascii<'"', '\\'>(text, pos);
    out.append(text, run, pos - run);
    if (pos == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte == '"' || byte == '\\') {
      out += byte == '"' ? "\\\"" : "\\\\";
      ++pos;
      continue;
    }
    switch (byte) {
      case '\t': out += "\\t"; ++pos; continue;
      case '\n': out += "\\n"; ++pos; continue;
      case '\r': out += "\\r"; ++pos; continue;
      default: break;
    }
    const std::size_t start = pos;
    const auto c = decode_utf8(text, pos);
    if (c && !is_yaml_printable(*c)) {
      // YAML readers reject these raw (or, for NEL, LS and PS, read a line break).
      append_unicode_escape(out, *c);
    } else {
      out.append(text, start, pos - start);
    }
  }
  out += '"';
}

std::string yaml_double_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_yaml_double_quoted(out, text);
  return out;
}

TargetOutput emit_yaml(const CompiledProject& project, const TargetConfig& target, bool ruby) {
  TargetOutput output = begin_target_output(project, target);
  const std::string header = generated_by_header();
  static_cast<void>(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                          LocaleOutput& made) -> Result<void> {
    std::vector<std::string_view> path;
    const std::string locale = locale_id.to_string();
    DiagnosticList written = DiagnosticList::with_unindexed_ids();
    YamlTree tree(sources.messages.size());
    EntryFlattener flattener(sources, target, ".", locale, made.listed);
    for (const auto& [id, message] : sources.messages) {
      for (const FlatEntry& entry : flattener.flatten(message)) {
        const std::size_t index = tree.add(node_of(entry, target, locale, ruby, written));
        key_path(entry.key, sources, path);
        tree.insert(path, index);
      }
    }
    made.listed.append(std::move(written));
    PieceFile file(made.sink, made.locale, locale + (ruby ? ".yml" : ".yaml"), 64 + 64 * sources.messages.size());
    std::string& text = file.text();
    text.append("# ").append(header).append("\n");
    if (ruby) {
      text += '\n';
      append_key(text, locale);
      text += ":\n";
      tree.write(file, 1, target.include_comments);
    } else if (!tree.empty()) {
      text += '\n';
      tree.write(file, 0, target.include_comments);
    }
    made.files.push_back(file.finish());
    return {};
  }));
  return output;
}

}  // namespace lingrove
