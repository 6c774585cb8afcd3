#include "importers/readers/apple_formats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <system_error>

#include <fmt/format.h>

#include "importers/ascii.h"
#include "importers/conversions.h"
#include "importers/file_text.h"
#include "importers/inference.h"
#include "importers/readers/json_formats.h"
#include "importers/readers/xml_formats.h"
#include "importers/readers/xml_reader.h"
#include "model/byte_scan.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// The length of the white space character at `pos`, 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return import_text::is_space(static_cast<char>(c)) ? 1 : 0;
  std::size_t end = pos;
  const auto scalar = decode_utf8(text, end);
  return scalar && is_unicode_white_space(*scalar) ? end - pos : 0;
}

// The characters of an OpenStep string written without quotes.
bool is_unquoted_char(char c) {
  return import_text::is_alnum(c) || c == '_' || c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

// Reads a strings file entry by entry. Keys, values and comments are views into the text where
// they stand there whole (no escapes, one comment), so most entries cost no copy.
class StringsParser {
 public:
  explicit StringsParser(std::string_view text) : text_(text) {}

  // Calls `entry(key, value, comment, line)` for each entry in order; the views last until the
  // next call.
  template <class Sink>
  void each(Sink&& entry) {
    while (pos_ < text_.size()) {
      if (skip_space_and_comments(true)) continue;
      const char c = text_[pos_];
      if (c != '"' && !is_unquoted_char(c)) {
        ++pos_;
        continue;
      }
      const std::uint64_t line = line_;
      const std::string_view key = token(key_buffer_);
      skip_space_and_comments(false);
      if (pos_ >= text_.size() || text_[pos_] != '=') {
        has_pending_ = false;
        continue;
      }
      ++pos_;
      skip_space_and_comments(false);
      if (pos_ >= text_.size() || (text_[pos_] != '"' && !is_unquoted_char(text_[pos_]))) {
        has_pending_ = false;
        continue;
      }
      const std::string_view value = token(value_buffer_);
      skip_space_and_comments(false);
      if (pos_ < text_.size() && text_[pos_] == ';') ++pos_;
      const std::optional<std::string_view> comment =
          has_pending_ ? std::optional<std::string_view>(pending_joined_ ? pending_buffer_ : pending_)
                       : std::nullopt;
      entry(key, value, comment, line);
      has_pending_ = false;
    }
  }

 private:
  // Skips white space and comments; with `gather`, every comment that survives cleaning joins
  // the pending one. True when anything was skipped.
  bool skip_space_and_comments(bool gather) {
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      if (const std::size_t n = white_space_at(text_, pos_)) {
        if (text_[pos_] == '\n') ++line_;
        pos_ += n;
        continue;
      }
      if (text_[pos_] != '/' || pos_ + 1 >= text_.size()) break;
      std::string_view comment;
      if (text_[pos_ + 1] == '/') {
        std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        comment = text_.substr(pos_ + 2, end - pos_ - 2);
        pos_ = end;
      } else if (text_[pos_ + 1] == '*') {
        std::size_t end = text_.find("*/", pos_ + 2);
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
        comment = text_.substr(pos_ + 2, stop - pos_ - 2);
        line_ += static_cast<std::uint64_t>(std::count(comment.begin(), comment.end(), '\n'));
        pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else {
        break;
      }
      if (gather) add_pending(comment);
    }
    return pos_ != start;
  }

  // The cleaning of clean_import_comment, kept as a view; a second comment joins the first with a
  // line break.
  void add_pending(std::string_view comment) {
    const std::string_view cleaned = trim_unicode_white_space(comment);
    if (cleaned.empty() || is_generated_header(cleaned)) return;
    if (!has_pending_) {
      pending_ = cleaned;
      pending_joined_ = false;
      has_pending_ = true;
      return;
    }
    if (!pending_joined_) {
      pending_buffer_.assign(pending_);
      pending_joined_ = true;
    }
    pending_buffer_.append("\n").append(cleaned);
  }

  std::string_view token(std::string& buffer) {
    if (text_[pos_] != '"') {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && is_unquoted_char(text_[pos_])) {
        // A comment right after an unquoted string ends it.
        if (text_[pos_] == '/' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == '/' || text_[pos_ + 1] == '*')) break;
        ++pos_;
      }
      return text_.substr(start, pos_ - start);
    }
    return quoted(buffer);
  }

  // At the opening quote: the string's text, its escapes undone ("\U00E9" and "\u00e9" included,
  // surrogate pairs joined). A string without escapes is a view of the text; one with escapes is
  // built in `out`.
  std::string_view quoted(std::string& out) {
    ++pos_;
    const std::size_t start = pos_;
    for (;;) {
      pos_ = find_stop_byte<false, '"', '\\', '\n'>(text_, pos_);
      if (pos_ >= text_.size()) return text_.substr(start);
      if (text_[pos_] != '\n') break;
      ++line_;
      ++pos_;
    }
    if (text_[pos_] == '"') {
      ++pos_;
      return text_.substr(start, pos_ - 1 - start);
    }
    out.assign(text_.substr(start, pos_ - start));
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\n') ++line_;
      if (c != '\\' || pos_ + 1 >= text_.size()) {
        out.push_back(c);
        ++pos_;
        continue;
      }
      const char next = text_[pos_ + 1];
      if (next == 'n') {
        out.push_back('\n');
      } else if (next == 'r') {
        out.push_back('\r');
      } else if (next == 't') {
        out.push_back('\t');
      } else if ((next == 'U' || next == 'u') && unicode_escape(out)) {
        continue;
      } else {
        if (next == '\n') ++line_;
        out.push_back(next);
      }
      pos_ += 2;
    }
    return out;
  }

  bool unicode_escape(std::string& out) {
    const auto unit = import_text::parse_hex_digits(text_, pos_ + 2, 4);
    if (!unit) return false;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      if (text_.substr(pos_ + 6, 2) == "\\U" || text_.substr(pos_ + 6, 2) == "\\u") {
        const auto low = import_text::parse_hex_digits(text_, pos_ + 8, 4);
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
          append_utf8(out, static_cast<char32_t>(0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00)));
          pos_ += 12;
          return true;
        }
      }
      return false;
    }
    if ((*unit >= 0xDC00 && *unit <= 0xDFFF) || *unit == 0) return false;
    append_utf8(out, static_cast<char32_t>(*unit));
    pos_ += 6;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;
  std::string key_buffer_;
  std::string value_buffer_;
  // The comments before the entry being read: one is a view of the text, more are joined in
  // the buffer.
  std::string_view pending_;
  std::string pending_buffer_;
  bool has_pending_ = false;
  bool pending_joined_ = false;
};

// ---------------------------------------------------------------------------------------------
// XML property lists

// A comment, declaration, instruction, doctype or white space between a property list's elements.
bool insignificant(const XmlEvent& event) {
  switch (event.kind) {
    case XmlEventKind::Comment:
    case XmlEventKind::Declaration:
    case XmlEventKind::ProcessingInstruction:
    case XmlEventKind::Doctype:
      return true;
    case XmlEventKind::Text:
      return import_text::trim_ascii(event.raw).empty();
    default:
      return false;
  }
}

// The comment written before each <key>, by key text, fed the events of a document in order: the
// last comment met before a key's end tag since the previous key took one.
class PlistKeyComments {
 public:
  void track(const XmlEvent& event) {
    if (event.kind == XmlEventKind::Comment) {
      comment_.clear();
      append_xml_text(comment_, event.raw);
      if (auto cleaned = clean_import_comment(comment_)) pending_ = std::move(cleaned);
    } else if (event.kind == XmlEventKind::StartTag && event.name == "key") {
      key_ = std::string();
    } else if (key_ && event.kind == XmlEventKind::Text) {
      append_xml_text(*key_, event.raw);
    } else if (key_ && event.kind == XmlEventKind::Reference) {
      append_entity_reference_text(*key_, event.name);
    } else if (event.kind == XmlEventKind::EndTag && event.name == "key" && key_) {
      if (pending_) {
        comments_.insert_or_assign(std::move(*key_), std::move(*pending_));
        pending_.reset();
      }
      key_.reset();
    }
  }
  OrderedMap<std::string> take() { return std::move(comments_); }

 private:
  OrderedMap<std::string> comments_;
  std::optional<std::string> pending_;
  std::optional<std::string> key_;
  std::string comment_;
};

class PlistParser {
 public:
  // With `comments`, the key comments are collected in the same reading.
  explicit PlistParser(std::string_view text, PlistKeyComments* comments = nullptr)
      : reader_(text), comments_(comments) {}

  // The key comments of the rest of the text, after the document: they are read to the end of the
  // text (or its first fault), as a reading of the comments alone reads them.
  void finish_comments() {
    if (comments_ == nullptr) return;
    XmlEvent event;
    while (reader_.read(event) && event.kind != XmlEventKind::EndOfInput) comments_->track(event);
  }

  Result<PlistItem, std::string> document() {
    XmlEvent event;
    if (!significant(event)) return error_;
    if (event.kind == XmlEventKind::StartTag && event.name == "plist") {
      if (!significant(event)) return error_;
    }
    if (event.kind != XmlEventKind::StartTag && event.kind != XmlEventKind::EmptyTag) {
      return std::string("a property list holds no value");
    }
    PlistItem root;
    if (!value(event, root)) return error_;
    return root;
  }

 private:
  bool fail(std::string what) {
    if (error_.empty()) error_ = std::move(what);
    return false;
  }

  // The next event that is not a comment, declaration, instruction or white space.
  bool significant(XmlEvent& out) {
    while (true) {
      if (!reader_.read(out)) return fail(reader_.error());
      if (comments_ != nullptr) comments_->track(out);
      if (insignificant(out)) continue;
      if (out.kind == XmlEventKind::Text) return fail("text outside a property list value");
      if (out.kind == XmlEventKind::EndOfInput) return fail("unexpected end of the property list");
      return true;
    }
  }

  // The text up to the element's end tag.
  bool text_of(const XmlEvent& start, std::string& out) {
    if (start.kind == XmlEventKind::EmptyTag) return true;
    // `start` may be the parser's own event, so the events inside go to another.
    XmlEvent event;
    while (true) {
      if (!reader_.read(event)) return fail(reader_.error());
      if (comments_ != nullptr) comments_->track(event);
      switch (event.kind) {
        case XmlEventKind::Text:
        case XmlEventKind::CData:
          append_xml_text(out, event.raw);
          break;
        case XmlEventKind::Reference:
          append_entity_reference_text(out, event.name);
          break;
        case XmlEventKind::Comment:
        case XmlEventKind::ProcessingInstruction:
          break;
        case XmlEventKind::EndTag:
          return true;
        default:
          return fail(fmt::format("unexpected markup inside <{}>", start.name));
      }
    }
  }

  bool value(const XmlEvent& start, PlistItem& out) {
    const std::string_view name = start.name;
    const bool empty = start.kind == XmlEventKind::EmptyTag;
    if (name == "true" || name == "false") {
      out.kind = PlistItem::Kind::Boolean;
      out.text = std::string(name);
      std::string ignored;
      return text_of(start, ignored);
    }
    if (name == "string" || name == "integer" || name == "real" || name == "date" || name == "data") {
      out.kind = name == "string"    ? PlistItem::Kind::String
                 : name == "integer" ? PlistItem::Kind::Integer
                 : name == "real"    ? PlistItem::Kind::Real
                 : name == "date"    ? PlistItem::Kind::Date
                                     : PlistItem::Kind::Data;
      return text_of(start, out.text);
    }
    if (name == "array") {
      out.kind = PlistItem::Kind::Array;
      if (empty) return true;
      while (true) {
        XmlEvent event;
        if (!significant(event)) return false;
        if (event.kind == XmlEventKind::EndTag) return true;
        out.array.emplace_back();
        if (!value(event, out.array.back())) return false;
      }
    }
    if (name == "dict") {
      out.kind = PlistItem::Kind::Dict;
      if (empty) return true;
      while (true) {
        XmlEvent event;
        if (!significant(event)) return false;
        if (event.kind == XmlEventKind::EndTag) return true;
        if (event.name != "key") return fail(fmt::format("expected <key> in a dictionary, found <{}>", event.name));
        std::string key;
        if (!text_of(event, key)) return false;
        if (!significant(event)) return false;
        if (event.kind == XmlEventKind::EndTag) return fail(fmt::format("key '{}' has no value", key));
        PlistItem item;
        if (!value(event, item)) return false;
        out.dict.insert_or_assign(std::move(key), std::move(item));
      }
    }
    return fail(fmt::format("unknown property list element <{}>", name));
  }

  XmlPullReader reader_;
  PlistKeyComments* comments_ = nullptr;
  std::string error_;
};

// The document and its key comments (plist_key_comments), in one reading.
Result<PlistItem> read_plist_document(std::string_view text, OrderedMap<std::string>& comments) {
  PlistKeyComments tracker;
  PlistParser parser(text, &tracker);
  auto document = parser.document();
  if (!document) return CoreError::plist(std::move(document).error());
  parser.finish_comments();
  comments = tracker.take();
  return std::move(*document);
}

// A flat property list read straight into its record: the root dictionary's entries go to the
// catalogue as they are read, with no tree of the document and no map of its comments. That is
// exact for the file as nearly every one is written: a root dictionary of distinct keys, each
// value a string, each comment recorded by the root key after it, read into a record that was
// empty. Whatever else the text holds (an error, another kind of value, a repeated key, a comment
// that some other <key> records, CDATA in a key, "<key/>") makes read() answer false; the caller
// then undoes what was stored and reads the document as a tree, which decides and reports exactly.
class FlatPlistReader {
 public:
  explicit FlatPlistReader(std::string_view text) : reader_(text) {}

  // Reads up to the root's first element: true when it opens a dictionary with entries to read.
  bool open_root() {
    XmlEvent event;
    if (!significant(event)) return false;
    if (event.kind == XmlEventKind::StartTag && event.name == "plist" && !significant(event)) return false;
    return event.kind == XmlEventKind::StartTag && event.name == "dict";
  }

  // The root's entries into `catalog` (empty), then the rest of the text for the comments.
  bool read(LocaleSources& catalog, const SharedPath& file) {
    XmlEvent event;
    while (true) {
      if (!significant(event)) return false;
      if (event.kind == XmlEventKind::EndTag) break;
      if (event.kind != XmlEventKind::StartTag || event.name != "key") return false;
      root_key_ = true;
      const bool key_read = text_of(key_, false);
      root_key_ = false;
      if (!key_read) return false;
      if (!significant(event) || event.name != "string") return false;
      if (event.kind == XmlEventKind::EmptyTag) {
        value_.assign_view({});
      } else if (event.kind != XmlEventKind::StartTag || !text_of(value_, true)) {
        return false;
      }
      Held& held = batch_[held_++];
      held.key.assign(key_.view);
      held.value = parse_printf_placeholders(value_.view);
      held.has_comment = entry_comment_ != nullptr;
      if (held.has_comment) {
        // A comment in the text is viewed there; one decoded into a slot is copied before the
        // slot is taken again.
        held.comment = entry_comment_->view;
        if (!entry_comment_->owned.empty() && held.comment.data() == entry_comment_->owned.data()) {
          held.owned.assign(held.comment);
          held.comment = held.owned;
        }
      }
      entry_comment_ = nullptr;
      if (held_ == batch_.size() && !store_batch(catalog, file)) return false;
    }
    if (!store_batch(catalog, file)) return false;
    // The comments after the document, read as far as the text reads.
    while (reader_.read(event) && event.kind != XmlEventKind::EndOfInput) {
      if (!track(event)) return false;
    }
    return true;
  }

 private:
  // A text that is a view of the document where it stands there whole, else built in `owned`.
  struct Piece {
    std::string_view view;
    std::string owned;
    void assign_view(std::string_view text) { view = text; }
    void append(std::string_view text, bool first) {
      if (first) {
        view = text;
        return;
      }
      if (view.data() != owned.data()) owned.assign(view);
      owned.append(text);
      view = owned;
    }
  };

  // An entry read and not yet stored: entries go in a batch at a time, the index slots of the
  // whole batch fetched first, so that the cache misses of a large record overlap.
  struct Held {
    std::string key;
    Pattern value;
    bool has_comment = false;
    std::string_view comment;
    std::string owned;
  };

  // False when a key was in the record already.
  bool store_batch(LocaleSources& catalog, const SharedPath& file) {
    for (std::size_t i = 0; i < held_; ++i) catalog.messages.prefetch(batch_[i].key);
    for (std::size_t i = 0; i < held_; ++i) {
      Held& held = batch_[i];
      const std::size_t before = catalog.messages.size();
      insert_imported_message(catalog, std::move(held.key), std::move(held.value),
                              held.has_comment ? std::optional<std::string_view>(held.comment) : std::nullopt, file,
                              std::nullopt);
      if (catalog.messages.size() == before) return false;
    }
    held_ = 0;
    return true;
  }

  bool next(XmlEvent& event) { return reader_.read(event) && track(event); }

  // The comment bookkeeping of plist_key_comments; false where it would record a comment for a
  // key other than the root key being read.
  bool track(const XmlEvent& event) {
    if (event.kind == XmlEventKind::Comment) {
      const bool decoded = event.raw.find('\r') != std::string_view::npos;
      if (decoded) {
        comment_buffer_.clear();
        append_xml_text(comment_buffer_, event.raw);
      }
      if (auto kept = clean_import_comment_text(decoded ? std::string_view(comment_buffer_) : event.raw)) {
        // Not the slot of the comment an entry holds until it is stored.
        Piece& slot = entry_comment_ == &comments_[0] ? comments_[1] : comments_[0];
        if (decoded) {
          slot.owned.assign(*kept);
          slot.view = slot.owned;
        } else {
          slot.view = *kept;
        }
        pending_ = &slot;
      }
    } else if (event.kind == XmlEventKind::StartTag && event.name == "key") {
      in_key_ = true;
    } else if (event.kind == XmlEventKind::EndTag && in_key_ && event.name == "key") {
      in_key_ = false;
      if (pending_ != nullptr) {
        if (!root_key_) return false;
        entry_comment_ = std::exchange(pending_, nullptr);
      }
    }
    return true;
  }

  // The next event that is not a comment, declaration, instruction or white space.
  bool significant(XmlEvent& event) {
    while (true) {
      if (!next(event)) return false;
      if (insignificant(event)) continue;
      return event.kind != XmlEventKind::Text && event.kind != XmlEventKind::EndOfInput;
    }
  }

  // The text up to the element's end tag; CDATA only where `cdata` allows it.
  bool text_of(Piece& out, bool cdata) {
    XmlEvent event;
    bool first = true;
    out.assign_view({});
    while (true) {
      if (!next(event)) return false;
      switch (event.kind) {
        case XmlEventKind::CData:
          if (!cdata) return false;
          [[fallthrough]];
        case XmlEventKind::Text:
          if (event.raw.find('\r') != std::string_view::npos) {
            scratch_.clear();
            append_xml_text(scratch_, event.raw);
            out.append(scratch_, false);
          } else {
            out.append(event.raw, first);
          }
          break;
        case XmlEventKind::Reference:
          scratch_.clear();
          append_entity_reference_text(scratch_, event.name);
          out.append(scratch_, false);
          break;
        case XmlEventKind::Comment:
        case XmlEventKind::ProcessingInstruction:
          break;
        case XmlEventKind::EndTag:
          return true;
        default:
          return false;
      }
      first = false;
    }
  }

  XmlPullReader reader_;
  Piece key_;
  Piece value_;
  // The pending comment and the one a root key took and has not stored yet.
  std::array<Piece, 2> comments_;
  Piece* pending_ = nullptr;
  const Piece* entry_comment_ = nullptr;
  std::array<Held, 16> batch_;
  std::size_t held_ = 0;
  bool in_key_ = false;
  bool root_key_ = false;
  std::string comment_buffer_;
  std::string scratch_;
};

// import_apple_plist's reading as FlatPlistReader does it; false, with nothing left stored, where
// the document must be read as a tree.
bool import_flat_plist(const ReaderInput& input, NamespaceCatalogs& catalogs) {
  FlatPlistReader reader(input.text);
  if (!reader.open_root()) return false;
  const std::size_t locales = catalogs.size();
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr || !catalog->messages.empty()) return false;
  // About one entry per "<key>" of the first megabyte, scaled to the file; never more than one per
  // 20 bytes, the size of "<key></key><string/>".
  const std::string_view sample = input.text.substr(0, std::size_t{1} << 20);
  std::size_t keys = 0;
  for (std::size_t at = sample.find("<key>"); at != std::string_view::npos; at = sample.find("<key>", at + 5)) ++keys;
  const double scale =
      static_cast<double>(input.text.size()) / static_cast<double>(std::max<std::size_t>(sample.size(), 1));
  catalog->messages.reserve(
      std::min(static_cast<std::size_t>(static_cast<double>(keys) * scale), input.text.size() / 20));
  if (reader.read(*catalog, input.file)) return true;
  if (catalogs.size() > locales) {
    const LocaleId created = catalog->locale;
    catalogs.erase(created);
  } else {
    catalog->messages.clear();
  }
  return false;
}

constexpr std::string_view kCategories[] = {"zero", "one", "two", "few", "many", "other"};

// The string dictionary beside a strings file: the same stem with the extension "stringsdict" in
// any letter case, and only a regular file (no link is followed).
std::optional<std::filesystem::path> stringsdict_beside(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path exact = path;
  exact.replace_extension(".stringsdict");
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(exact, error))) return exact;
  const std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
  std::vector<std::filesystem::path> found;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path& candidate = it->path();
    if (candidate.stem() != path.stem() ||
        !import_text::equals_ignoring_case(candidate.extension().string(), ".stringsdict")) {
      continue;
    }
    std::error_code status_error;
    if (std::filesystem::is_regular_file(it->symlink_status(status_error))) found.push_back(candidate);
  }
  if (found.empty()) return std::nullopt;
  std::sort(found.begin(), found.end());
  return found.front();
}

// The variants of a plural rule dictionary, counting with `argument` ("arg2"). A form's own
// unnumbered specifiers ("%d files") print the rule's argument, whatever its place in the format
// key, so the form is read as if the arguments before it had been taken already.
std::vector<Variant> plural_rule_variants(const PlistItem& rule, std::string_view argument) {
  std::size_t taken = 0;
  if (argument.size() > 3) {
    (void)std::from_chars(argument.data() + 3, argument.data() + argument.size(), taken);
    taken = taken > 0 ? std::min<std::size_t>(taken - 1, 1000) : 0;
  }
  std::string skipped;
  for (std::size_t i = 0; i < taken; ++i) skipped += "%@";
  std::vector<Variant> variants;
  for (std::string_view category : kCategories) {
    const PlistItem* form = rule.dict.find(category);
    if (form == nullptr || form->kind != PlistItem::Kind::String) continue;
    Variant variant;
    variant.key = VariantKey::identifier(std::string(category));
    if (taken == 0) {
      variant.value = parse_printf_placeholders(form->text);
    } else {
      Pattern read = parse_printf_placeholders(skipped + form->text);
      variant.value.assign(std::make_move_iterator(read.begin() + static_cast<std::ptrdiff_t>(taken)),
                           std::make_move_iterator(read.end()));
    }
    variant.is_default = category == "other";
    variants.push_back(std::move(variant));
  }
  if (!variants.empty() && !variants.back().is_default) variants.back().is_default = true;
  return variants;
}

// A rule's place in the format key is kept as a printf conversion followed by this mark, so that
// the printf reader numbers it like every other argument and its spot shows in what it reads.
constexpr char kRuleMark = '\x1F';

// The format key as a pattern: each "%#@name@" that names one of the entry's plural rules becomes
// that rule's select, on the argument it takes; the text around it and the other placeholders
// stay. Nothing when no rule is named.
std::optional<Pattern> format_key_pattern(std::string_view format_key, const PlistItem& entry) {
  std::string marked;
  std::vector<const PlistItem*> rules;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hash = format_key.find("#@", pos);
    const std::size_t close = hash == std::string_view::npos ? hash : format_key.find('@', hash + 2);
    if (close == std::string_view::npos) {
      marked.append(format_key.substr(pos));
      break;
    }
    std::size_t start = hash;
    if (start > 0 && format_key[start - 1] == '$') {
      --start;
      while (start > 0 && import_text::is_digit(format_key[start - 1])) --start;
    }
    const PlistItem* rule = entry.dict.find(format_key.substr(hash + 2, close - hash - 2));
    if (start == 0 || format_key[start - 1] != '%' || rule == nullptr || rule->kind != PlistItem::Kind::Dict) {
      marked.append(format_key.substr(pos, close + 1 - pos));
      pos = close + 1;
      continue;
    }
    marked.append(format_key.substr(pos, hash - pos)).append("@").push_back(kRuleMark);
    rules.push_back(rule);
    pos = close + 1;
  }
  if (rules.empty()) return std::nullopt;
  Pattern read = parse_printf_placeholders(marked);
  Pattern out;
  std::size_t next_rule = 0;
  bool any_select = false;
  for (std::size_t i = 0; i < read.size(); ++i) {
    PatternElement& element = read[i];
    Text* after = i + 1 < read.size() ? read[i + 1].get_if<Text>() : nullptr;
    const Variable* argument = element.get_if<Variable>();
    if (argument == nullptr || after == nullptr || after->value.empty() || after->value.front() != kRuleMark ||
        next_rule >= rules.size()) {
      out.push_back(std::move(element));
      continue;
    }
    after->value.erase(0, 1);
    std::vector<Variant> variants = plural_rule_variants(*rules[next_rule++], argument->name);
    if (variants.empty()) {
      out.push_back(std::move(element));
    } else {
      Pattern select = number_select(std::string(argument->name), std::move(variants));
      out.push_back(std::move(select.front()));
      any_select = true;
    }
    if (after->value.empty()) ++i;
  }
  if (!any_select) return std::nullopt;
  return out;
}

}  // namespace

std::vector<AppleStringsEntry> parse_apple_strings(std::string_view text) {
  std::vector<AppleStringsEntry> out;
  StringsParser(text).each([&out](std::string_view key, std::string_view value,
                                  std::optional<std::string_view> comment, std::uint64_t line) {
    out.push_back({std::string(key), std::string(value),
                   comment ? std::optional<std::string>(*comment) : std::nullopt, line});
  });
  return out;
}

Result<PlistItem, std::string> read_xml_plist(std::string_view text) { return PlistParser(text).document(); }

OrderedMap<std::string> plist_key_comments(std::string_view text) {
  XmlPullReader reader(text);
  PlistKeyComments comments;
  XmlEvent event;
  while (reader.read(event) && event.kind != XmlEventKind::EndOfInput) comments.track(event);
  return comments.take();
}

Result<void> import_apple_stringsdict(const std::filesystem::path&, const SharedPath& file, std::string_view text,
                                      LocaleSources& catalog) {
  OrderedMap<std::string> comments;
  LINGROVE_TRY_ASSIGN(const PlistItem root, read_plist_document(text, comments));
  if (root.kind != PlistItem::Kind::Dict) return {};
  for (const auto& [key, entry] : root.dict) {
    if (entry.kind != PlistItem::Kind::Dict) continue;
    const PlistItem* format_key = entry.dict.find("NSStringLocalizedFormatKey");
    std::optional<Pattern> pattern;
    if (format_key != nullptr && format_key->kind == PlistItem::Kind::String) {
      pattern = format_key_pattern(format_key->text, entry);
    }
    if (!pattern) {
      // No rule named where the format key says: the first rule alone is the message.
      const PlistItem* rule = nullptr;
      for (const auto& item : entry.dict) {
        if (item.first != "NSStringLocalizedFormatKey" && item.second.kind == PlistItem::Kind::Dict) {
          rule = &item.second;
          break;
        }
      }
      if (rule == nullptr) continue;
      std::vector<Variant> variants = plural_rule_variants(*rule, "arg1");
      if (variants.empty()) continue;
      pattern = number_select("arg1", std::move(variants));
    }
    const std::string* comment = comments.find(key);
    insert_imported_message(catalog, key, std::move(*pattern),
                            comment != nullptr ? std::optional<std::string_view>(*comment) : std::nullopt, file,
                            std::nullopt);
  }
  return {};
}

Result<void> import_apple_strings(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  if (import_text::equals_ignoring_case(input.path.extension().string(), ".stringsdict")) {
    return import_apple_stringsdict(input.path, input.file, input.text, *catalog);
  }
  // Each entry goes to the catalogue as it is read; the file's entries are never all held at once.
  if (catalog->messages.empty()) {
    // Every entry has an "=", so their count bounds the entries; a text of little else than "="
    // reserves no more than an entry per 16 bytes.
    const auto equals = static_cast<std::size_t>(std::count(input.text.begin(), input.text.end(), '='));
    catalog->messages.reserve(std::min(equals, input.text.size() / 16 + 1));
  }
  // Entries enter the catalogue a batch at a time, the index slots of the whole batch fetched
  // first: in a large file every lookup misses the cache, and misses started together overlap
  // instead of each stalling the read in turn.
  struct Pending {
    std::string key;
    Pattern value;
    std::optional<std::string_view> comment;
    // A comment joined from several is not in the text and is kept here.
    std::string joined_comment;
    bool joined = false;
    std::uint64_t line = 0;
  };
  std::array<Pending, 32> batch;
  std::size_t pending = 0;
  const auto enter_batch = [&] {
    for (std::size_t i = 0; i < pending; ++i) catalog->messages.prefetch(batch[i].key);
    for (std::size_t i = 0; i < pending; ++i) {
      Pending& entry = batch[i];
      insert_imported_message(*catalog, std::move(entry.key), std::move(entry.value),
                              entry.joined ? std::optional<std::string_view>(entry.joined_comment) : entry.comment,
                              input.file, entry.line);
    }
    pending = 0;
  };
  const std::less<const char*> before;
  const char* const text_end = input.text.data() + input.text.size();
  StringsParser(input.text).each([&](std::string_view key, std::string_view value,
                                     std::optional<std::string_view> comment, std::uint64_t line) {
    Pending& entry = batch[pending++];
    entry.key.assign(key);
    entry.value = parse_printf_placeholders(value);
    entry.joined = comment && (before(comment->data(), input.text.data()) || !before(comment->data(), text_end));
    if (entry.joined) entry.joined_comment.assign(*comment);
    entry.comment = comment;
    entry.line = line;
    if (pending == batch.size()) enter_batch();
  });
  enter_batch();
  // The plural forms of a strings file live beside it; a broken one leaves the strings imported.
  if (auto companion = stringsdict_beside(input.path)) {
    if (auto text = read_import_file_text(*companion)) {
      (void)import_apple_stringsdict(*companion, SharedPath(*companion), *text, *catalog);
    }
  }
  return {};
}

Result<void> import_apple_plist(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  if (import_flat_plist(input, catalogs)) return {};
  OrderedMap<std::string> comments;
  LINGROVE_TRY_ASSIGN(PlistItem root, read_plist_document(input.text, comments));
  if (root.kind != PlistItem::Kind::Dict) return {};
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  // The number of entries is known: the record grows once. A few entries ahead, the index slot
  // of the key is loaded while this one is stored.
  catalog->messages.reserve(catalog->messages.size() + root.dict.size());
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < root.dict.size(); ++i) {
    if (i + kAhead < root.dict.size()) catalog->messages.prefetch(root.dict.entry(i + kAhead).first);
    auto& [key, value] = root.dict.entry(i);
    if (value.kind != PlistItem::Kind::String) continue;
    const std::string* comment = comments.find(key);
    // The document is dropped after this loop and never searched again: its keys move.
    insert_imported_message(*catalog, std::move(key), parse_printf_placeholders(value.text),
                            comment != nullptr ? std::optional<std::string_view>(*comment) : std::nullopt, input.file,
                            std::nullopt);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// String Catalogs and Xcode localization catalogs

Result<void> import_apple_xcstrings(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                    std::vector<Diagnostic>& warnings) {
  LINGROVE_TRY_ASSIGN(const JsonDocument document, read_import_json(input, warnings));
  const JsonValue& root = document.root();
  // Locales are read with '_' as '-' (pt_BR), as every declared locale is.
  const std::optional<std::string> source_language = [&]() -> std::optional<std::string> {
    const auto declared = root.string_member("sourceLanguage");
    if (!declared) return std::nullopt;
    return declared_locale_text(*declared);
  }();
  const JsonValue* strings = root.member("strings");
  if (strings == nullptr || !strings->is_object()) return {};
  const std::string path_text = to_utf8_lossy(input.path.native());
  auto warn = [&](std::string text) {
    Diagnostic warning = Diagnostic::warning(DiagnosticCode::SyntaxError, std::move(text));
    warning.file = input.path;
    warnings.push_back(std::move(warning));
  };
  if (source_language && !declared_locale(*source_language)) {
    warn(fmt::format("sourceLanguage '{}' of {} names no locale; its untranslated keys are left out", *source_language,
                     path_text));
  }
  for (const auto& [key, entry] : strings->object()) {
    const std::optional<std::string_view> comment = entry.string_member("comment");
    const JsonValue* localizations = entry.member("localizations");
    if (localizations == nullptr || !localizations->is_object()) {
      if (!source_language) continue;
      if (LocaleSources* catalog = catalog_for_locale(catalogs, *source_language, input.source_format)) {
        insert_imported_message(*catalog, std::string(key), parse_printf_placeholders(key), comment, input.file,
                                std::nullopt);
      }
      continue;
    }
    for (const auto& [locale, localization] : localizations->object()) {
      std::optional<Pattern> pattern;
      const JsonValue* variations = localization.member("variations");
      if (const JsonValue* plural = variations != nullptr ? variations->member("plural") : nullptr;
          plural != nullptr && plural->is_object()) {
        std::vector<Variant> variants;
        for (const auto& [category, form] : plural->object()) {
          const JsonValue* unit = form.member("stringUnit");
          const auto value = unit != nullptr ? unit->string_member("value") : std::nullopt;
          if (!value) continue;
          Variant variant;
          variant.key = VariantKey::identifier(std::string(category));
          variant.value = parse_printf_placeholders(*value);
          variant.is_default = category == "other";
          variants.push_back(std::move(variant));
        }
        if (!variants.empty()) {
          bool has_default = false;
          for (const Variant& variant : variants) has_default = has_default || variant.is_default;
          if (!has_default) variants.back().is_default = true;
          pattern = number_select("arg1", std::move(variants));
        }
      }
      if (!pattern) {
        const JsonValue* unit = localization.member("stringUnit");
        if (const auto value = unit != nullptr ? unit->string_member("value") : std::nullopt) {
          pattern = parse_printf_placeholders(*value);
        }
      }
      // What the message model has no place for is named rather than dropped unseen.
      if (variations != nullptr && variations->member("device") != nullptr) {
        warn(fmt::format("device variations of '{}' ({}) in {} are not imported", key, locale, path_text));
      }
      if (localization.member("substitutions") != nullptr) {
        warn(fmt::format("substitutions of '{}' ({}) in {} are not imported", key, locale, path_text));
      }
      if (!pattern) continue;
      std::string spelled;
      std::string_view tag = locale;
      if (tag.find('_') != std::string_view::npos) tag = spelled = declared_locale_text(tag);
      LocaleSources* catalog = catalog_for_locale(catalogs, tag, input.source_format);
      if (catalog == nullptr) {
        warn(fmt::format("skipping invalid locale '{}' in {}", locale, path_text));
        continue;
      }
      insert_imported_message(*catalog, std::string(key), std::move(*pattern), comment, input.file, std::nullopt);
    }
  }
  return {};
}

Result<void> import_apple_xcloc(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  // The bundle is walked without following links, in name order so that imports repeat.
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(input.path, std::filesystem::directory_options::none, error),
       end;
       !error && it != end; it.increment(error)) {
    std::error_code status_error;
    if (!std::filesystem::is_regular_file(it->symlink_status(status_error))) continue;
    const std::string extension = it->path().extension().string();
    if (import_text::equals_ignoring_case(extension, ".xlf") || import_text::equals_ignoring_case(extension, ".xliff")) {
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& path : files) {
    auto text = read_import_file_text(path);
    if (!text) return CoreError::io(path, text.error().reason);
    const std::optional<std::string> locale = locale_from_path(path);
    LINGROVE_TRY(read_xliff(path, SharedPath(path), *text,
                            locale ? std::optional<std::string_view>(*locale) : std::nullopt, input.source_format,
                            catalogs));
  }
  return {};
}

}  // namespace lingrove
