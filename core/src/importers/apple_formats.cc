/*
 * Imports strings files, string dictionaries, property lists, string catalogs and localization
 * bundles into per-locale message catalogs. Two hand-written parsers turn text into entries or a
 * PlistItem tree, while JSON and XLIFF go to shared readers. The import functions then pick the
 * catalog for a locale, parse printf placeholders and insert one message per key, with plural
 * forms becoming a select on an argument. A strings import also pulls in the string dictionary
 * beside it. Parsers hold a forward-only position, so each instance serves one pass over its text.
 */
#include "importers/apple_formats.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "importers/ascii.h"
#include "importers/conversions.h"
#include "importers/file_text.h"
#include "importers/inference.h"
#include "importers/json_formats.h"
#include "importers/xml_formats.h"
#include "importers/xml_reader.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// The result points into `text`, so the optional passed in has to outlive it; a temporary would
// leave it dangling.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The length of the white space character at `pos`, 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  // ASCII bytes are answered here, and only longer sequences are decoded. U+00A0, stored as C2 A0,
  // gives 2, and bytes that do not decode give 0.
  if (c < 0x80) return import_text::is_space(static_cast<char>(c)) ? 1 : 0;
  std::size_t end = pos;
  const auto scalar = decode_utf8(text, end);
  return scalar && is_unicode_white_space(*scalar) ? end - pos : 0;
}

// The characters of an OpenStep string written without quotes.
bool is_unquoted_char(char c) {
  // The slash is allowed here although it also begins comments, so callers skip comments first and
  // token() checks for one at each slash.
  return import_text::is_alnum(c) || c == '_' || c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

// Reads exactly four hex digits from `at`, shifting four bits per digit: "00E9" gives 0xE9. A
// short text or any other character gives nullopt, so success also proves that `at + 4` lies
// within the text.
std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (import_text::is_digit(c)) {
      value |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// A lenient parser for key and value pairs: malformed input is skipped and no error is reported.
// Every pass of the main loop moves `pos_` forward, which is what makes it end on any input.
class StringsParser {
 public:
  explicit StringsParser(std::string_view text) : text_(text) {}

  std::vector<AppleStringsEntry> entries() {
    std::vector<AppleStringsEntry> out;
    // Comments gathered since the last entry, waiting for the next one. A comment that follows a
    // semicolon therefore belongs to the entry after it.
    std::optional<std::string> pending;
    while (pos_ < text_.size()) {
      // After a skip the loop condition must be tested again, because the skip may have reached
      // the end and the next line reads `text_[pos_]`.
      if (skip_space_and_comments(&pending)) continue;
      const char c = text_[pos_];
      if (c != '"' && !is_unquoted_char(c)) {
        // A stray character, such as a brace or a second semicolon, is stepped over one byte at a
        // time and leaves the pending comment in place.
        ++pos_;
        continue;
      }
      AppleStringsEntry entry;
      // Taken before token() runs, since a quoted key may span lines and move `line_` on.
      entry.line = line_;
      entry.key = token();
      // Passing null drops comments between the key and the equals sign instead of attaching them
      // to this or the next entry.
      skip_space_and_comments(nullptr);
      if (pos_ >= text_.size() || text_[pos_] != '=') {
        // A key without "=" is discarded along with its comment, which would otherwise end up on
        // an unrelated entry. Parsing resumes at the character that was found instead.
        pending.reset();
        continue;
      }
      ++pos_;
      skip_space_and_comments(nullptr);
      if (pos_ >= text_.size() || (text_[pos_] != '"' && !is_unquoted_char(text_[pos_]))) {
        pending.reset();
        continue;
      }
      entry.value = token();
      skip_space_and_comments(nullptr);
      // The semicolon is optional: `"a" = "b" "c" = "d"` still gives two entries.
      if (pos_ < text_.size() && text_[pos_] == ';') ++pos_;
      entry.comment = std::move(pending);
      // A moved-from optional still counts as holding a value, so it is reset; otherwise the next
      // entry would get an empty comment or have its own joined to one.
      pending.reset();
      out.push_back(std::move(entry));
    }
    return out;
  }

 private:
  // Skips white space and comments; with `pending`, every comment that survives cleaning is
  // joined to it. True when anything was skipped.
  bool skip_space_and_comments(std::optional<std::string>* pending) {
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      if (const std::size_t n = white_space_at(text_, pos_)) {
        if (text_[pos_] == '\n') ++line_;
        pos_ += n;
        continue;
      }
      std::string_view comment;
      if (text_.substr(pos_, 2) == "//") {
        std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        comment = text_.substr(pos_ + 2, end - pos_ - 2);
        // Stops on the newline rather than after it, so the white space branch counts that line
        // once.
        pos_ = end;
      } else if (text_.substr(pos_, 2) == "/*") {
        std::size_t end = text_.find("*/", pos_ + 2);
        // An unterminated block comment runs to the end of the text, and `pos_` follows it there.
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
        comment = text_.substr(pos_ + 2, stop - pos_ - 2);
        line_ += static_cast<std::uint64_t>(std::count(comment.begin(), comment.end(), '\n'));
        pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else {
        break;
      }
      if (pending == nullptr) continue;
      if (auto cleaned = clean_import_comment(comment)) {
        *pending = *pending ? **pending + "\n" + *cleaned : std::move(*cleaned);
      }
    }
    return pos_ != start;
  }

  // Reads one quoted or unquoted string. The caller must already have seen a quote or an unquoted
  // character at `pos_`, with comments skipped, or the unquoted branch could return an empty
  // string without moving.
  std::string token() {
    if (text_[pos_] != '"') {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && is_unquoted_char(text_[pos_])) {
        // A comment right after an unquoted string ends it.
        if (text_[pos_] == '/' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == '/' || text_[pos_ + 1] == '*')) break;
        ++pos_;
      }
      return std::string(text_.substr(start, pos_ - start));
    }
    return quoted();
  }

  // At the opening quote: the string's text, its escapes undone ("\U00E9" and "\u00e9" included,
  // surrogate pairs joined).
  std::string quoted() {
    std::string out;
    ++pos_;
    // Reaching the end without a closing quote is accepted, and the text read so far is returned.
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\n') ++line_;
      // Ordinary characters are copied as they are, and so is a backslash that is the last byte,
      // since there is nothing after it to escape.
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
        // unicode_escape() has already moved `pos_` past the whole escape, so the two-byte step at
        // the bottom must not run as well.
        continue;
      } else {
        if (next == '\n') ++line_;
        // Any other escaped character stands for itself, which covers quotes and backslashes. A
        // rejected Unicode escape lands here too: "\UD800" alone becomes the text "UD800".
        out.push_back(next);
      }
      pos_ += 2;
    }
    return out;
  }

  // Expects `pos_` at the backslash. On success it appends the character and advances past the
  // escape; on failure it changes neither `out` nor `pos_`, so quoted() can fall back to the plain
  // character.
  bool unicode_escape(std::string& out) {
    const auto unit = hex4(text_, pos_ + 2);
    if (!unit) return false;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      // The first hex4() succeeded, so `pos_ + 6` is at most the text size and substr cannot throw
      // here.
      if (text_.substr(pos_ + 6, 2) == "\\U" || text_.substr(pos_ + 6, 2) == "\\u") {
        const auto low = hex4(text_, pos_ + 8);
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
          // Each half carries ten bits. For "\UD83D\UDE00" the high half gives 0x3D << 10 = 0xF400
          // and the low half 0x200, so the sum with 0x10000 is 0x1F600.
          append_utf8(out, static_cast<char32_t>(0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00)));
          pos_ += 12;
          return true;
        }
      }
      return false;
    }
    // A low surrogate with no high one before it is no character, and a zero unit would put a NUL
    // into the text; both are refused.
    if ((*unit >= 0xDC00 && *unit <= 0xDFFF) || *unit == 0) return false;
    append_utf8(out, static_cast<char32_t>(*unit));
    pos_ += 6;
    return true;
  }

  // A view, not a copy: the source text must outlive the parser.
  std::string_view text_;
  // Byte offset of the next unread character.
  std::size_t pos_ = 0;
  // Counted from 1. Every path that consumes a newline has to raise it, or later entries report
  // the wrong line.
  std::uint64_t line_ = 1;
};

// ---------------------------------------------------------------------------------------------
// XML property lists

class PlistParser {
 public:
  explicit PlistParser(std::string_view text) : reader_(text) {}

  // Accepts a value with or without the <plist> wrapper. Reading stops once the root value is
  // complete, so whatever follows it is not examined.
  Result<PlistItem, std::string> document() {
    XmlEvent event;
    if (!significant(event)) return error_;
    if (event.kind == XmlEventKind::StartTag && event.name == "plist") {
      if (!significant(event)) return error_;
    }
    // An end tag here means that <plist> was opened and closed with nothing inside.
    if (event.kind != XmlEventKind::StartTag && event.kind != XmlEventKind::EmptyTag) {
      return std::string("a property list holds no value");
    }
    PlistItem root;
    if (!value(event, root)) return error_;
    return root;
  }

 private:
  // Always returns false so that callers can return it directly. The first message is kept, since
  // the innermost failure is recorded before outer calls unwind.
  bool fail(std::string what) {
    if (error_.empty()) error_ = std::move(what);
    return false;
  }

  // The next event that is not a comment, declaration, instruction or white space.
  bool significant(XmlEvent& out) {
    while (true) {
      if (!reader_.read(out)) return fail(reader_.error());
      switch (out.kind) {
        case XmlEventKind::Comment:
        case XmlEventKind::Declaration:
        case XmlEventKind::ProcessingInstruction:
        case XmlEventKind::Doctype:
          continue;
        case XmlEventKind::Text:
          // Indentation between elements arrives as text events and is dropped, while any other
          // text here is an error.
          if (import_text::trim_ascii(out.raw).empty()) continue;
          return fail("text outside a property list value");
        case XmlEventKind::EndOfInput:
          return fail("unexpected end of the property list");
        default:
          return true;
      }
    }
  }

  // The text up to the element's end tag.
  bool text_of(const XmlEvent& start, std::string& out) {
    // An empty tag has no end tag to wait for, so reading on would swallow the events that follow;
    // `out` stays as it was.
    if (start.kind == XmlEventKind::EmptyTag) return true;
    // `start` may be the parser's own event, so the events inside go to another.
    XmlEvent event;
    while (true) {
      if (!reader_.read(event)) return fail(reader_.error());
      switch (event.kind) {
        case XmlEventKind::Text:
        case XmlEventKind::CData:
          // Appended, not assigned, because one value may arrive in several events: "a&amp;b"
          // comes as text, a reference and text again.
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

  // Turns the element opened by `start` into `out`, consuming events through its end tag and
  // calling itself for nested containers. On false, `error_` holds the reason and `out` may be
  // partly filled.
  bool value(const XmlEvent& start, PlistItem& out) {
    const std::string_view name = start.name;
    const bool empty = start.kind == XmlEventKind::EmptyTag;
    if (name == "true" || name == "false") {
      out.kind = PlistItem::Kind::Boolean;
      out.text = std::string(name);
      std::string ignored;
      // The end tag still has to be consumed in the long form <true></true>; any text inside is
      // thrown away.
      return text_of(start, ignored);
    }
    if (name == "string" || name == "integer" || name == "real" || name == "date" || name == "data") {
      out.kind = name == "string"    ? PlistItem::Kind::String
                 : name == "integer" ? PlistItem::Kind::Integer
                 : name == "real"    ? PlistItem::Kind::Real
                 : name == "date"    ? PlistItem::Kind::Date
                                     : PlistItem::Kind::Data;
      // Numbers, dates and data keep their source text under their kind; nothing is converted or
      // checked here.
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
        // The element is filled in place. Nested calls grow only their own arrays, so the
        // reference to back() stays valid throughout.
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
        // An end tag in the value's place would otherwise reach value() and be judged by its name.
        // `<dict><key>a</key></dict>` fails here with the key in the message.
        if (event.kind == XmlEventKind::EndTag) return fail(fmt::format("key '{}' has no value", key));
        PlistItem item;
        if (!value(event, item)) return false;
        // For a repeated key the later value replaces the earlier one.
        out.dict.insert_or_assign(std::move(key), std::move(item));
      }
    }
    return fail(fmt::format("unknown property list element <{}>", name));
  }

  XmlPullReader reader_;
  // Empty until the first failure, which fail() relies on to tell whether a message is already
  // recorded.
  std::string error_;
};

// Wraps the parser's plain message in a CoreError, the error type that the import functions
// return.
Result<PlistItem> read_plist_document(std::string_view text) {
  auto document = read_xml_plist(text);
  if (!document) return CoreError::plist(std::move(document).error());
  return std::move(*document);
}

// The order matters: "other" is last, so the final variant collected from this list is the default
// whenever that form is present.
constexpr std::string_view kCategories[] = {"zero", "one", "two", "few", "many", "other"};

// The string dictionary beside a strings file: the same stem with the extension "stringsdict" in
// any letter case, and only a regular file (no link is followed).
std::optional<std::filesystem::path> stringsdict_beside(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path exact = path;
  exact.replace_extension(".stringsdict");
  // The exact lower-case name wins without a directory scan, even if other spellings exist.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(exact, error))) return exact;
  // A bare file name has an empty parent, which cannot be listed, so the current directory is
  // used.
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
  // Directory order is unspecified; sorting makes the choice among several spellings the same on
  // each run.
  std::sort(found.begin(), found.end());
  return found.front();
}

// The argument a plural rule counts with. "%#@name@" in the format key takes the next argument,
// as any other specifier does, and "%2$#@name@" names its own; the forms' "%lld" format that
// same argument, so the select has to name it as the printf reader names arguments ("arg1"), not
// by the rule's own variable name, or the message would select on a value nothing passes.
std::string plural_argument(std::string_view format_key, std::string_view name) {
  // For "%d of %#@files@" and the name "files", "%d" takes argument 1 and the marker is met on
  // argument 2, giving "arg2". With "%2$#@files@" the written position gives "arg2" directly.
  const std::string marker = fmt::format("#@{}@", name);
  std::uint32_t next = 1;
  for (std::size_t i = 0; i < format_key.size(); ++i) {
    if (format_key[i] != '%') continue;
    if (i + 1 < format_key.size() && format_key[i + 1] == '%') {
      // "%%" prints a percent sign and takes no argument, so both characters are passed over.
      ++i;
      continue;
    }
    std::size_t at = i + 1;
    std::uint32_t position = 0;
    // The bound stops reading digits once the value reaches 1000, so `position` never exceeds 9999
    // and cannot overflow.
    while (at < format_key.size() && format_key[at] >= '0' && format_key[at] <= '9' && position < 1000) {
      position = position * 10 + static_cast<std::uint32_t>(format_key[at] - '0');
      ++at;
    }
    // Digits count as a position only before "$". In "%5d" they are a width, so the specifier
    // takes the next argument in turn.
    const bool numbered = position > 0 && at < format_key.size() && format_key[at] == '$';
    if (numbered) ++at;
    const std::uint32_t argument = numbered ? position : next;
    if (!numbered) ++next;
    if (format_key.substr(at, marker.size()) == marker) return fmt::format("arg{}", argument);
  }
  return "arg1";
}

}  // namespace

std::vector<AppleStringsEntry> parse_apple_strings(std::string_view text) { return StringsParser(text).entries(); }

Result<PlistItem, std::string> read_xml_plist(std::string_view text) { return PlistParser(text).document(); }

// A second pass over the text, needed because PlistParser skips comments. Each comment goes to the
// next key that closes, at whatever depth; a later comment before that key replaces the earlier
// one. A read error ends the pass with the pairs found so far.
std::map<std::string, std::string, std::less<>> plist_key_comments(std::string_view text) {
  std::map<std::string, std::string, std::less<>> out;
  XmlPullReader reader(text);
  std::optional<std::string> pending;
  std::optional<std::string> key;
  std::string comment;
  XmlEvent event;
  while (true) {
    if (!reader.read(event) || event.kind == XmlEventKind::EndOfInput) return out;
    if (event.kind == XmlEventKind::Comment) {
      comment.clear();
      append_xml_text(comment, event.raw);
      if (auto cleaned = clean_import_comment(comment)) pending = std::move(cleaned);
    } else if (event.kind == XmlEventKind::StartTag && event.name == "key") {
      key = std::string();
    } else if (key && event.kind == XmlEventKind::Text) {
      append_xml_text(*key, event.raw);
    } else if (key && event.kind == XmlEventKind::Reference) {
      append_entity_reference_text(*key, event.name);
    } else if (event.kind == XmlEventKind::EndTag && event.name == "key" && key) {
      if (pending) {
        out.insert_or_assign(std::move(*key), std::move(*pending));
        pending.reset();
      }
      // Clearing the key makes text outside <key> elements, such as string values, fall through
      // unused.
      key.reset();
    }
  }
}

Result<void> import_apple_stringsdict(const std::filesystem::path&, const SharedPath& file, std::string_view text,
                                      LocaleSources& catalog) {
  LINGROVE_TRY_ASSIGN(const PlistItem root, read_plist_document(text));
  // A root that is not a dictionary holds no keyed messages; that counts as an empty import, not
  // an error.
  if (root.kind != PlistItem::Kind::Dict) return {};
  const auto comments = plist_key_comments(text);
  for (const auto& [key, entry] : root.dict) {
    if (entry.kind != PlistItem::Kind::Dict) continue;
    // Only the first dictionary besides the format key is used as the plural rule; an entry
    // without one is skipped.
    const std::pair<std::string, PlistItem>* variable = nullptr;
    for (const auto& item : entry.dict) {
      if (item.first != "NSStringLocalizedFormatKey" && item.second.kind == PlistItem::Kind::Dict) {
        variable = &item;
        break;
      }
    }
    if (variable == nullptr) continue;
    const PlistItem* format_key = entry.dict.find("NSStringLocalizedFormatKey");
    const std::string argument =
        plural_argument(format_key != nullptr && format_key->kind == PlistItem::Kind::String ? format_key->text : "%#@@",
                        variable->first);
    std::vector<Variant> variants;
    for (std::string_view category : kCategories) {
      const PlistItem* form = variable->second.dict.find(category);
      if (form == nullptr || form->kind != PlistItem::Kind::String) continue;
      Variant variant;
      variant.key = VariantKey::identifier(std::string(category));
      variant.value = parse_printf_placeholders(form->text);
      variant.is_default = category == "other";
      variants.push_back(std::move(variant));
    }
    if (variants.empty()) continue;
    // The select needs a fallback. With only "one" and "few" present, "few" becomes the default.
    if (!variants.back().is_default) variants.back().is_default = true;
    const auto comment = comments.find(key);
    insert_imported_message(catalog, key, number_select(argument, std::move(variants)),
                            comment != comments.end() ? std::optional<std::string_view>(comment->second) : std::nullopt, file,
                            std::nullopt);
  }
  return {};
}

Result<void> import_apple_strings(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  // Without a catalog for the locale nothing is imported, and the call still succeeds.
  if (catalog == nullptr) return {};
  if (import_text::equals_ignoring_case(input.path.extension().string(), ".stringsdict")) {
    return import_apple_stringsdict(input.path, input.file, input.text, *catalog);
  }
  for (AppleStringsEntry& entry : parse_apple_strings(input.text)) {
    insert_imported_message(*catalog, std::move(entry.key), parse_printf_placeholders(entry.value),
                            view(entry.comment), input.file, entry.line);
  }
  // The plural forms of a strings file live beside it; a broken one leaves the strings imported.
  if (auto companion = stringsdict_beside(input.path)) {
    if (auto text = read_import_file_text(*companion)) {
      (void)import_apple_stringsdict(*companion, SharedPath(*companion), *text, *catalog);
    }
  }
  return {};
}

Result<void> import_apple_plist(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  // Parsed before the locale is looked up, so a broken document is reported even when no catalog
  // can be found.
  LINGROVE_TRY_ASSIGN(PlistItem root, read_plist_document(input.text));
  if (root.kind != PlistItem::Kind::Dict) return {};
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  const auto comments = plist_key_comments(input.text);
  // The number of entries is known: the record grows once. A few entries ahead, the index slot
  // of the key is loaded while this one is stored.
  catalog->messages.reserve(catalog->messages.size() + root.dict.size());
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < root.dict.size(); ++i) {
    // Only keys still ahead are touched, never those already moved out by earlier rounds.
    if (i + kAhead < root.dict.size()) catalog->messages.prefetch(root.dict.entry(i + kAhead).first);
    auto& [key, value] = root.dict.entry(i);
    if (value.kind != PlistItem::Kind::String) continue;
    // The lookup has to come before the insertion, which moves the key away.
    const auto comment = comments.find(key);
    // The document is dropped after this loop and never searched again: its keys move.
    insert_imported_message(*catalog, std::move(key), parse_printf_placeholders(value.text),
                            comment != comments.end() ? std::optional<std::string_view>(comment->second) : std::nullopt, input.file,
                            std::nullopt);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// String Catalogs and Xcode localization catalogs

Result<void> import_apple_xcstrings(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                    std::vector<Diagnostic>& warnings) {
  LINGROVE_TRY_ASSIGN(const JsonValue root, read_import_json(input, warnings));
  const std::string* source_language = root.string_member("sourceLanguage");
  const JsonValue* strings = root.member("strings");
  if (strings == nullptr || !strings->is_object()) return {};
  const std::string path_text = to_utf8_lossy(input.path.native());
  auto warn = [&](std::string text) {
    Diagnostic warning = Diagnostic::warning(DiagnosticCode::SyntaxError, std::move(text));
    warning.file = input.path;
    warnings.push_back(std::move(warning));
  };
  for (const auto& [key, entry] : strings->object) {
    const std::string* comment_text = entry.string_member("comment");
    const std::optional<std::string_view> comment =
        comment_text != nullptr ? std::optional<std::string_view>(*comment_text) : std::nullopt;
    const JsonValue* localizations = entry.member("localizations");
    if (localizations == nullptr || !localizations->is_object()) {
      if (source_language == nullptr) continue;
      // With no localizations the key itself is the source text, so it is imported as the message
      // of the source language.
      if (LocaleSources* catalog = catalog_for_locale(catalogs, *source_language, input.source_format)) {
        insert_imported_message(*catalog, key, parse_printf_placeholders(key), comment, input.file, std::nullopt);
      }
      continue;
    }
    for (const auto& [locale, localization] : localizations->object) {
      std::optional<Pattern> pattern;
      const JsonValue* variations = localization.member("variations");
      if (const JsonValue* plural = variations != nullptr ? variations->member("plural") : nullptr;
          plural != nullptr && plural->is_object()) {
        std::vector<Variant> variants;
        // Category names are taken as written, and forms without a string value are left out. If
        // none remains, the plain string unit below is tried instead.
        for (const auto& [category, form] : plural->object) {
          const JsonValue* unit = form.member("stringUnit");
          const std::string* value = unit != nullptr ? unit->string_member("value") : nullptr;
          if (value == nullptr) continue;
          Variant variant;
          variant.key = VariantKey::identifier(category);
          variant.value = parse_printf_placeholders(*value);
          variant.is_default = category == "other";
          variants.push_back(std::move(variant));
        }
        if (!variants.empty()) {
          bool has_default = false;
          for (const Variant& variant : variants) has_default = has_default || variant.is_default;
          // Without an "other" form the last one collected serves as the default.
          if (!has_default) variants.back().is_default = true;
          // There is no format key to consult here, so the count is taken to be the first
          // argument.
          pattern = number_select("arg1", std::move(variants));
        }
      }
      if (!pattern) {
        const JsonValue* unit = localization.member("stringUnit");
        if (const std::string* value = unit != nullptr ? unit->string_member("value") : nullptr) {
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
      // Tested after the warnings, so a localization with nothing but device variations is still
      // reported before it is skipped.
      if (!pattern) continue;
      LocaleSources* catalog = catalog_for_locale(catalogs, locale, input.source_format);
      if (catalog == nullptr) {
        warn(fmt::format("skipping invalid locale '{}' in {}", locale, path_text));
        continue;
      }
      insert_imported_message(*catalog, key, std::move(*pattern), comment, input.file, std::nullopt);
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
    // Kept apart from `error`, which controls the loop: a single entry whose status cannot be read
    // is skipped and the walk goes on.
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
    // Unlike the companion of a strings file, an unreadable file here fails the import. Files
    // earlier in the order have already been added to `catalogs` by then.
    if (!text) return CoreError::io(path, text.error().reason);
    // The locale is worked out from each file's own path, and read_xliff gets nullopt when the
    // path names none.
    const std::optional<std::string> locale = locale_from_path(path);
    LINGROVE_TRY(read_xliff(path, SharedPath(path), *text,
                            locale ? std::optional<std::string_view>(*locale) : std::nullopt, input.source_format,
                            catalogs));
  }
  return {};
}

}  // namespace lingrove
