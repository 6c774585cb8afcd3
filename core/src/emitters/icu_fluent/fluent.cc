#include "emitters/icu_fluent/fluent.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "emitters/icu_fluent/name_index.h"
#include "emitters/locale_files.h"
#include "emitters/shared.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

// An empty string literal placeable: it renders as nothing but keeps the text next to it from
// being read as indentation, a trailing blank, or the start of a variant or attribute.
constexpr std::string_view kGuard = "{\"\"}";
constexpr std::string_view kIndent = "    ";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_fluent_number(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  if (i == digits) return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  const std::size_t fraction = ++i;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  return i > fraction && i == text.size();
}

bool is_fluent_function_name(std::string_view name) {
  if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '_' || c == '-')) return false;
  }
  return true;
}

// Fluent callees are upper-case identifiers; names from other syntaxes (upper, test:fmt) are
// brought into that shape so the resource still parses.
std::string fluent_function_name(std::string_view name) {
  if (is_fluent_function_name(name)) return std::string(name);
  std::string out;
  out.reserve(name.size() + 3);
  for (char c : name) {
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '_' || c == '-') {
      out += c;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      out += '_';
    }
  }
  if (out.empty() || !(out[0] >= 'A' && out[0] <= 'Z')) out.insert(0, "FN_");
  return out;
}

void append_string_literal(std::string& out, std::string_view value, bool from_mf2) {
  out += '"';
  if (!from_mf2) {
    out.append(value);
  } else {
    for (char c : value) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\u000A"; break;
        case '\r': out += "\\u000D"; break;
        default: out += c;
      }
    }
  }
  out += '"';
}

// A run of a pattern's text, or one placeable, as a place in the text the pattern is collected
// into.
struct Piece {
  bool is_text = false;
  std::size_t at = 0;
  std::size_t size = 0;
};

// A pattern's pieces and the text they are places in.
struct Pieces {
  std::vector<Piece> list;
  std::string text;

  std::string_view of(const Piece& piece) const { return std::string_view(text).substr(piece.at, piece.size); }
  // Starts a placeable: what is appended to `text` up to close_placeable(start) is its text.
  std::size_t open_placeable() const { return text.size(); }
  void close_placeable(std::size_t start) { list.push_back({false, start, text.size() - start}); }
};

class FtlWriter {
 public:
  FtlWriter(const TargetConfig& target, std::string_view locale, std::string_view id, bool from_mf2,
            const ArgumentNames& names, DiagnosticSink diagnostics)
      : target_(target), locale_(locale), id_(id), from_mf2_(from_mf2), names_(names), diagnostics_(diagnostics) {}

  // Fluent reads a variable name that is not an identifier as junk, losing the whole message;
  // MessageFormat 2 names may hold dots, hyphens at the start, or any letter.
  void warn_renamings() {
    for (const ArgumentNames::Renaming& renaming : names_.renamings()) {
      warn(DiagnosticCode::LossyFunctionCall, {renamed_argument_text(renaming, id_, TargetFormat::Fluent)});
    }
  }

  // A block pattern (one that starts on the next line) comes back starting with a line feed.
  std::string pattern(const Pattern& pattern) {
    Pieces pieces;
    pieces.list.reserve(pattern.size() + 2);
    collect(pattern, pieces);
    return layout(std::move(pieces));
  }

  std::string expression(const Expression& expression) {
    std::string out;
    append_expression(out, expression);
    return out;
  }

 private:
  void warn(DiagnosticCode code, std::initializer_list<std::string_view> message) {
    DiagnosticFields f;
    f.code = code;
    f.target_id = &target_.id;
    f.target_format = TargetFormat::Fluent;
    f.locale = locale_;
    f.message_id = id_;
    diagnostics_.push(f, message);
  }

  static void push_text(Pieces& pieces, std::string_view text) {
    if (text.empty()) return;
    // A text piece is always the last thing written, so a run of text grows in place.
    if (!pieces.list.empty() && pieces.list.back().is_text) {
      pieces.list.back().size += text.size();
    } else {
      pieces.list.push_back({true, pieces.text.size(), text.size()});
    }
    pieces.text.append(text);
  }

  static void push_placeable(Pieces& pieces, std::string_view text) {
    const std::size_t start = pieces.open_placeable();
    pieces.text.append(text);
    pieces.close_placeable(start);
  }

  void collect(const Pattern& pattern, Pieces& pieces) {
    std::string& out = pieces.text;
    for (const PatternElement& element : pattern) {
      switch (element.kind()) {
        case PatternElement::kText: {
          const std::string_view text = element.as<Text>().value;
          if (!from_mf2_) {
            push_text(pieces, text);
            break;
          }
          std::size_t start = 0;
          for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c != '{' && c != '}' && c != '\r') continue;
            push_text(pieces, std::string_view(text).substr(start, i - start));
            push_placeable(pieces, c == '{' ? "{\"{\"}" : c == '}' ? "{\"}\"}" : "{\"\\u000D\"}");
            start = i + 1;
          }
          push_text(pieces, std::string_view(text).substr(start));
          break;
        }
        case PatternElement::kVariable: {
          const std::size_t start = pieces.open_placeable();
          out.append("{ $").append(names_(element.as<Variable>().name)).append(" }");
          pieces.close_placeable(start);
          break;
        }
        case PatternElement::kStringLiteral: {
          const std::size_t start = pieces.open_placeable();
          out += "{ ";
          append_string_literal(out, element.as<StringLiteral>().value, from_mf2_);
          out += " }";
          pieces.close_placeable(start);
          break;
        }
        case PatternElement::kNumberLiteral: {
          const std::size_t start = pieces.open_placeable();
          out.append("{ ").append(element.as<NumberLiteral>().value).append(" }");
          pieces.close_placeable(start);
          break;
        }
        case PatternElement::kFunctionCall: {
          const std::size_t start = pieces.open_placeable();
          out += "{ ";
          append_call(out, element.as<FunctionCall>());
          out += " }";
          pieces.close_placeable(start);
          break;
        }
        case PatternElement::kMessageReference: {
          const auto& reference = element.as<MessageReference>();
          const std::size_t start = pieces.open_placeable();
          out.append("{ ").append(reference.id);
          if (reference.attribute) out.append(".").append(*reference.attribute);
          out += " }";
          pieces.close_placeable(start);
          break;
        }
        case PatternElement::kTermReference: {
          const std::size_t start = pieces.open_placeable();
          out += "{ ";
          append_term_reference(out, element.as<TermReference>());
          out += " }";
          pieces.close_placeable(start);
          break;
        }
        case PatternElement::kSelect: {
          const std::string text = select(element.as<Select>());
          if (!text.empty()) push_placeable(pieces, text);
          break;
        }
        case PatternElement::kMatch: {
          const auto& match = element.as<Match>();
          if (from_mf2_) {
            warn(DiagnosticCode::UnsupportedMultiSelector,
                 {"multi-selector '.match' in '", id_,
                  "' cannot be represented as a flat Fluent selector; emitting fallback variant"});
          }
          const MatchVariant* chosen = match_fallback(match);
          if (chosen != nullptr) collect(chosen->value, pieces);
          break;
        }
        case PatternElement::kMarkup:
          if (from_mf2_) {
            warn(DiagnosticCode::UnsupportedMarkup,
                 {"inline MF2 markup '{#", element.as<Markup>().name, "}' in '", id_, "' is omitted in Fluent output"});
          }
          break;
      }
    }
  }

  // Named arguments of calls and term references take only literals in Fluent.
  void append_named_arguments(std::string& out, const OrderedMap<Expression>& arguments, std::string_view callee,
                              bool& first) {
    for (const auto& [name, value] : arguments) {
      const bool literal = value.kind() == Expression::kStringLiteral ||
                           (value.kind() == Expression::kNumberLiteral &&
                            is_fluent_number(value.as<NumberLiteral>().value));
      if (!literal || !is_fluent_identifier(name)) {
        warn(DiagnosticCode::LossyFunctionCall,
             {"option '", name, "' of '", callee, "()' in '", id_, "' cannot be written in Fluent; dropped"});
        continue;
      }
      if (!first) out += ", ";
      first = false;
      out.append(name).append(": ");
      append_expression(out, value);
    }
  }

  void append_call(std::string& out, const FunctionCall& call) {
    // A string() call only formats its operand as text, which is what a bare placeable does.
    if (call.name == "string" && call.args.size() == 1 && call.options.empty()) {
      append_expression(out, call.args.front());
      return;
    }
    out += fluent_function_name(call.name);
    out += '(';
    bool first = true;
    for (const Expression& arg : call.args) {
      if (!first) out += ", ";
      first = false;
      append_expression(out, arg);
    }
    append_named_arguments(out, call.options, call.name, first);
    out += ')';
  }

  void append_term_reference(std::string& out, const TermReference& reference) {
    out.append("-").append(reference.id);
    if (reference.attribute) out.append(".").append(*reference.attribute);
    if (!reference.arguments.empty()) {
      out += '(';
      bool first = true;
      append_named_arguments(out, reference.arguments, "-" + reference.id, first);
      out += ')';
    }
  }

  void append_expression(std::string& out, const Expression& expression) {
    switch (expression.kind()) {
      case Expression::kVariable:
        out.append("$").append(names_(expression.as<Variable>().name));
        break;
      case Expression::kStringLiteral:
        append_string_literal(out, expression.as<StringLiteral>().value, from_mf2_);
        break;
      case Expression::kNumberLiteral:
        out += expression.as<NumberLiteral>().value;
        break;
      case Expression::kFunctionCall:
        append_call(out, expression.as<FunctionCall>());
        break;
      case Expression::kMessageReference: {
        const auto& reference = expression.as<MessageReference>();
        out += reference.id;
        if (reference.attribute) out.append(".").append(*reference.attribute);
        break;
      }
      case Expression::kTermReference:
        append_term_reference(out, expression.as<TermReference>());
        break;
    }
  }

  std::string select(const Select& select) {
    const auto& variants = select.variants;
    if (variants.empty()) return {};
    const std::size_t default_index = default_variant_index(variants);
    std::string out = "{ ";
    append_expression(out, select.selector);
    out += " ->\n";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      const std::string_view key = variants[i].key.value;
      std::string written_key(key);
      if (!is_fluent_identifier(key) && !is_fluent_number(key)) {
        if (i != default_index) {
          warn(DiagnosticCode::UnsupportedSelector,
               {"variant key '", key, "' in '", id_, "' cannot be written as a Fluent variant key; variant dropped"});
          continue;
        }
        written_key = fluent_safe_id(key);
      }
      out += "   ";
      out += i == default_index ? '*' : ' ';
      out.append("[").append(written_key).append("]");
      std::string body = pattern(variants[i].value);
      if (body.front() != '\n') out += ' ';
      out.append(body).append("\n");
    }
    out += '}';
    return out;
  }

  // Lays the pieces out as Fluent lines. Continuation lines are indented; what Fluent would read
  // differently (leading or trailing blanks, an empty value, a line opening with "[", "*", "." or
  // "}", a line of blanks) gets a guard. When a continuation line starts with blanks of its own,
  // the pattern starts on the next line so that Fluent's dedent keeps those blanks.
  static std::string layout(Pieces&& collected) {
    const std::vector<Piece>& pieces = collected.list;
    const auto text_of = [&collected](const Piece& piece) { return collected.of(piece); };
    bool simple = !pieces.empty();
    for (const Piece& piece : pieces) {
      if (piece.is_text && text_of(piece).find('\n') != std::string_view::npos) simple = false;
    }
    if (simple && pieces.front().is_text && text_of(pieces.front()).front() == ' ') simple = false;
    if (simple && pieces.back().is_text && text_of(pieces.back()).back() == ' ') simple = false;
    // The pieces lie one after another in the text: a simple pattern is that text.
    if (simple) return std::move(collected.text);

    // Split into lines at the line feeds of the text pieces.
    std::vector<std::vector<Piece>> lines(1);
    for (const Piece& piece : pieces) {
      if (!piece.is_text) {
        lines.back().push_back(piece);
        continue;
      }
      const std::string_view text = text_of(piece);
      std::size_t start = 0;
      for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
        if (nl > start) lines.back().push_back({true, piece.at + start, nl - start});
        lines.emplace_back();
        start = nl + 1;
      }
      if (start < text.size()) lines.back().push_back({true, piece.at + start, text.size() - start});
    }

    auto blank_only = [&text_of](const std::vector<Piece>& line) {
      if (line.empty()) return false;
      for (const Piece& piece : line) {
        if (!piece.is_text || text_of(piece).find_first_not_of(' ') != std::string_view::npos) return false;
      }
      return true;
    };
    auto starts_with_blank = [&text_of](const std::vector<Piece>& line) {
      return !line.empty() && line.front().is_text && text_of(line.front()).front() == ' ';
    };

    bool block = false;
    for (std::size_t k = 1; k < lines.size(); ++k) {
      if (starts_with_blank(lines[k]) && !blank_only(lines[k])) block = true;
    }

    std::string out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const std::vector<Piece>& line = lines[k];
      const bool last = k + 1 == lines.size();
      if (k > 0 || block) out += '\n';
      if (line.empty()) {
        // A blank line inside the pattern stays; one at either end would be dropped by Fluent.
        if (k == 0 || last) {
          if (k > 0 || block) out += kIndent;
          out += kGuard;
        }
        continue;
      }
      if (k > 0 || block) out += kIndent;
      const bool continuation = k > 0 || block;
      bool guarded_start = false;
      for (std::size_t p = 0; p < line.size(); ++p) {
        const Piece& piece = line[p];
        if (p == 0 && piece.is_text) {
          std::string_view text = text_of(piece);
          const std::size_t blanks = text.find_first_not_of(' ');
          const std::size_t lead = blanks == std::string_view::npos ? text.size() : blanks;
          if (lead > 0 && (k == 0 || !block || blank_only(line))) {
            out += kGuard;
            guarded_start = true;
          }
          out.append(text.substr(0, lead));
          if (!guarded_start && continuation && lead < text.size()) {
            const char first = text[lead];
            if (first == '[' || first == '*' || first == '.' || first == '}') out += kGuard;
          }
          out.append(text.substr(lead));
        } else {
          out += text_of(piece);
        }
      }
      // Fluent trims blanks at the end of a value.
      if (last && line.back().is_text && text_of(line.back()).back() == ' ') out += kGuard;
    }
    return out;
  }

  const TargetConfig& target_;
  std::string_view locale_;
  std::string_view id_;
  bool from_mf2_;
  const ArgumentNames& names_;
  DiagnosticSink diagnostics_;
};

void append_comment(std::string& out, std::string_view marker, const OptionalText& comment,
                    const TargetConfig& target) {
  if (!target.include_comments || !comment) return;
  for (std::string_view line : comment_lines(*comment)) {
    out.append(marker).append(line).append("\n");
  }
}

// "id = value", or "id =" and the value's lines for a block pattern.
void append_definition(std::string& out, std::string_view prefix, std::string_view body) {
  out += prefix;
  out += body.empty() || body.front() == '\n' ? " =" : " = ";
  out += body;
  out += '\n';
}

const Pattern& pattern_of(const Pattern& pattern) { return pattern; }
const Pattern& pattern_of(const Pattern* pattern) { return *pattern; }

// `attributes` holds (name, pattern) pairs, the pattern by value or by pointer.
template <class Attributes>
void append_entry(std::string& out, std::string_view head, const Pattern* value, const Attributes& attributes,
                  FtlWriter& writer) {
  if (value != nullptr) {
    append_definition(out, head, writer.pattern(*value));
  } else if (attributes.empty()) {
    // Fluent has no entry without value and attributes; an empty value keeps the id defined.
    append_definition(out, head, kGuard);
  } else {
    out.append(head).append(" =\n");
  }
  for (const auto& [name, pattern] : attributes) {
    append_definition(out, concat({kIndent, ".", name}), writer.pattern(pattern_of(pattern)));
  }
  out += '\n';
}

bool is_dotted_attribute(const Message& message, std::string_view& parent, std::string_view& attribute) {
  const std::string_view id = message.id;
  const std::size_t dot = id.find('.');
  if (dot == std::string_view::npos || id.find('.', dot + 1) != std::string_view::npos) return false;
  parent = id.substr(0, dot);
  attribute = id.substr(dot + 1);
  return message.value.has_value() && is_fluent_identifier(parent) && is_fluent_identifier(attribute);
}

// Attributes gathered for one Fluent message, in order.
using GatheredAttributes = std::vector<std::pair<std::string_view, const Pattern*>>;

// Where the messages of a locale from MessageFormat 2 stand in Fluent's shape: "id.attr" messages
// become attributes of "id", other ids become Fluent identifiers. An id made safe never takes the
// place of another message: on a clash it gets a unique id and a warning. A message keeps its place
// and its id unless it has a new id or belongs to a group of attributes, which is written where its
// first member stands; only such messages are held apart, as numbers and views into the locale.
class FluentShape {
 public:
  FluentShape(const LocaleSources& sources, const TargetConfig& target, std::string_view locale,
              DiagnosticSink diagnostics);

  // Calls write(id, comment, value, attributes) for the Fluent message that stands at message
  // `position`, if one does; `gathered` holds a group's attributes for the call.
  template <class Write>
  void entry_at(std::size_t position, GatheredAttributes& gathered, const Write& write) const {
    const std::uint32_t role = roles_.empty() ? kPlain : roles_[position];
    if (role == kNothing) return;
    const auto& [id, message] = sources_.messages.entry(position);
    const Pattern* const value = message.value ? &*message.value : nullptr;
    if (role == kPlain) return write(std::string_view(id), message.comment, value, message.attributes);
    if ((role & kRenamed) != 0) return write(std::string_view(renamed_[role & ~kRenamed]), message.comment, value,
                                             message.attributes);
    write_group(groups_[role], gathered, write);
  }

 private:
  static constexpr std::uint32_t kPlain = UINT32_MAX;
  static constexpr std::uint32_t kNothing = UINT32_MAX - 1;
  static constexpr std::uint32_t kRenamed = 0x80000000u;
  // Attributes beyond this many are found through a map instead of one by one.
  static constexpr std::size_t kSearched = 16;

  // The dotted messages of one parent id, and the message of that id if there is one.
  struct Group {
    std::string_view parent;
    std::uint32_t holder = NameIndex::kAbsent;
    std::uint32_t begin = 0;  // into dotted_
    std::uint32_t count = 0;
  };

  // A name given again takes the later pattern where the first stood.
  static void set_attribute(GatheredAttributes& gathered,
                            std::optional<InsertionOrderedMap<std::string_view, std::size_t, StringHash>>& places,
                            std::string_view name, const Pattern& pattern) {
    if (places) {
      const auto [place, added] = places->try_emplace(name, gathered.size());
      if (!added) {
        gathered[place].second = &pattern;
        return;
      }
    } else {
      for (auto& [held, at] : gathered) {
        if (held == name) {
          at = &pattern;
          return;
        }
      }
      if (gathered.size() == kSearched) {
        places.emplace();
        for (std::size_t i = 0; i < gathered.size(); ++i) places->try_emplace(gathered[i].first, i);
        places->try_emplace(name, gathered.size());
      }
    }
    gathered.emplace_back(name, &pattern);
  }

  // The group's members in message order: its attributes gathered, the first comment given while
  // it has none, and its message's own value, comment and attributes where that message stands.
  template <class Write>
  void write_group(const Group& group, GatheredAttributes& gathered, const Write& write) const {
    static const OptionalText kNoComment;
    gathered.clear();
    std::optional<InsertionOrderedMap<std::string_view, std::size_t, StringHash>> places;
    const OptionalText* comment = &kNoComment;
    const Pattern* value = nullptr;
    const auto take_holder = [&] {
      const auto& [id, message] = sources_.messages.entry(group.holder);
      value = message.value ? &*message.value : nullptr;
      comment = &message.comment;
      for (const auto& [name, pattern] : message.attributes) set_attribute(gathered, places, name, pattern);
    };
    bool holder_taken = group.holder == NameIndex::kAbsent;
    for (std::uint32_t d = group.begin; d < group.begin + group.count; ++d) {
      const std::uint32_t at = dotted_[d];
      if (!holder_taken && group.holder < at) {
        take_holder();
        holder_taken = true;
      }
      const auto& [id, message] = sources_.messages.entry(at);
      set_attribute(gathered, places, std::string_view(id).substr(group.parent.size() + 1), *message.value);
      if (!*comment && message.comment) comment = &message.comment;
    }
    if (!holder_taken) take_holder();
    write(group.parent, *comment, value, gathered);
  }

  const LocaleSources& sources_;
  // Per message, when some message does not keep its place and id: kPlain, kNothing (it is written
  // with its group), a group written here, or kRenamed and its new id's index.
  std::vector<std::uint32_t> roles_;
  std::vector<Group> groups_;
  // The positions of the groups' dotted messages, group after group, each in message order.
  std::vector<std::uint32_t> dotted_;
  std::vector<std::string> renamed_;
};

FluentShape::FluentShape(const LocaleSources& sources, const TargetConfig& target, std::string_view locale,
                         DiagnosticSink diagnostics)
    : sources_(sources) {
  const auto& messages = sources.messages;
  // (group, position) of each dotted message, in message order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> members;
  NameIndex index;
  bool renames = false;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& [id, message] = messages.entry(i);
    std::string_view parent, attribute;
    if (is_dotted_attribute(message, parent, attribute)) {
      const std::uint32_t h = NameIndex::hash(parent);
      std::uint32_t g = index.find(parent, h, [this](std::uint32_t n) { return groups_[n].parent; });
      if (g == NameIndex::kAbsent) {
        g = static_cast<std::uint32_t>(groups_.size());
        groups_.push_back({parent});
        index.insert(g, h);
      }
      ++groups_[g].count;
      members.emplace_back(g, static_cast<std::uint32_t>(i));
    } else if (!is_fluent_identifier(id)) {
      renames = true;
    }
  }
  if (members.empty() && !renames) return;

  roles_.assign(messages.size(), kPlain);
  std::uint32_t next = 0;
  for (Group& group : groups_) {
    group.begin = next;
    next += group.count;
    group.count = 0;
  }
  dotted_.resize(members.size());
  for (const auto& [g, at] : members) {
    Group& group = groups_[g];
    dotted_[group.begin + group.count++] = at;
    roles_[at] = kNothing;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(members);
  for (std::uint32_t g = 0; g < groups_.size(); ++g) {
    Group& group = groups_[g];
    std::uint32_t first = dotted_[group.begin];
    if (const auto holder = messages.index_of(group.parent)) {
      group.holder = static_cast<std::uint32_t>(*holder);
      roles_[group.holder] = kNothing;
      first = std::min(first, group.holder);
    }
    roles_[first] = g;
  }
  if (!renames) return;

  // Every id a message keeps or a group of attributes gives.
  NameSet taken;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& [id, message] = messages.entry(i);
    std::string_view parent, attribute;
    if (is_dotted_attribute(message, parent, attribute)) {
      taken.emplace(parent);
    } else if (is_fluent_identifier(id)) {
      taken.emplace(id);
    }
  }
  NameCounters tried;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& [id, message] = messages.entry(i);
    if (roles_[i] != kPlain || is_fluent_identifier(id)) continue;
    std::string safe = fluent_safe_id(id);
    if (taken.contains(safe)) {
      UniqueName unique = unique_name(safe, taken, tried);
      DiagnosticFields f;
      f.code = DiagnosticCode::FlattenedAttribute;
      f.target_id = &target.id;
      f.target_format = TargetFormat::Fluent;
      f.locale = locale;
      f.message_id = id;
      f.set_file(message.file);
      f.line = message.line;
      f.column = message.column;
      diagnostics.push(f, {"message id '", id, "' is not a Fluent identifier and its Fluent form '", safe,
                           "' is already taken; written as '", unique.name, "'"});
      safe = std::move(unique.name);
    } else {
      taken.insert(safe);
    }
    roles_[i] = kRenamed | static_cast<std::uint32_t>(renamed_.size());
    renamed_.push_back(std::move(safe));
  }
}

}  // namespace

bool is_fluent_identifier(std::string_view text) {
  if (text.empty() || !is_ascii_letter(text[0])) return false;
  for (char c : text) {
    if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_')) return false;
  }
  return true;
}

std::string fluent_safe_id(std::string_view id) {
  if (id.empty()) return "msg";
  std::string out;
  out.reserve(id.size() + 1);
  std::size_t i = 0;
  const auto first = static_cast<unsigned char>(id[0]);
  if (is_ascii_letter(id[0])) {
    out += id[0];
  } else if (is_ascii_digit(id[0])) {
    out.append("m").append(1, id[0]);
  } else {
    out += "m_";
  }
  i = 1;
  // Skip the rest of a multi-byte first character: it was replaced as one.
  if (first >= 0x80) {
    while (i < id.size() && (static_cast<unsigned char>(id[i]) & 0xC0) == 0x80) ++i;
  }
  for (; i < id.size(); ++i) {
    const char c = id[i];
    if (is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_') {
      out += c;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      out += '-';
    }
  }
  return out;
}

std::string write_ftl_expression(const Expression& expression, bool from_mf2) {
  std::vector<Diagnostic> ignored;
  TargetConfig target;
  ArgumentNames names(ArgumentNameRule::Fluent);
  names.settle(Pattern{to_pattern_element(expression)}, false);
  return FtlWriter(target, {}, {}, from_mf2, names, ignored).expression(expression);
}

std::string write_ftl_pattern(const Pattern& pattern, const TargetConfig& target, std::string_view locale,
                              std::string_view id, bool from_mf2, DiagnosticSink diagnostics) {
  ArgumentNames names(ArgumentNameRule::Fluent);
  names.settle(pattern, false);
  FtlWriter writer(target, locale, id, from_mf2, names, diagnostics);
  writer.warn_renamings();
  return writer.pattern(pattern);
}

namespace {

// A resource of this many messages or more has them written in slices of this size on the pool.
constexpr std::size_t kSliceMessages = 512;

// Writes entries one after another into a text, with the warnings they raise. One message's value
// and attributes share its variables, so their names are settled together.
class EntryWriter {
 public:
  EntryWriter(const TargetConfig& target, std::string_view locale, bool from_mf2, std::string& out,
              DiagnosticSink diagnostics)
      : target_(target), locale_(locale), from_mf2_(from_mf2), out_(out), diagnostics_(diagnostics) {}

  // `attributes` holds (name, pattern) pairs, the pattern by value or by pointer.
  template <class Attributes>
  void write(std::string_view head, std::string_view id, const OptionalText& comment,
             const Pattern* value, const Attributes& attributes) {
    append_comment(out_, "# ", comment, target_);
    patterns_.clear();
    if (value != nullptr) patterns_.push_back(value);
    for (const auto& [name, pattern] : attributes) patterns_.push_back(&pattern_of(pattern));
    names_.settle(patterns_, false);
    FtlWriter writer(target_, locale_, id, from_mf2_, names_, diagnostics_);
    writer.warn_renamings();
    append_entry(out_, head, value, attributes, writer);
  }

  // Room for the attributes of the next message written, gathered by the caller.
  GatheredAttributes& gathered() { return gathered_; }

 private:
  const TargetConfig& target_;
  std::string_view locale_;
  bool from_mf2_;
  std::string& out_;
  DiagnosticSink diagnostics_;
  ArgumentNames names_{ArgumentNameRule::Fluent};
  std::vector<const Pattern*> patterns_;
  GatheredAttributes gathered_;
};

// Writes messages [0, count) with write(i, writer), in slices side by side once there are many,
// each into a text and warnings of its own, handed to `file` in order.
template <class WriteMessage>
void write_messages(std::size_t count, std::size_t slice_messages, const TargetConfig& target, std::string_view locale,
                    bool from_mf2, PieceFile& file, DiagnosticSink diagnostics, const WriteMessage& write) {
  if (slice_messages == 0 || count < slice_messages) {
    EntryWriter writer(target, locale, from_mf2, file.text(), diagnostics);
    for (std::size_t i = 0; i < count; ++i) {
      write(i, writer);
      file.flush();
    }
    return;
  }
  std::vector<DiagnosticList> slice_diagnostics((count + slice_messages - 1) / slice_messages);
  make_in_order(
      slice_diagnostics.size(),
      [&](std::size_t s, std::string& text) {
        const std::size_t begin = s * slice_messages;
        const std::size_t end = std::min(count, begin + slice_messages);
        // Entries of the benchmark mixes take 80-90 bytes: a slice's text is made without growing.
        text.reserve(96 * (end - begin));
        EntryWriter writer(target, locale, from_mf2, text, slice_diagnostics[s]);
        for (std::size_t i = begin; i < end; ++i) write(i, writer);
      },
      // A slice's warnings follow those before it as soon as it is written, rather than every
      // slice keeping its tables to the end of the locale.
      [&](std::size_t s, std::string& text) {
        file.add(text);
        diagnostics.append(std::move(slice_diagnostics[s]));
      });
}

void write_ftl_resource_to(PieceFile& file, const LocaleSources& sources, const TargetConfig& target, bool from_mf2,
                           DiagnosticSink diagnostics, std::size_t slice_messages) {
  const std::string locale = sources.locale.to_string();
  std::string& out = file.text();
  out.append("### ").append(generated_by_header()).append("\n\n");
  if (target.include_comments) {
    for (const std::string& comment : sources.resource_comments) {
      for (std::string_view line : comment_lines(comment)) out.append("### ").append(line).append("\n");
      out += '\n';
    }
  }
  {
    EntryWriter terms(target, locale, from_mf2, out, diagnostics);
    for (const auto& [id, term] : sources.terms) {
      terms.write("-" + id, id, term.comment, &term.value, term.attributes);
      file.flush();
    }
  }
  if (from_mf2) {
    const FluentShape shape(sources, target, locale, diagnostics);
    write_messages(sources.messages.size(), slice_messages, target, locale, from_mf2, file, diagnostics,
                   [&](std::size_t i, EntryWriter& writer) {
                     shape.entry_at(i, writer.gathered(),
                                    [&](std::string_view id, const OptionalText& comment, const Pattern* value,
                                        const auto& attributes) { writer.write(id, id, comment, value, attributes); });
                   });
  } else {
    write_messages(sources.messages.size(), slice_messages, target, locale, from_mf2, file, diagnostics,
                   [&](std::size_t i, EntryWriter& writer) {
                     const auto& [id, message] = sources.messages.entry(i);
                     writer.write(id, id, message.comment, message.value ? &*message.value : nullptr,
                                  message.attributes);
                   });
  }
}

std::size_t expected_ftl_bytes(const LocaleSources& sources) {
  return 64 * (sources.messages.size() + sources.terms.size()) + 128;
}

}  // namespace

std::string write_ftl_resource(const LocaleSources& sources, const TargetConfig& target, bool from_mf2,
                               DiagnosticSink diagnostics) {
  return write_ftl_resource_in_slices(sources, target, from_mf2, diagnostics, kSliceMessages);
}

std::string write_ftl_resource_in_slices(const LocaleSources& sources, const TargetConfig& target, bool from_mf2,
                                         DiagnosticSink diagnostics, std::size_t slice_messages) {
  PieceFile file(nullptr, 0, {}, expected_ftl_bytes(sources));
  write_ftl_resource_to(file, sources, target, from_mf2, diagnostics, slice_messages);
  return std::move(file.finish().contents);
}

TargetOutput emit_fluent(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output;
  output.target_id = target.id;
  output.format = TargetFormat::Fluent;
  const bool from_mf2 = project.source_format != SourceFormat::Fluent;
  // Each locale's resource is written on its own; its warnings go to the build's compact list as
  // soon as the locales before it are done, while the others are still being written.
  const auto write = [&](const LocaleId& locale_id, const LocaleSources& sources, LocaleOutput& locale) {
    PieceFile file(locale.sink, locale.locale, locale_id.to_string() + ".ftl", expected_ftl_bytes(sources));
    write_ftl_resource_to(file, sources, target, from_mf2, locale.listed, kSliceMessages);
    locale.files.push_back(file.finish());
    return Result<void>();
  };
  static_cast<void>(emit_each_locale(project, output, write));  // writing a resource never fails
  return output;
}

}  // namespace lingrove
