// The subset of YAML that translation files use, read line by line without a YAML library: block
// mappings nested by space indentation, "key: value" lines, whole-line comments, document markers
// and quoted scalars. What does not fit is skipped; reading never fails.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "importers/catalogue.h"
#include "model/utf8.h"

namespace lingrove {

struct ReaderInput;

struct YamlEntry {
  // The keys of the enclosing mappings and the entry's own, joined with '.'.
  std::string key;
  std::string value;
  // The comment lines directly above, cleaned and joined with line feeds.
  std::optional<std::string> comment;
  friend bool operator==(const YamlEntry&, const YamlEntry&) = default;
};

// Entries below this many enclosing mappings are passed over: full keys grow with the depth times
// the entries, so a deep file would cost far more memory than its size.
inline constexpr std::size_t kMaxYamlNesting = 256;

// The keys of the open mappings of an indentation-nested text, joined with '.' in one buffer, so
// that opening a mapping and forming an entry's full key allocate nothing once the buffer has grown.
class YamlKeyPath {
 public:
  // Closes the mappings opened at `indent` or deeper.
  void close_to(std::size_t indent) {
    while (!open_.empty() && open_.back().indent >= indent) {
      size_ = open_.back().path_size;
      open_.pop_back();
    }
  }
  void open(std::size_t indent, std::string_view key) {
    path_.resize(size_);
    open_.push_back(Open{indent, size_});
    path_ += key;
    path_ += '.';
    size_ = path_.size();
  }
  std::size_t depth() const { return open_.size(); }
  // The full key of the innermost open mapping (empty when none is open); valid until the next
  // call that opens or closes one.
  std::string_view innermost() const {
    return size_ == 0 ? std::string_view() : std::string_view(path_).substr(0, size_ - 1);
  }
  // The full key of an entry of the innermost open mapping; valid until the next call.
  std::string_view full_key(std::string_view key) {
    path_.resize(size_);
    path_ += key;
    return path_;
  }

 private:
  struct Open {
    std::size_t indent;
    std::size_t path_size;  // the joined keys before this mapping's own
  };
  std::vector<Open> open_;
  std::string path_;
  std::size_t size_ = 0;
};

// The comment lines read since the last entry: one line stays a view into the text, more are
// joined with line feeds in a buffer of its own.
class PendingComment {
 public:
  void add(std::string_view line) {
    if (!has_) {
      line_ = line;
      has_ = true;
      joined_ = false;
      return;
    }
    if (!joined_) text_.assign(line_);
    joined_ = true;
    text_ += '\n';
    text_ += line;
  }
  void clear() { has_ = false; }
  // The comment, then none; valid until the next `add`.
  std::optional<std::string_view> take() {
    if (!has_) return std::nullopt;
    has_ = false;
    return joined_ ? std::string_view(text_) : line_;
  }

 private:
  std::string_view line_;
  std::string text_;
  bool has_ = false;
  bool joined_ = false;
};

// Sequences, which no message can hold: block sequences ("- item" lines under a key) and flow
// sequences ("[a, b]" values) are passed over and counted, with the keys of the first few.
class YamlSequences {
 public:
  static constexpr std::size_t kNamed = 3;

  // A key line that opened a mapping, now the innermost of `path`: a block sequence right below
  // it is the key's value.
  void opened() { opener_pending_ = true; }
  // Whether a line (trimmed, indented by `indent`) belongs to a block sequence and is passed over:
  // its items, and whatever is indented deeper than them. `path` is as the line before left it.
  bool skips(std::string_view line, std::size_t indent, const YamlKeyPath& path) {
    if (in_sequence_) {
      if (indent > indent_ || (indent == indent_ && is_item(line))) return true;
      in_sequence_ = false;
    }
    if (!is_item(line)) {
      opener_pending_ = false;
      return false;
    }
    add(opener_pending_ ? path.innermost() : std::string_view());
    opener_pending_ = false;
    in_sequence_ = true;
    indent_ = indent;
    return true;
  }
  // A flow sequence as a key's value.
  void add(std::string_view full_key) {
    if (count_ < kNamed) names_.emplace_back(full_key);
    ++count_;
  }
  std::size_t count() const { return count_; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  static bool is_item(std::string_view line) {
    return !line.empty() && line[0] == '-' && (line.size() == 1 || line[1] == ' ' || line[1] == '\t');
  }

  bool opener_pending_ = false;
  bool in_sequence_ = false;
  std::size_t indent_ = 0;
  std::size_t count_ = 0;
  std::vector<std::string> names_;
};

// One entry as the reader sees it. The views point into the text or into the reader's own
// buffers, which the next call reuses.
struct YamlEntryView {
  std::string_view key;
  std::string_view value;
  std::optional<std::string_view> comment;
};

// The entries of a text one at a time, without a copy of the text or of what was read before.
class YamlEntryReader {
 public:
  // With `leading_tabs_as_spaces` (NEON), each tab leading a line indents it as two spaces.
  explicit YamlEntryReader(std::string_view text, bool leading_tabs_as_spaces = false)
      : text_(text), leading_tabs_as_spaces_(leading_tabs_as_spaces) {}
  // False at the end of the text.
  bool next(YamlEntryView& entry);
  // The entries passed over below the nesting bound so far.
  std::size_t too_deep() const { return too_deep_; }
  // The sequences passed over so far.
  const YamlSequences& sequences() const { return sequences_; }
  // How far the text is read.
  std::size_t position() const { return std::min(start_, text_.size()); }

 private:
  std::string_view text_;
  bool leading_tabs_as_spaces_;
  std::size_t start_ = 0;
  bool done_ = false;
  YamlKeyPath path_;
  PendingComment pending_;
  std::string key_scratch_;
  std::string value_scratch_;
  std::size_t too_deep_ = 0;
  YamlSequences sequences_;
};

// `too_deep`, when given, counts the entries passed over below the nesting bound.
std::vector<YamlEntry> read_yaml_entries(std::string_view text, std::size_t* too_deep = nullptr);

// The keys under a parent that make it a plural, each a form.
inline constexpr std::string_view kYamlPluralCategories[] = {"zero", "one", "two", "few", "many", "other"};

// What a file read by stream_yaml_file leaves to warn of.
struct StreamedYamlRead {
  std::size_t too_deep = 0;
  YamlSequences sequences;
};

// Reads a YAML, NEON (`leading_tabs_as_spaces`) or Rails (`ruby`: each entry under a first level
// that names a locale goes to that locale) file into the catalogues as the grouped read of
// yaml_readers.cc stores it, each entry stored as soon as it is read. None, with the catalogues as
// they were, for a file that only the grouped read stores rightly.
std::optional<StreamedYamlRead> stream_yaml_file(const ReaderInput& input, bool ruby, bool leading_tabs_as_spaces,
                                                 NamespaceCatalogs& catalogs);

// A scalar's value: quotes removed, "''" in single quotes and the escapes of double quotes resolved.
std::string unquote_yaml_scalar(std::string_view text);
// The same value as a view: into `text` when nothing needs decoding, else into `scratch`
// (defined below, inline: most scalars are plain).
inline std::string_view unquote_yaml_scalar(std::string_view text, std::string& scratch);
// unquote_yaml_scalar of a text trimmed already.
std::string_view unquote_trimmed_yaml_scalar(std::string_view text, std::string& scratch);

// The cleaned comment as a view into `text`: what clean_import_comment keeps.
std::optional<std::string_view> cleaned_comment(std::string_view text);

// Texts kept for the whole of a read, in chunks that never move, so that views into them stay
// valid; an empty text is kept as an empty view without data.
class TextArena {
 public:
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > room_) {
      const std::size_t size = std::max(kChunk, text.size());
      chunks_.emplace_back(new char[size]);
      next_ = chunks_.back().get();
      room_ = size;
    }
    char* out = next_;
    std::memcpy(out, text.data(), text.size());
    next_ += text.size();
    room_ -= text.size();
    return {out, text.size()};
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  std::size_t room_ = 0;
};

// Whether `part` lies inside `whole` (a view into a buffer or into the text itself).
inline bool lies_within(std::string_view part, std::string_view whole) {
  const std::less<const char*> before;
  return !before(part.data(), whole.data()) && !before(whole.data() + whole.size(), part.data() + part.size());
}

// A line that starts ("---") or ends ("...") a document.
inline bool is_document_marker(std::string_view line) {
  return line.size() == 3 && (line == "---" || line == "...");
}

// The number of spaces that lead `line`, eight bytes at a time: every line of a nested file is
// indented, most by more than a few spaces.
[[gnu::always_inline]] inline std::size_t leading_spaces(std::string_view line) {
  // A line that starts with no space (a top-level key, one indented by tabs) costs one look.
  if (line.empty() || line.front() != ' ') return 0;
  std::size_t at = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + 8 <= line.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, line.data() + at, 8);
      if (const std::uint64_t other = word ^ 0x2020202020202020ULL; other != 0) {
        return at + static_cast<std::size_t>(std::countr_zero(other)) / 8;
      }
    }
  }
  while (at < line.size() && line[at] == ' ') ++at;
  return at;
}

// The text without leading and trailing Unicode white space. ASCII white space is taken off
// directly; only an end that is not ASCII, which is rare, needs decoding.
// Inlined into the line readers, which call it several times a line.
[[gnu::always_inline]] inline std::string_view trim_text(std::string_view text) {
  // ASCII white space as one bit each: a byte is told by one test.
  constexpr std::uint64_t kSpaces =
      (1ULL << ' ') | (1ULL << '\t') | (1ULL << '\n') | (1ULL << '\v') | (1ULL << '\f') | (1ULL << '\r');
  auto space = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' && ((kSpaces >> byte) & 1) != 0;
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  if (text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80)) {
    return text;
  }
  return trim_unicode_white_space(text);
}

inline std::string_view unquote_yaml_scalar(std::string_view text, std::string& scratch) {
  text = trim_text(text);
  // Only a text that opens with a quote can be quoted.
  if (text.size() < 2 || (text.front() != '\'' && text.front() != '"')) return text;
  return unquote_trimmed_yaml_scalar(text, scratch);
}

}  // namespace lingrove
