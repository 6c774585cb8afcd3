#include "emitters/text/yaml.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "emitters/text/hash_comments.h"
#include "emitters/key_names.h"
#include "emitters/locale_files.h"
#include "emitters/placeholders.h"
#include "emitters/renderers.h"
#include "emitters/shared.h"
#include "emitters/text_helpers.h"
#include "model/ordered_map.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// The key as yaml_key writes it, appended to `out`.
void append_key(std::string& out, std::string_view key);

// The key tree of one locale. An entry's lines (its comment, its key and its text or plural forms,
// at the indentation of where it stands) are written to one buffer as soon as it is placed; the
// tree keeps each map's keys in first-seen order, each with the range of its lines or the map
// below it. A key placed again keeps its place and takes the new lines.
class YamlTree {
 public:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  YamlTree(std::size_t expected, std::size_t base_depth) : base_depth_(base_depth) {
    maps_.emplace_back();
    slots_.reserve(expected);
    keys_.reserve(16 * expected);
    lines_.reserve(64 * expected + 64);
    std::size_t capacity = 64;
    while (capacity < 2 * expected) capacity *= 2;
    index_.assign(capacity, 0);
  }

  // Where a text with the path goes, starting at the root map: the key it takes and the depth of
  // its lines. Maps are made on the way; when a text already stands at a segment, the rest of the
  // path stays one dotted key beside it (the path's segments are views into `key`, in order).
  std::uint32_t place(std::span<const std::string_view> path, std::string_view key, std::size_t& depth) {
    std::uint32_t map = 0;
    depth = base_depth_;
    for (std::size_t i = 0;; ++i) {
      if (i + 1 == path.size()) return text_slot(map, path[i]);
      bool added = false;
      const std::uint32_t slot = find_or_add(map, path[i], added);
      if (added) {
        slots_[slot].map = static_cast<std::uint32_t>(maps_.size());
        maps_.emplace_back();
        in_order_ = false;
      } else if (slots_[slot].map == kNone) {
        return text_slot(map, key.substr(static_cast<std::size_t>(path[i].data() - key.data())));
      }
      map = slots_[slot].map;
      ++depth;
    }
  }

  // The buffer an entry's lines are appended to; `close` gives the slot the lines from `start`.
  std::string& lines() { return lines_; }
  void close(std::uint32_t slot, std::size_t start) {
    slots_[slot].lines_offset = start;
    slots_[slot].lines_size = lines_.size() - start;
  }
  std::string_view key(std::uint32_t slot) const {
    return std::string_view(keys_).substr(slots_[slot].key_offset, slots_[slot].key_size);
  }

  bool empty() const { return maps_[0].first == kNone; }

  // What `lines()` holds so far is the file's start; its last `dropped_when_empty` bytes are left
  // out of a file without keys.
  void end_prefix(std::size_t dropped_when_empty) {
    prefix_size_ = lines_.size();
    dropped_when_empty_ = dropped_when_empty;
  }

  // The file: its start and the maps' keys in order. While every key was new and stood at the
  // root, that is the buffer as it is.
  void write(PieceFile& file) {
    if (empty()) {
      lines_.resize(prefix_size_ - dropped_when_empty_);
      file.adopt(std::move(lines_));
    } else if (in_order_) {
      file.adopt(std::move(lines_));
    } else {
      file.text().append(lines_, 0, prefix_size_);
      write_map(file, 0, base_depth_);
    }
  }

 private:
  struct Slot {
    std::size_t lines_offset = 0;
    std::size_t lines_size = 0;
    std::uint32_t key_offset = 0;
    std::uint32_t key_size = 0;
    std::uint32_t parent = 0;
    std::uint32_t hash = 0;
    std::uint32_t next = kNone;  // the map's next key
    std::uint32_t map = kNone;   // the map at the key; none for a text
  };
  struct Map {
    std::uint32_t first = kNone;
    std::uint32_t last = kNone;
  };

  std::uint32_t text_slot(std::uint32_t map, std::string_view key) {
    bool added = false;
    const std::uint32_t slot = find_or_add(map, key, added);
    slots_[slot].map = kNone;  // a text given the key of a map takes its place
    if (!added) in_order_ = false;
    return slot;
  }

  std::uint32_t find_or_add(std::uint32_t map, std::string_view key, bool& added) {
    const std::uint64_t full = IdHash{}(key) ^ (std::uint64_t{map} * 0x9E3779B97F4A7C15ULL);
    const auto hash = static_cast<std::uint32_t>(full >> 32);
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = full & mask;; i = (i + 1) & mask) {
      const std::uint32_t at = index_[i];
      if (at == 0) {
        added = true;
        const auto slot = static_cast<std::uint32_t>(slots_.size());
        index_[i] = slot + 1;
        Slot& made = slots_.emplace_back();
        made.key_offset = static_cast<std::uint32_t>(keys_.size());
        made.key_size = static_cast<std::uint32_t>(key.size());
        made.parent = map;
        made.hash = hash;
        keys_.append(key);
        Map& owner = maps_[map];
        (owner.first == kNone ? owner.first : slots_[owner.last].next) = slot;
        owner.last = slot;
        if (2 * slots_.size() > index_.size()) grow();
        return slot;
      }
      const Slot& existing = slots_[at - 1];
      if (existing.hash == hash && existing.parent == map && this->key(at - 1) == key) return at - 1;
    }
  }

  void grow() {
    std::vector<std::uint32_t> larger(2 * index_.size(), 0);
    const std::size_t mask = larger.size() - 1;
    for (std::uint32_t slot = 0; slot < slots_.size(); ++slot) {
      const std::uint64_t full = IdHash{}(key(slot)) ^ (std::uint64_t{slots_[slot].parent} * 0x9E3779B97F4A7C15ULL);
      std::size_t i = full & mask;
      while (larger[i] != 0) i = (i + 1) & mask;
      larger[i] = slot + 1;
    }
    index_ = std::move(larger);
  }

  void write_map(PieceFile& file, std::uint32_t map, std::size_t depth) const {
    std::string& out = file.text();
    for (std::uint32_t slot = maps_[map].first; slot != kNone; slot = slots_[slot].next) {
      file.flush();
      const Slot& at = slots_[slot];
      if (at.map == kNone) {
        out.append(lines_, at.lines_offset, at.lines_size);
        continue;
      }
      out.append(2 * depth, ' ');
      append_key(out, key(slot));
      out += ":\n";
      write_map(file, at.map, depth + 1);
    }
  }

  std::size_t base_depth_;
  std::size_t prefix_size_ = 0;
  std::size_t dropped_when_empty_ = 0;
  bool in_order_ = true;
  std::vector<Map> maps_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> index_;  // open addressing: slot + 1, 0 for none
  std::string keys_;
  std::string lines_;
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

// Bit 1: a byte a plain key may hold; bit 2: one it may start with.
constexpr std::array<std::uint8_t, 256> kPlainKeyBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (letter) table[c] = 3;
    if ((c >= '0' && c <= '9') || c == '-') table[c] = 1;
  }
  return table;
}();

bool is_plain_yaml_key(std::string_view key) {
  if (key.empty() || (kPlainKeyBytes[static_cast<unsigned char>(key.front())] & 2) == 0) return false;
  for (const char c : key) {
    if ((kPlainKeyBytes[static_cast<unsigned char>(c)] & 1) == 0) return false;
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

std::string_view category_name(const VariantKey& key) {
  if (key.is_number()) {
    if (key.value == "1") return "one";
    if (key.value == "0") return "zero";
  }
  return key.value;
}

// Writes entries' lines into a tree; its scratch texts are kept from one entry to the next.
class EntryLines {
 public:
  EntryLines(const TargetConfig& target, std::string_view locale, bool ruby)
      : target_(target), locale_(locale), ruby_(ruby) {}

  void add(YamlTree& tree, const FlatEntry& entry, std::span<const std::string_view> path,
           DiagnosticSink diagnostics) {
    // Ruby i18n interpolates %{name} only for a name of word characters and leaves any other as text.
    std::optional<Pattern> renamed;
    if (ruby_) {
      std::vector<Diagnostic> renamings;
      renamed = rename_placeholder_variables(entry, PlaceholderNameRule::RubyInterpolation, target_, locale_, renamings);
      diagnostics.append(renamings);
    }
    const Pattern& pattern = renamed ? *renamed : entry.pattern.get();
    const bool plural = render(pattern, entry, diagnostics);

    std::size_t depth = 0;
    const std::uint32_t slot = tree.place(path, entry.key, depth);
    if (indent_.size() != 2 * depth) indent_.assign(2 * depth, ' ');
    std::string& out = tree.lines();
    const std::size_t start = out.size();
    if (const auto comment = trimmed_comment(entry, target_)) {
      append_hash_comment(out, indent_, *comment, CommentCharacters::Printable);
    }
    out += indent_;
    append_key(out, tree.key(slot));
    if (!plural) {
      out.append(": ", 2);
      append_yaml_double_quoted(out, text_);
      out += '\n';
    } else {
      out.append(":\n", 2);
      for (std::size_t i = 0; i < used_; ++i) {
        out += indent_;
        out.append("  ", 2);
        append_key(out, categories_[i].first);
        out.append(": ", 2);
        append_yaml_double_quoted(out, categories_[i].second);
        out += '\n';
      }
    }
    tree.close(slot, start);
  }

 private:
  // The entry's text, or its plural forms by category in first-seen order (a category met again
  // takes the later text); true for plural forms.
  bool render(const Pattern& pattern, const FlatEntry& entry, DiagnosticSink diagnostics) {
    text_.clear();
    const std::optional<TopLevelSelect> found = find_top_level_select(pattern);
    if (!found) {
      render_into(text_, pattern, ruby_);
      return false;
    }
    const auto& [select, before, after] = *found;
    const auto& variants = select->variants;
    if (classify_select(variants) == SelectClass::NonPlural) {
      push_entry_warning(diagnostics, target_, locale_, entry, DiagnosticCode::UnsupportedSelector,
                         {"non-plural selector on '", entry.key, "' flattened to default variant for ",
                          target_format_display_name(target_.format)});
      render_into(text_, before, ruby_);
      if (const Variant* chosen = pick_default_variant(variants)) render_into(text_, chosen->value, ruby_);
      render_into(text_, after, ruby_);
      return false;
    }
    used_ = 0;
    for (const Variant& variant : variants) {
      const std::string_view name = category_name(variant.key);
      std::size_t i = 0;
      while (i < used_ && categories_[i].first != name) ++i;
      if (i == used_) {
        if (used_ == categories_.size()) categories_.emplace_back();
        categories_[used_++].first.assign(name);
      }
      std::string& text = categories_[i].second;
      text.clear();
      render_into(text, before, ruby_);
      render_into(text, variant.value, ruby_);
      render_into(text, after, ruby_);
    }
    return true;
  }

  const TargetConfig& target_;
  std::string_view locale_;
  bool ruby_;
  std::string text_;
  std::string indent_;
  std::vector<std::pair<std::string, std::string>> categories_;
  std::size_t used_ = 0;
};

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
    YamlTree tree(sources.messages.size(), ruby ? 1 : 0);
    std::string& start = tree.lines();
    start.append("# ").append(header).append("\n\n");
    if (ruby) {
      append_key(start, locale);
      start += ":\n";
    }
    tree.end_prefix(ruby ? 0 : 1);
    EntryLines lines(target, locale, ruby);
    EntryFlattener flattener(sources, target, ".", locale, made.listed);
    for (const auto& [id, message] : sources.messages) {
      for (const FlatEntry& entry : flattener.flatten(message)) {
        key_path(entry.key, sources, path);
        lines.add(tree, entry, path, written);
      }
    }
    made.listed.append(std::move(written));
    PieceFile file(made.sink, made.locale, locale + (ruby ? ".yml" : ".yaml"));
    tree.write(file);
    made.files.push_back(file.finish());
    return {};
  }));
  return output;
}

}  // namespace lingrove
