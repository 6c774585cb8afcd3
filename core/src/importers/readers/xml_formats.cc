#include "importers/readers/xml_formats.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <type_traits>
#include <initializer_list>

#include <fmt/format.h>

#include "compiler/source_parser.h"
#include "emitters/xliff_qt/qt_ts.h"
#include "importers/ascii.h"
#include "importers/conversions.h"
#include "importers/detection.h"
#include "importers/file_text.h"
#include "importers/inference.h"
#include "importers/readers/json_formats.h"
#include "importers/readers/xml_reader.h"
#include "importers/ordered_runs.h"
#include "runtime/runtime.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

void store(LocaleSources& catalog, const SharedPath& file, std::string key, Pattern pattern,
           std::optional<std::string_view> comment) {
  insert_imported_message(catalog, std::move(key), std::move(pattern), comment, file, std::nullopt);
}

// Hands `event` to `handle`. With `split_empty`, an empty-element tag arrives as a start tag
// followed by its end tag, so that "<a/>" reads like "<a></a>".
template <class Handler>
void hand_event(XmlEvent& event, bool split_empty, Handler& handle) {
  if (split_empty && event.kind == XmlEventKind::EmptyTag) {
    event.kind = XmlEventKind::StartTag;
    handle(event);
    XmlEvent end;
    end.kind = XmlEventKind::EndTag;
    end.name = event.name;
    end.offset = event.offset;
    handle(end);
    return;
  }
  handle(event);
}

// Runs `handle` on every event `reader` reads.
template <class Handler>
Result<void> read_events(XmlPullReader& reader, bool split_empty, Handler&& handle) {
  XmlEvent event;
  while (true) {
    if (!reader.read(event)) return CoreError::xml(reader.error());
    if (event.kind == XmlEventKind::EndOfInput) return {};
    hand_event(event, split_empty, handle);
  }
}

// Runs `handle` on every event of `text`.
template <class Handler>
Result<void> read_events(std::string_view text, bool split_empty, Handler&& handle) {
  XmlPullReader reader(text);
  return read_events(reader, split_empty, handle);
}

// The record of one locale text, asked of the catalogue again only when the text changes or a
// locale was added since (which may move the records). Readers whose locale comes from the file
// would otherwise canonicalise it once per entry.
class LocaleRecord {
 public:
  // `expected` is how many entries the file is likely to give the record: an empty record is
  // made room for them at once, rather than moving its entries each time it grows.
  LocaleSources* get(NamespaceCatalogs& catalogs, std::string_view locale, SourceFormat source_format,
                     std::size_t expected = 0) {
    if (!asked_ || locale != locale_ || catalogs.size() != catalog_count_) {
      record_ = catalog_for_locale(catalogs, locale, source_format);
      locale_.assign(locale);
      catalog_count_ = catalogs.size();
      asked_ = true;
      if (record_ != nullptr && record_->messages.empty()) record_->messages.reserve(expected);
    }
    return record_;
  }

  // Starts loading the part of the record's index where `key` will be looked up, while the
  // entry is still being read: in a large catalogue that lookup is a cache miss. Only a record
  // already asked for, and still where it was, is touched; a later change of locale text makes
  // this a wasted hint, nothing worse. `hash` is the key's index hash (OrderedMap::hash_of), which
  // its insertion may use too.
  void prefetch_hashed(const NamespaceCatalogs& catalogs, std::uint32_t hash) const {
    if (asked_ && record_ != nullptr && catalogs.size() == catalog_count_) record_->messages.prefetch_hashed(hash);
  }

 private:
  bool asked_ = false;
  std::string locale_;
  std::size_t catalog_count_ = 0;
  LocaleSources* record_ = nullptr;
};

// About how many times the markers occur in the text, counted in its first megabyte and scaled to
// its size; never more than one per 64 bytes.
std::size_t estimated_count(std::string_view text, std::initializer_list<std::string_view> markers) {
  constexpr std::size_t kSample = std::size_t{1} << 20;
  const std::string_view sample = text.substr(0, kSample);
  std::size_t count = 0;
  for (std::string_view marker : markers) {
    for (std::size_t at = sample.find(marker); at != std::string_view::npos; at = sample.find(marker, at + 1)) ++count;
  }
  if (sample.size() < text.size()) count = static_cast<std::size_t>(static_cast<double>(count) * text.size() / sample.size());
  return std::min(count, text.size() / 64);
}

// A part of a large XML file read on a core of its own: the text from `from` up to just past an
// entry's end tag (or the end of the file), and what the check that the parts join up as one
// reading needs.
struct XmlPart {
  std::size_t from = 0;
  std::size_t to = 0;
  // Read to its end without an error, ending between entries (the last part: at the file's end).
  bool read = false;
  std::vector<std::string_view> closed_outer;
  std::vector<std::string_view> open;
  std::size_t deepest = 0;
  // The line and column just past the part for a reading that starts it at line 1, column 1.
  XmlPosition end{};
};

// Parts of about a run's size, each but the last ending just past an occurrence of `end_tag`;
// fewer than two when the text has no place to cut.
std::vector<XmlPart> xml_parts(std::string_view text, std::string_view end_tag) {
  const std::size_t run_bytes = std::max<std::size_t>(import_run_sizes().run_bytes, 1);
  std::vector<XmlPart> parts(1);
  for (std::size_t at = run_bytes; at < text.size();) {
    const std::size_t end = text.find(end_tag, at);
    if (end == std::string_view::npos) break;
    const std::size_t cut = end + end_tag.size();
    parts.back().to = cut;
    parts.emplace_back().from = cut;
    at = cut + run_bytes;
  }
  parts.back().to = text.size();
  return parts;
}

// Reads the events of one part as read_events reads them, handing each to `handle`; the part's
// `read` tells whether it read to its end and then stood where `between` (called with the last
// event's kind and name) says it may end. The last part must end with the file.
template <class Handler, class Between>
void read_xml_part(std::string_view text, XmlPart& part, bool last, bool split_empty, Handler&& handle,
                   Between&& between) {
  XmlPullReader reader(text.substr(0, part.to), part.from, true);
  XmlEvent event;
  XmlEventKind last_kind = XmlEventKind::EndOfInput;
  std::string_view last_name;
  while (true) {
    if (!reader.read(event)) return;
    if (event.kind == XmlEventKind::EndOfInput) break;
    last_kind = event.kind;
    last_name = event.name;
    hand_event(event, split_empty, handle);
    part.deepest = std::max(part.deepest, reader.depth());
  }
  if (!last && !between(last_kind, last_name)) return;
  part.closed_outer = reader.closed_outer();
  part.open = reader.open_elements();
  part.end = xml_position_after(XmlPosition{}, text.substr(part.from, part.to - part.from));
  part.read = true;
}

// One run of a large file read on its own core: its part of the text and what it found there.
template <class Item>
struct XmlRun {
  XmlPart part;
  std::vector<Item> items;
};

// Where a reading from the front goes on after the runs of a large file that were stored: the start
// of the first run that did not join up, the elements open there (names of their own: the text
// before may have been given back) and the line and column there.
struct XmlResume {
  std::size_t from = 0;
  std::vector<std::string> open;
  XmlPosition position;
  // A reader that goes on from there; read_events with it reads as a reading from the front would.
  XmlPullReader reader(std::string_view text) {
    if (from == 0) return XmlPullReader(text);
    views.assign(open.begin(), open.end());
    return XmlPullReader(text, from, views, position);
  }
  std::vector<std::string_view> views;
};

// Whether `part` goes on where the parts before it, which left `open` open, stood as one reading
// of the whole text would: it was read, closes what was open as they left it, goes no deeper than
// a reading from the front allows and, as the `last` part, leaves nothing open. If so, `open` is
// moved on past it.
bool join_xml_part(std::vector<std::string>& open, const XmlPart& part, bool last) {
  if (!part.read || open.size() + part.deepest >= kMaxXmlDepth || part.closed_outer.size() > open.size()) return false;
  for (std::size_t i = 0; i < part.closed_outer.size(); ++i) {
    if (open[open.size() - 1 - i] != part.closed_outer[i]) return false;
  }
  if (last && open.size() - part.closed_outer.size() + part.open.size() != 0) return false;
  open.resize(open.size() - part.closed_outer.size());
  open.insert(open.end(), part.open.begin(), part.open.end());
  return true;
}

// What read_and_store_xml_runs did: the runs (the items a store left in them), how many of them
// joined up and were stored, and, when not all did, where a reading from the front goes on.
template <class Item>
struct XmlRunsStored {
  std::vector<XmlRun<Item>> runs;
  std::size_t stored = 0;
  std::optional<XmlResume> resume;
};

// Reads the runs of a large file cut just past each `end_tag` side by side (`read_run(run, last)`)
// and stores each, in file order, once it is read and joins up with the runs before it as one
// reading of the whole file would read them: `store_run(r, items)` on one lane and, unless it is
// null, `store_rest(lane, r, items)` on `rest_lanes` more lanes (lane 1, 2, ...), beside the
// first, once the first is done with that run. A run is read once every lane has stored all but
// `ahead` of the runs before it (prepare_and_store_in_order's bound). With `releasable`, the text
// of a run stored is given back, so that a large file does not stay whole beside what it makes.
// The stores free the items they are done with; those of a run that does not join up are freed
// here. The resume is the whole text when the file has no place to cut.
template <class Item, class ReadRun, class StoreRun, class StoreRest = std::nullptr_t>
XmlRunsStored<Item> read_and_store_xml_runs(std::string_view text, std::string_view end_tag, bool releasable,
                                            const ReadRun& read_run, const StoreRun& store_run,
                                            const StoreRest& store_rest = nullptr, std::size_t rest_lanes = 0,
                                            std::size_t ahead = 0) {
  XmlRunsStored<Item> result;
  std::vector<XmlPart> parts = xml_parts(text, end_tag);
  if (parts.size() < 2) {
    result.resume.emplace();
    return result;
  }
  std::vector<XmlRun<Item>>& runs = result.runs;
  runs.resize(parts.size());
  for (std::size_t r = 0; r < parts.size(); ++r) runs[r].part = std::move(parts[r]);
  XmlResume resume;
  bool joined = true;
  std::atomic<bool> stop{false};
  // The text before this offset is given back already, but for the page that holds it.
  std::size_t released = 0;
  constexpr std::size_t kLargestPage = std::size_t{1} << 16;
  // How many runs the first lane is done with, and stored of them; the other lanes wait for it.
  std::mutex mutex;
  std::condition_variable first_done;
  std::size_t first_lane = 0;
  std::size_t first_stored = 0;
  std::vector<std::function<void(std::size_t)>> lanes;
  lanes.emplace_back([&](std::size_t r) {
    // The other lanes go on past this run however it ends, a store that throws included.
    struct Done {
      std::size_t r;
      std::mutex& mutex;
      std::condition_variable& first_done;
      std::size_t& first_lane;
      std::size_t& first_stored;
      const std::size_t& stored;
      ~Done() {
        if constexpr (!std::is_same_v<StoreRest, std::nullptr_t>) {
          const std::lock_guard lock(mutex);
          first_lane = r + 1;
          first_stored = stored;
          first_done.notify_all();
        }
      }
    } done{r, mutex, first_done, first_lane, first_stored, result.stored};
    XmlRun<Item>& run = runs[r];
    const bool last = r + 1 == runs.size();
    if (joined && join_xml_part(resume.open, run.part, last)) {
      store_run(r, run.items);
      const XmlPosition& end = run.part.end;
      resume.position = end.line > 1 ? XmlPosition{resume.position.line + end.line - 1, end.column}
                                     : XmlPosition{resume.position.line, resume.position.column + end.column - 1};
      resume.from = run.part.to;
      ++result.stored;
      if (releasable) {
        const std::size_t from = released > kLargestPage ? released - kLargestPage : 0;
        release_read_text(text.substr(from, run.part.to - from));
        released = run.part.to;
      }
    } else {
      if (joined) stop.store(true, std::memory_order_relaxed);
      joined = false;
      std::vector<Item>().swap(run.items);
    }
  });
  if constexpr (!std::is_same_v<StoreRest, std::nullptr_t>) {
    for (std::size_t lane = 1; lane <= rest_lanes; ++lane) {
      lanes.emplace_back([&, lane](std::size_t r) {
        std::size_t stored = 0;
        {
          std::unique_lock lock(mutex);
          first_done.wait(lock, [&] { return first_lane > r; });
          stored = first_stored;
        }
        if (r < stored) store_rest(lane, r, runs[r].items);
      });
    }
  }
  prepare_and_store_in_order(
      runs.size(),
      [&](std::size_t r) {
        if (!stop.load(std::memory_order_relaxed)) read_run(runs[r], r + 1 == runs.size());
      },
      lanes, ahead);
  if (!joined) result.resume = std::move(resume);
  return result;
}

// What clean_import_comment keeps of a text, as a view into it.
std::optional<std::string_view> kept_comment(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty() || is_generated_header(trimmed)) return std::nullopt;
  return trimmed;
}

// A comment that an entry may take later, its buffer kept from one comment to the next.
struct PendingComment {
  std::string text;
  bool set = false;

  // A comment event: its cleaned text replaces the pending one; one that cleans to nothing
  // leaves it as it was.
  void offer(const XmlEvent& event) {
    if (event.raw.find('\r') == std::string_view::npos) {
      take(event.raw);
      return;
    }
    std::string decoded;
    append_xml_text(decoded, event.raw);
    take(decoded);
  }
  void take(std::string_view raw) {
    if (auto kept = kept_comment(raw)) {
      text.assign(*kept);
      set = true;
    }
  }
  std::optional<std::string_view> view() const {
    return set ? std::optional<std::string_view>(text) : std::nullopt;
  }
  void reset() { set = false; }
};

// Character content: text and CDATA with end-of-line handling, a reference's text.
bool append_content(std::string& out, const XmlEvent& event) {
  switch (event.kind) {
    case XmlEventKind::Text:
    case XmlEventKind::CData:
      append_xml_text(out, event.raw);
      return true;
    case XmlEventKind::Reference:
      append_entity_reference_text(out, event.name);
      return true;
    default:
      return false;
  }
}

bool is_content(const XmlEvent& event) {
  return event.kind == XmlEventKind::Text || event.kind == XmlEventKind::CData ||
         event.kind == XmlEventKind::Reference;
}

// A number written as "x1F" (hexadecimal) or "31".
std::optional<char32_t> coded_character(std::string_view text, bool hex) {
  if (!text.empty() && (text[0] == 'x' || text[0] == 'X')) {
    hex = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  const int base = hex ? 16 : 10;
  for (char c : text) {
    const int digit = import_text::hex_digit_value(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
  }
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// A "\uXXXX" escape at `at` (the backslash), a surrogate pair joined; the characters it covers.
std::size_t unicode_escape(std::string_view text, std::size_t at, std::string& out) {
  if (at + 1 >= text.size() || text[at + 1] != 'u') return 0;
  const auto unit = import_text::parse_hex_digits(text, at + 2, 4);
  if (!unit) return 0;
  if (*unit >= 0xD800 && *unit <= 0xDBFF) {
    if (at + 7 < text.size() && text[at + 6] == '\\' && text[at + 7] == 'u') {
      const auto low = import_text::parse_hex_digits(text, at + 8, 4);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        append_utf8(out, static_cast<char32_t>(0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00)));
        return 12;
      }
    }
    return 0;
  }
  if ((*unit >= 0xDC00 && *unit <= 0xDFFF) || *unit == 0) return 0;
  append_utf8(out, static_cast<char32_t>(*unit));
  return 6;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text of a placeholder code that our XLIFF writer keeps ("{$name}", "{NUMBER($n)}"): the
// placeable it stands for, else the code read as a value. Our writer names a message reference
// "{id}" in the data it keeps; other tools write a variable so ("{name}" in a ph's equiv), and
// without `references` that is what it is.
void append_placeholder_code(std::string_view code, std::vector<PatternElement>& out, bool references = true) {
  // The common case, a plain variable, without a parser.
  if (code.size() > 3 && code.starts_with("{$") && code.back() == '}') {
    const std::string_view name = code.substr(2, code.size() - 3);
    bool plain = import_text::is_letter(name[0]) || name[0] == '_';
    for (char c : name) plain = plain && (import_text::is_alnum(c) || c == '_' || c == '-');
    if (plain) {
      out.emplace_back(Variable{std::string(name)});
      return;
    }
  }
  if (code.size() >= 2 && code.front() == '{' && code.back() == '}') {
    std::string entry = "placeholder = ";
    entry.append(code).append("\n");
    ParseOutput parsed = parse_fluent_resource(entry, "", "en");
    if (parsed.diagnostics.empty() && parsed.resource.messages.size() == 1) {
      const Message& message = parsed.resource.messages.entry(0).second;
      const PatternElement::Kind kind =
          message.value && message.value->size() == 1 ? message.value->front().kind() : PatternElement::kText;
      const bool reference = kind == PatternElement::kMessageReference || kind == PatternElement::kTermReference;
      if (kind != PatternElement::kText && (references || !reference)) {
        out.push_back(message.value->front());
        return;
      }
    }
  }
  for (PatternElement& element : parse_xliff_value(code)) out.push_back(std::move(element));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Android and Compose

namespace {

// Into `out`, which is cleared first: the reader unescapes every entry into one buffer.
void unescape_android_text_into(std::string& out, std::string_view text, bool collapse_white_space,
                                bool trim = true) {
  out.clear();
  // aapt trims and collapses the XML white space only: a no-break space at either end stays.
  if (collapse_white_space && trim) {
    while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  } else if (trim) {
    text = trim_unicode_white_space(text);
  }
  bool quoted_whole = false;
  if (!collapse_white_space && text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
    quoted_whole = true;
  }
  out.reserve(text.size());
  bool in_quotes = quoted_whole;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (collapse_white_space && !in_quotes && is_xml_space(c)) {
      pending_space = true;
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
    }
    if (collapse_white_space && c == '"') {
      in_quotes = !in_quotes;
      continue;
    }
    if (c != '\\') {
      // A run of bytes that stand for themselves goes over in one piece.
      std::size_t end = i + 1;
      while (end < text.size()) {
        const char d = text[end];
        if (d == '\\' || (collapse_white_space && (d == '"' || (!in_quotes && is_xml_space(d))))) break;
        ++end;
      }
      out.append(text.substr(i, end - i));
      i = end - 1;
      continue;
    }
    if (i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    const char next = text[i + 1];
    switch (next) {
      case '"': case '\'': case '?': case '@': case '\\':
        out.push_back(next);
        ++i;
        continue;
      case 'n':
        out.push_back('\n');
        ++i;
        continue;
      case 't':
        out.push_back('\t');
        ++i;
        continue;
      case 'u':
        if (const std::size_t used = unicode_escape(text, i, out)) {
          i += used - 1;
          continue;
        }
        break;
      default:
        break;
    }
    out.push_back('\\');
  }
  if (pending_space) out.push_back(' ');
}

}  // namespace

std::string unescape_android_text(std::string_view text, bool collapse_white_space, bool trim) {
  std::string out;
  unescape_android_text_into(out, text, collapse_white_space, trim);
  return out;
}

Pattern parse_android_value(std::string_view text, bool formatted) {
  const bool icu = text.find('{') != std::string_view::npos &&
                   (text.find(", plural,") != std::string_view::npos || text.find(", select,") != std::string_view::npos ||
                    text.find(", number") != std::string_view::npos);
  if (!icu && formatted && text.find('%') != std::string_view::npos) return parse_printf_placeholders(text);
  return parse_icu_v1_pattern(text);
}

namespace {

// A styled value (one with <b>, <font> and the like; Android's xliff:g placeholders do not count)
// as aapt reads it: every run of text between two tags has its white space collapsed on its own
// and nothing is trimmed, so "<font>NEW: </font>" keeps its blank.
void unescape_styled_android_text_into(std::string& out, std::string_view text, const std::vector<std::size_t>& breaks) {
  out.clear();
  std::string run;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= breaks.size(); ++i) {
    const std::size_t end = i < breaks.size() ? breaks[i] : text.size();
    unescape_android_text_into(run, text.substr(start, end - start), true, false);
    out += run;
    start = end;
  }
}

// What an Android or Compose resource file's events give, handed to a sink: every string and
// plural with its comment, and the name of every string array. Between entries the state is that
// of a fresh handler, so a large file may be read in runs, each by a handler of its own.
class AndroidEventHandler {
 public:
  explicit AndroidEventHandler(bool collapse) : collapse_(collapse) {}

  // Whether the handler stands between entries, as a fresh one does.
  bool between_entries() const { return !string_name && !plurals_name && !item_quantity && !pending.set; }

  template <class Sink>
  void on(const XmlEvent& e, Sink& sink) {
    if (collapse_ && (e.kind == XmlEventKind::StartTag || e.kind == XmlEventKind::EndTag) &&
        !std::string_view(e.name).starts_with("xliff:")) {
      if (string_name && e.name != "string") {
        string_breaks.push_back(string_text.size());
      } else if (item_quantity && e.name != "item") {
        item_breaks.push_back(item_text.size());
      }
    }
    if (is_content(e)) {
      if (string_name) {
        append_content(string_text, e);
      } else if (item_quantity) {
        append_content(item_text, e);
      }
      return;
    }
    if (e.kind == XmlEventKind::Comment) {
      pending.offer(e);
      return;
    }
    if (e.kind == XmlEventKind::StartTag) {
      if (e.name == "string") {
        string_name = attribute_id(e, "name");
        if (string_name) sink.prefetch(std::string_view(*string_name));
        string_text.clear();
        string_breaks.clear();
        string_formatted = formatted(e);
      } else if (e.name == "plurals") {
        plurals_name = attribute_id(e, "name");
        if (plurals_name) sink.prefetch(std::string_view(*plurals_name));
        plurals_formatted = formatted(e);
        items.clear();
        std::swap(plurals_comment, pending);
        pending.reset();
      } else if (e.name == "item" && plurals_name) {
        item_quantity = element_attribute(e, "quantity");
        item_text.clear();
        item_breaks.clear();
      } else if (e.name == "string-array") {
        sink.array(element_attribute_view(e, "name", scratch_).value_or(std::string_view()));
      }
      return;
    }
    if (e.kind != XmlEventKind::EndTag) return;
    if (e.name == "string" && string_name) {
      unescape_value(string_text, string_breaks);
      sink.entry(std::move(*string_name), parse_android_value(value, string_formatted), pending.view());
      string_name.reset();
      pending.reset();
    } else if (e.name == "item" && plurals_name && item_quantity) {
      Variant variant;
      variant.is_default = *item_quantity == "other";
      variant.key = VariantKey::identifier(std::move(*item_quantity));
      unescape_value(item_text, item_breaks);
      variant.value = parse_android_value(value, plurals_formatted);
      items.push_back(std::move(variant));
      item_quantity.reset();
    } else if (e.name == "plurals" && plurals_name) {
      if (!items.empty()) {
        bool has_default = false;
        for (const Variant& item : items) has_default = has_default || item.is_default;
        if (!has_default) items.back().is_default = true;
        // getQuantityString formats the count as one of the arguments: the select reads that one.
        std::string selector = plural_form_variable(items, "count");
        sink.entry(std::move(*plurals_name), number_select(std::move(selector), std::move(items)),
                   plurals_comment.view());
      }
      items.clear();
      plurals_name.reset();
      plurals_comment.reset();
    }
  }

 private:
  bool formatted(const XmlEvent& tag) { return element_attribute_view(tag, "formatted", scratch_) != "false"; }
  // A name as the message id it becomes, made straight from the tag's text when it holds nothing
  // to replace.
  std::optional<CompactString> attribute_id(const XmlEvent& tag, std::string_view name) {
    if (auto value = element_attribute_view(tag, name, scratch_)) return CompactString(*value);
    return std::nullopt;
  }
  void unescape_value(std::string_view text, const std::vector<std::size_t>& breaks) {
    if (breaks.empty()) {
      unescape_android_text_into(value, text, collapse_);
    } else {
      unescape_styled_android_text_into(value, text, breaks);
    }
  }

  bool collapse_;
  std::optional<CompactString> string_name, plurals_name;
  std::optional<std::string> item_quantity;
  std::string scratch_;
  PendingComment pending, plurals_comment;
  std::string string_text, item_text, value;
  bool string_formatted = true, plurals_formatted = true;
  std::vector<Variant> items;
  std::vector<std::size_t> string_breaks, item_breaks;
};

// Stores entries in the catalogue as they come. The name prefetched when an entry opens is hashed
// once, for its prefetch and for the entry's insertion when it closes under that name.
struct AndroidStore {
  LocaleSources& catalog;
  const SharedPath& file;
  UnheldValues& arrays;
  std::string prefetched = {};
  std::uint32_t prefetched_hash = 0;

  void prefetch(std::string_view name) {
    prefetched_hash = catalog.messages.hash_of(name);
    catalog.messages.prefetch_hashed(prefetched_hash);
    prefetched.assign(name);
  }
  void entry(CompactString name, Pattern pattern, std::optional<std::string_view> comment) {
    const std::string_view key(name);
    const std::uint32_t hash = key == prefetched ? prefetched_hash : catalog.messages.hash_of(key);
    insert_cleaned_imported_message(catalog, hash, std::move(name), std::move(pattern),
                                    comment ? clean_import_comment_text(*comment) : std::nullopt, file, std::nullopt);
  }
  void array(std::string_view name) { arrays.add(name); }
};

// What one run of a large resource file gives, in file order: entries (a string array is one
// with no pattern, its name alone), each made on the run's own core as the catalogue keeps it (the
// name as the message id, the comment cleaned), so that storing it moves it in and makes nothing.
struct AndroidRunItem {
  bool is_array = false;
  CompactString name;
  Pattern pattern;
  OptionalText comment;
};

struct AndroidRunSink {
  std::vector<AndroidRunItem>* items;
  void prefetch(std::string_view) {}
  void entry(CompactString name, Pattern pattern, std::optional<std::string_view> comment) {
    AndroidRunItem& item = items->emplace_back();
    item.name = std::move(name);
    item.pattern = std::move(pattern);
    if (comment) item.comment = OptionalText(clean_import_comment_text(*comment));
  }
  void array(std::string_view name) {
    AndroidRunItem& item = items->emplace_back();
    item.is_array = true;
    item.name = CompactString(name);
  }
};

using AndroidRun = XmlRun<AndroidRunItem>;

Result<void> read_android(const ReaderInput& input, NamespaceCatalogs& catalogs, bool collapse,
                          std::vector<Diagnostic>& warnings) {
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  if (catalog->messages.empty()) catalog->messages.reserve(estimated_count(input.text, {"<string ", "<plurals"}));
  // A list of texts is no message: each is left out, and the file's warning says how many.
  UnheldValues arrays("string arrays");
  AndroidStore sink{*catalog, input.file, arrays};
  // A large file is read in runs on several cores and stored in order as they come, a few entries
  // ahead the slot of the key loaded while one is stored.
  XmlResume resume;
  if (input.text.size() >= import_run_sizes().from_bytes) {
    const std::string_view text = input.text;
    const auto read_run = [&](AndroidRun& run, bool last) {
      run.items.reserve(
          estimated_count(text.substr(run.part.from, run.part.to - run.part.from), {"<string ", "<plurals"}));
      AndroidEventHandler handler(collapse);
      AndroidRunSink run_sink{&run.items};
      read_xml_part(
          text, run.part, last, true, [&](const XmlEvent& e) { handler.on(e, run_sink); },
          [&](XmlEventKind kind, std::string_view name) {
            return kind == XmlEventKind::EndTag && name == "string" && handler.between_entries();
          });
    };
    const auto store_run = [&](std::size_t, std::vector<AndroidRunItem>& items) {
      constexpr std::size_t kAhead = 8;
      // Each name is hashed once, for its prefetch and its insertion.
      std::array<std::uint32_t, kAhead> hashes{};
      const auto hash_ahead = [&](std::size_t i) {
        if (items[i].is_array) return;
        hashes[i % kAhead] = catalog->messages.hash_of(std::string_view(items[i].name));
        catalog->messages.prefetch_hashed(hashes[i % kAhead]);
      };
      for (std::size_t i = 0; i < std::min(kAhead, items.size()); ++i) hash_ahead(i);
      for (std::size_t i = 0; i < items.size(); ++i) {
        const std::uint32_t hash = hashes[i % kAhead];
        if (i + kAhead < items.size()) hash_ahead(i + kAhead);
        AndroidRunItem& item = items[i];
        if (item.is_array) {
          sink.array(std::string_view(item.name));
          continue;
        }
        insert_imported_message_taking_comment(*catalog, hash, std::move(item.name), std::move(item.pattern),
                                               std::move(item.comment), input.file, std::nullopt);
      }
      std::vector<AndroidRunItem>().swap(items);
    };
    // The one lane that stores keeps up with the reading only when the reading may run a good way
    // ahead of it (of some 200 runs of a 50 MB file, 32 ahead took a third longer than 96).
    constexpr std::size_t kRunsAhead = 96;
    XmlRunsStored<AndroidRunItem> stored = read_and_store_xml_runs<AndroidRunItem>(
        text, "</string>", input.text_releasable, read_run, store_run, nullptr, 0, kRunsAhead);
    if (!stored.resume) {
      arrays.report(input.path, warnings);
      return {};
    }
    resume = std::move(*stored.resume);
  }
  // What the runs did not store is read from the front, or from where they stopped.
  AndroidEventHandler handler(collapse);
  XmlPullReader reader = resume.reader(input.text);
  Result<void> read = read_events(reader, true, [&](const XmlEvent& e) { handler.on(e, sink); });
  if (read) arrays.report(input.path, warnings);
  return read;
}

}  // namespace

Result<void> import_android_xml(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                std::vector<Diagnostic>& warnings) {
  return read_android(input, catalogs, true, warnings);
}

Result<void> import_compose_resources(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                      std::vector<Diagnostic>& warnings) {
  return read_android(input, catalogs, false, warnings);
}

// ---------------------------------------------------------------------------------------------
// Qt Linguist

Pattern parse_qt_text(std::string_view text) {
  std::vector<PatternElement> elements;
  // The text between placeholders goes over in one piece.
  std::size_t from = 0;
  auto flush = [&](std::size_t to) {
    if (to > from) elements.emplace_back(Text{CompactString(text.substr(from, to - from))});
  };
  for (std::size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i)) {
    if (i + 1 < text.size() && text[i + 1] == 'n') {
      flush(i);
      FunctionCall call;
      call.name = "NUMBER";
      call.args.emplace_back(Variable{"n"});
      elements.emplace_back(std::move(call));
      i += 2;
      from = i;
    } else if (i + 1 < text.size() && import_text::is_digit(text[i + 1])) {
      flush(i);
      std::size_t end = i + 1;
      while (end < text.size() && import_text::is_digit(text[end])) ++end;
      elements.emplace_back(Variable{"arg" + std::string(text.substr(i + 1, end - i - 1))});
      i = end;
      from = end;
    } else {
      ++i;
    }
  }
  flush(text.size());
  return elements;
}

namespace {

std::string_view language_subtag(std::string_view locale) {
  const std::size_t end = locale.find_first_of("-_");
  return end == std::string_view::npos ? locale : locale.substr(0, end);
}

// The forms keyed by the language's own numerus slots when there are as many forms as slots (the
// order our writer and lrelease use), else by the count alone; a category given twice keeps its
// first form.
std::vector<Variant> qt_numerus_variants(const std::vector<std::string>& forms, std::string_view language) {
  const NumerusRow row = qt_numerus_slots(import_text::lower(language_subtag(language)));
  if (row.size() != forms.size()) {
    std::vector<Variant> variants = po_plural_variants(forms);
    for (std::size_t i = 0; i < forms.size(); ++i) variants[i].value = parse_qt_text(forms[i]);
    return variants;
  }
  std::vector<Variant> variants;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const std::string_view category = row[i].candidates[0];
    bool seen = false;
    for (const Variant& variant : variants) seen = seen || variant.key.value == category;
    if (seen) continue;
    Variant variant;
    variant.key = VariantKey::identifier(std::string(category));
    variant.value = parse_qt_text(forms[i]);
    variant.is_default = category == "other";
    variants.push_back(std::move(variant));
  }
  bool has_default = false;
  for (const Variant& variant : variants) has_default = has_default || variant.is_default;
  if (!has_default && !variants.empty()) variants.back().is_default = true;
  return variants;
}

bool blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

}  // namespace

namespace {

// A message of a context file, held until its context ends: two messages of one context with
// the same source are told apart by their disambiguating comment, which only the whole context
// shows.
struct QtHeldMessage {
  std::string key;
  bool keyed_by_source = false;
  std::optional<std::string> disambiguation;
  std::optional<std::string> comment;
  std::optional<Pattern> source_pattern;  // for the source language's record
  std::optional<Pattern> pattern;         // for the file's language; none when left out
};

}  // namespace

Result<void> import_qt_ts(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings) {
  std::optional<std::string> language = std::string(input.locale);
  std::optional<std::string> source_language;
  std::string context_name, source, translation, numerus_form, comment;
  std::optional<std::string> message_id;
  std::vector<std::string> numerus_forms;
  // The message's kept comments, one a line, and its disambiguating <comment>.
  std::string comments;
  bool any_comment = false;
  std::optional<std::string> disambiguation;
  bool in_message = false, numerus = false, unfinished = false;
  bool in_name = false, in_source = false, in_translation = false, in_numerus = false, in_comment = false;
  bool in_disambiguation = false;
  // Our own writer gives a <comment> only to tell messages of one source apart, and it holds the
  // message's key: such a file's comments are no notes for translators.
  bool ours = false;
  // Messages are held per context only when the file has a disambiguating comment at all.
  const bool hold = input.text.find("<comment") != std::string_view::npos;
  std::vector<QtHeldMessage> held;
  std::size_t unfinished_lost = 0;
  LocaleRecord source_record, language_record;
  const std::size_t expected = estimated_count(input.text, {"<message"});
  auto field = [&]() -> std::string* {
    if (in_name) return &context_name;
    if (in_source) return &source;
    if (in_numerus) return &numerus_form;
    if (in_translation) return &translation;
    if (in_comment) return &comment;
    return nullptr;
  };
  auto commit = [&](std::string key, std::optional<Pattern> source_pattern, std::optional<Pattern> pattern,
                    std::optional<std::string_view> joined) {
    if (source_pattern) {
      if (LocaleSources* record = source_record.get(catalogs, *source_language, input.source_format, expected)) {
        if (!record->messages.contains(key)) store(*record, input.file, key, std::move(*source_pattern), joined);
      }
    }
    if (!pattern) return;
    if (LocaleSources* record = language_record.get(catalogs, *language, input.source_format, expected)) {
      store(*record, input.file, std::move(key), std::move(*pattern), joined);
    }
  };
  // The held messages of a context, stored in order; those that share their context and source
  // with another take their disambiguating comment into the key (ours: the comment is the key).
  auto release = [&] {
    bool any_disambiguation = false;
    for (const QtHeldMessage& message : held) any_disambiguation = any_disambiguation || message.disambiguation;
    if (any_disambiguation) {
      std::vector<std::uint32_t> order;
      for (std::uint32_t i = 0; i < held.size(); ++i) {
        if (held[i].keyed_by_source) order.push_back(i);
      }
      std::stable_sort(order.begin(), order.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return held[a].key < held[b].key; });
      for (std::size_t first = 0; first < order.size();) {
        std::size_t last = first + 1;
        while (last < order.size() && held[order[last]].key == held[order[first]].key) ++last;
        for (std::size_t i = first; last - first > 1 && i < last; ++i) {
          QtHeldMessage& message = held[order[i]];
          if (!message.disambiguation) continue;
          message.key = ours ? std::move(*message.disambiguation) : message.key + "." + *message.disambiguation;
        }
        first = last;
      }
    }
    for (QtHeldMessage& message : held) {
      commit(std::move(message.key), std::move(message.source_pattern), std::move(message.pattern),
             message.comment ? std::optional<std::string_view>(*message.comment) : std::nullopt);
    }
    held.clear();
  };
  auto finish_message = [&] {
    std::string key;
    const bool keyed_by_source = !message_id || blank(*message_id);
    if (!keyed_by_source) {
      key = std::move(*message_id);
    } else {
      const std::string_view context = trim_unicode_white_space(context_name);
      const std::string_view text = trim_unicode_white_space(source);
      key = context.empty() ? std::string(text) : std::string(context) + "." + std::string(text);
    }
    const std::optional<std::string_view> joined =
        any_comment ? std::optional<std::string_view>(comments) : std::nullopt;
    // The source text belongs to the source language (a file of that language holds it already).
    // A numerus message's source is one form only: taken as the message, it would replace the
    // forms that the source language's own file gives when that file is read first.
    std::optional<Pattern> source_pattern;
    if (source_language && (!language || *source_language != *language) && !source.empty() && !numerus) {
      source_pattern = parse_qt_text(source);
    }
    std::optional<Pattern> pattern;
    if (language) {
      const bool forms = numerus && std::any_of(numerus_forms.begin(), numerus_forms.end(),
                                                [](const std::string& form) { return !blank(form); });
      if (forms) {
        pattern = number_select("n", qt_numerus_variants(numerus_forms, *language));
      } else if (unfinished && blank(translation) && !(source_language && *source_language == *language)) {
        // Not translated yet: the locale lacks the message (and the build says so), rather than
        // holding the source text as if it were finished. A file of the source language itself
        // holds its source texts.
        if (!source_pattern) ++unfinished_lost;
      } else {
        // Untranslated numerus forms are written empty; read as they stand they would give the
        // locale a message that shows nothing, where a plain message without translation shows
        // its source.
        pattern = parse_qt_text(blank(translation) ? source : translation);
      }
    }
    if (!hold) {
      commit(std::move(key), std::move(source_pattern), std::move(pattern), joined);
      return;
    }
    QtHeldMessage& message = held.emplace_back();
    message.key = std::move(key);
    message.keyed_by_source = keyed_by_source;
    message.disambiguation = std::move(disambiguation);
    if (joined) message.comment.emplace(*joined);
    message.source_pattern = std::move(source_pattern);
    message.pattern = std::move(pattern);
  };
  Result<void> read = read_events(input.text, true, [&](const XmlEvent& e) {
    if (is_content(e)) {
      if (std::string* target = field()) append_content(*target, e);
      return;
    }
    if (e.kind == XmlEventKind::Comment) {
      ours = ours || is_generated_header(e.raw);
      return;
    }
    if (e.kind == XmlEventKind::StartTag) {
      if (e.name == "TS") {
        // Qt writes its language tags with '_' (de_DE, pt_BR). One that names no locale even so
        // is passed over with a warning: the file is read as the locale its path gives.
        auto tag = [&](const char* attribute) -> std::optional<std::string> {
          auto value = element_attribute(e, attribute);
          if (!value) return std::nullopt;
          if (!declared_locale(*value)) {
            Diagnostic warning = Diagnostic::warning(
                DiagnosticCode::SyntaxError,
                fmt::format("{} '{}' of {} names no locale; {}", attribute, *value, to_utf8_lossy(input.path.native()),
                            std::string_view(attribute) == "language"
                                ? fmt::format("the file is read as {}", input.locale)
                                : std::string("its source texts are left out")));
            warning.file = input.path;
            warnings.push_back(std::move(warning));
            return std::nullopt;
          }
          return declared_locale_text(*value);
        };
        if (auto value = tag("language")) language = std::move(value);
        if (auto value = tag("sourcelanguage")) source_language = std::move(value);
      } else if (e.name == "context") {
        context_name.clear();
      } else if (e.name == "name" && !in_message) {
        in_name = true;
      } else if (e.name == "message") {
        message_id = element_attribute(e, "id");
        if (message_id) {
          const std::uint32_t hash = OrderedMap<Message>::hash_of(*message_id);
          source_record.prefetch_hashed(catalogs, hash);
          language_record.prefetch_hashed(catalogs, hash);
        }
        numerus = element_attribute(e, "numerus") == "yes";
        unfinished = false;
        source.clear();
        translation.clear();
        numerus_forms.clear();
        comments.clear();
        any_comment = false;
        disambiguation.reset();
        in_message = true;
      } else if (e.name == "source" && in_message) {
        source.clear();
        in_source = true;
      } else if (e.name == "translation" && in_message) {
        translation.clear();
        unfinished = element_attribute(e, "type") == "unfinished";
        in_translation = true;
      } else if (e.name == "numerusform" && in_translation) {
        numerus_form.clear();
        in_numerus = true;
      } else if ((e.name == "comment" || e.name == "extracomment") && in_message) {
        comment.clear();
        in_comment = true;
        in_disambiguation = e.name == "comment";
      } else if (e.name == "byte") {
        // Qt's form of a character XML cannot hold.
        if (std::string* target = field()) {
          if (auto value = element_attribute(e, "value")) {
            if (auto character = coded_character(*value, false)) append_utf8(*target, *character);
          }
        }
      }
      return;
    }
    if (e.kind != XmlEventKind::EndTag) return;
    if (e.name == "name") {
      in_name = false;
    } else if (e.name == "source") {
      in_source = false;
    } else if (e.name == "translation") {
      in_translation = false;
    } else if (e.name == "numerusform" && in_numerus) {
      numerus_forms.push_back(std::move(numerus_form));
      numerus_form.clear();
      in_numerus = false;
    } else if ((e.name == "comment" || e.name == "extracomment") && in_comment) {
      const std::optional<std::string_view> kept = kept_comment(comment);
      if (in_disambiguation && kept) disambiguation.emplace(*kept);
      if (kept && !(in_disambiguation && ours)) {
        if (any_comment) comments.push_back('\n');
        comments.append(*kept);
        any_comment = true;
      }
      in_comment = false;
      in_disambiguation = false;
    } else if (e.name == "message" && in_message) {
      finish_message();
      message_id.reset();
      in_message = false;
    } else if (e.name == "context") {
      release();
    }
  });
  if (!read) return read;
  release();
  if (unfinished_lost > 0) {
    Diagnostic warning = Diagnostic::warning(
        DiagnosticCode::SyntaxError,
        fmt::format("{} {} marked unfinished without a translation left out of {}, and the file names no other "
                    "sourcelanguage to hold the source {}",
                    unfinished_lost, unfinished_lost == 1 ? "message" : "messages", *language,
                    unfinished_lost == 1 ? "text" : "texts"));
    warning.file = input.path;
    warnings.push_back(std::move(warning));
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// XLIFF

namespace {

// The elements of parse_xliff_value appended to `out` (a pattern or a vector of elements).
template <class Elements>
void append_xliff_value(std::string_view text, Elements& out) {
  const bool printf = text.find('%') != std::string_view::npos;
  if (!printf && text.find('{') == std::string_view::npos) {
    if (!text.empty()) out.emplace_back(Text{CompactString(text)});
    return;
  }
  Pattern parsed = printf ? parse_printf_placeholders(text) : parse_icu_v1_pattern(text);
  if (out.empty()) {
    out = std::move(parsed);
    return;
  }
  for (PatternElement& element : parsed) out.push_back(std::move(element));
}

}  // namespace

Pattern parse_xliff_value(std::string_view text) {
  Pattern out;
  append_xliff_value(text, out);
  return out;
}

namespace {

// The source or target of one unit: text runs and placeholders, in order over all its segments.
struct XliffContent {
  std::vector<PatternElement> elements;
  std::string run;
  bool any = false;

  // The elements so far, with the text run before them ended. Room for a few elements is made
  // at once: a text with a placeholder or two would otherwise grow the list three times.
  std::vector<PatternElement>& flush() {
    if (elements.capacity() == 0) elements.reserve(4);
    if (run.empty()) return elements;
    append_xliff_value(run, elements);
    run.clear();
    return elements;
  }
  void clear() {
    elements.clear();
    run.clear();
    any = false;
  }
  // The list keeps its room for the next unit.
  Pattern pattern() {
    flush();
    return build_import_pattern_from(elements);
  }
};

// What an XLIFF file's events give, handed to a sink as they are read: the languages its <xliff>
// and <file> elements declare, and every unit with its id, source, target and notes. The state
// between units is that of a fresh handler, so a large file may be read in runs, each by a
// handler of its own.
class XliffEventHandler {
 public:
  // Whether the handler stands between units, as a fresh one does.
  bool between_units() const {
    return !unit_id && skipped_depth == 0 && !in_code && !in_source && !in_target && !in_note && !data_id;
  }

  template <class Sink>
  void on(const XmlEvent& e, Sink& sink) {
    const bool start = e.kind == XmlEventKind::StartTag;
    const bool empty = e.kind == XmlEventKind::EmptyTag;
    if (skipped_depth > 0) {
      if (start) ++skipped_depth;
      if (e.kind == XmlEventKind::EndTag) --skipped_depth;
      return;
    }
    if (is_content(e)) {
      if (in_code) {
        append_content(code, e);
      } else if (data_id) {
        append_content(data_text, e);
      } else if (XliffContent* into = content()) {
        append_content(into->run, e);
        into->any = true;
      } else if (in_note) {
        append_content(note, e);
      }
      return;
    }
    if (start || empty) {
      if (in_code) {
        if (start) ++code_depth;
        return;
      }
      if (e.name == "alt-trans" || e.name == "mtc:matches") {
        if (start) skipped_depth = 1;
        return;
      }
      if (e.name == "xliff") {
        sink.languages(element_attribute(e, "srcLang"), element_attribute(e, "trgLang"));
      } else if (e.name == "file") {
        sink.languages(element_attribute(e, "source-language"), element_attribute(e, "target-language"));
      } else if (e.name == "trans-unit" || e.name == "unit") {
        // The id is made once, as the message id it becomes.
        std::optional<std::string_view> id = element_attribute_view(e, "id", scratch);
        if (!id) id = element_attribute_view(e, "resname", scratch);
        unit_id.reset();
        if (id) {
          unit_id.emplace(*id);
          sink.prefetch(*id);
        }
        source.clear();
        target.clear();
        notes.clear();
        any_note = false;
        if (!data.empty()) data = {};
      } else if (!unit_id) {
        return;
      } else if (e.name == "source" || e.name == "target") {
        if (empty) return;
        (e.name == "source" ? in_source : in_target) = true;
        preserve_space = element_attribute_view(e, "xml:space", scratch) == "preserve";
      } else if (e.name == "note" && start) {
        note.clear();
        in_note = true;
      } else if (e.name == "data" && start) {
        data_id = element_attribute(e, "id");
        data_text.clear();
      } else if (XliffContent* into = content()) {
        drop_layout(*into);
        if (e.name == "cp") {
          if (auto value = element_attribute(e, "hex")) {
            if (auto character = coded_character(*value, true)) append_utf8(into->run, *character);
          }
        } else if (e.name == "ph" && start) {
          in_code = true;
          code.clear();
          code_depth = 0;
        } else if (e.name == "ph") {
          std::optional<std::string> placeholder;
          if (auto ref = element_attribute(e, "dataRef")) {
            if (const std::string* held = data.find(*ref)) placeholder = *held;
          }
          const bool from_data = placeholder.has_value();
          if (!placeholder) placeholder = element_attribute(e, "equiv");
          if (!placeholder) placeholder = element_attribute(e, "disp");
          if (placeholder) {
            append_placeholder_code(*placeholder, into->flush(), from_data);
            into->any = true;
          }
        }
      }
      return;
    }
    if (e.kind != XmlEventKind::EndTag) return;
    if (in_code) {
      if (code_depth > 0) {
        --code_depth;
        return;
      }
      if (XliffContent* into = content()) {
        append_placeholder_code(code, into->flush());
        into->any = true;
      }
      in_code = false;
      return;
    }
    if (XliffContent* into = content()) drop_layout(*into);
    if (e.name == "source") {
      in_source = false;
    } else if (e.name == "target") {
      in_target = false;
    } else if (e.name == "note" && in_note) {
      if (auto kept = kept_comment(note)) {
        if (any_note) notes.push_back('\n');
        notes.append(*kept);
        any_note = true;
      }
      in_note = false;
    } else if (e.name == "data" && data_id) {
      data.insert_or_assign(std::move(*data_id), std::move(data_text));
      data_text.clear();
      data_id.reset();
    } else if ((e.name == "trans-unit" || e.name == "unit") && unit_id) {
      sink.unit(std::move(*unit_id), source, target,
                any_note ? std::optional<std::string_view>(notes) : std::nullopt);
      unit_id.reset();
    }
  }

 private:
  XliffContent* content() {
    if (in_source) return &source;
    if (in_target) return &target;
    return nullptr;
  }
  // Without xml:space="preserve", a line break and the indentation after it, right before a tag
  // inside a source or target or before its end tag, lay the file out (tools that pretty-print
  // write "Hi\n    <ph .../>"); they are no part of the text. Our writer preserves where it matters.
  void drop_layout(XliffContent& into) const {
    if (preserve_space) return;
    // Only the run's tail is looked at: a search back through the whole run at every inline tag
    // would make a long text of many tags quadratic.
    std::size_t end = into.run.size();
    while (end > 0 && (into.run[end - 1] == ' ' || into.run[end - 1] == '\t')) --end;
    if (end > 0 && into.run[end - 1] == '\n') into.run.erase(end - 1);
  }

  std::optional<CompactString> unit_id;
  std::string scratch;  // an attribute value normalised
  XliffContent source, target;
  std::string note;
  // The unit's kept notes, one a line.
  std::string notes;
  bool any_note = false;
  OrderedMap<std::string> data;  // a 2.x unit's original data, by id
  std::optional<std::string> data_id;
  std::string data_text;
  bool in_source = false, in_target = false, in_note = false;
  bool preserve_space = false;
  // Inside alt-trans or mtc:matches: suggestions, never the unit's own text.
  std::size_t skipped_depth = 0;
  // Inside a 1.2 <ph>: its text is the placeholder's code.
  bool in_code = false;
  std::string code;
  std::size_t code_depth = 0;
};

// What one run of a large XLIFF file gives, in file order: declared languages and units. A unit's
// source and target are made on the run's own core as the catalogue keeps them (each with an id
// and a cleaned comment of its own), so that storing them moves them in and makes nothing.
struct XliffRunItem {
  bool is_languages = false;
  bool source_any = false;
  bool target_any = false;
  // Set by the store: the source and the target go to the records the lanes of their own store.
  bool to_source_lane = false;
  bool to_target_lane = false;
  // Set by the store: the id's index hash.
  std::uint32_t hash = 0;
  CompactString source_id, target_id;
  Pattern source_pattern, target_pattern;
  // Of a languages item: the declared source and target languages.
  OptionalText source_comment, target_comment;
};

// Stores the units of an XLIFF file in the catalogue as they come, under the languages declared
// before them.
class XliffStore {
 public:
  XliffStore(const SharedPath& file, std::optional<std::string_view> locale, SourceFormat source_format,
             NamespaceCatalogs& catalogs, std::optional<std::string_view> source_fallback, std::size_t expected_units)
      : file_(file),
        source_format_(source_format),
        catalogs_(catalogs),
        source_fallback_(source_fallback),
        expected_units_(expected_units) {
    if (locale) target_locale_ = std::string(*locale);
  }

  void languages(const std::optional<std::string>& source, const std::optional<std::string>& target) {
    if (source) declared_source_ = source_locale_ = declared_locale_text(*source);
    if (target) target_locale_ = declared_locale_text(*target);
  }

  // The id is hashed once, for both records' prefetches and for the unit's insertions when it
  // closes under that id.
  void prefetch(std::string_view id) {
    prefetched_hash_ = OrderedMap<Message>::hash_of(id);
    prefetched_.assign(id);
    source_record_.prefetch_hashed(catalogs_, prefetched_hash_);
    target_record_.prefetch_hashed(catalogs_, prefetched_hash_);
  }

  // `source` and `target` are patterns to build (XliffContent) or built already (Pattern).
  template <class Content>
  void unit(CompactString id, Content& source, bool source_any, Content& target, bool target_any,
            std::optional<std::string_view> comment) {
    const bool to_target = target_locale_ && target_any;
    if (!source_locale_ && source_fallback_) source_locale_ = std::string(*source_fallback_);
    const std::string_view key(id);
    const std::uint32_t hash = key == prefetched_ ? prefetched_hash_ : OrderedMap<Message>::hash_of(key);
    const std::optional<std::string_view> cleaned = comment ? clean_import_comment_text(*comment) : std::nullopt;
    if (source_locale_ && source_any) {
      if (LocaleSources* record = source_record_.get(catalogs_, *source_locale_, source_format_, expected_units_)) {
        insert_cleaned_imported_message(*record, hash, to_target ? id : std::move(id), pattern_of(source), cleaned,
                                        file_, std::nullopt);
      }
    }
    if (to_target) {
      if (LocaleSources* record = target_record_.get(catalogs_, *target_locale_, source_format_, expected_units_)) {
        insert_cleaned_imported_message(*record, hash, std::move(id), pattern_of(target), cleaned, file_,
                                        std::nullopt);
      }
    }
  }
  void unit(CompactString id, XliffContent& source, XliffContent& target, std::optional<std::string_view> comment) {
    unit(std::move(id), source, source.any, target, target.any, comment);
  }

  // The places among the catalogue's locales of the records unit_made would store a unit's source
  // and its target in (none where it stores nothing), the records asked for in the same order. The
  // records are not made room in: the stores on lanes of their own fill others.
  std::pair<std::optional<std::size_t>, std::optional<std::size_t>> places(const XliffRunItem& item) {
    std::pair<std::optional<std::size_t>, std::optional<std::size_t>> found;
    const bool to_target = target_locale_ && item.target_any;
    if (!source_locale_ && source_fallback_) source_locale_ = std::string(*source_fallback_);
    if (source_locale_ && item.source_any) {
      found.first = place_of(source_record_.get(catalogs_, *source_locale_, source_format_));
    }
    if (to_target) found.second = place_of(target_record_.get(catalogs_, *target_locale_, source_format_));
    return found;
  }
  // Starts loading the slots a unit made on a run's core takes in the records it is likely to go
  // to; the result is its id's index hash, for unit_made.
  std::uint32_t prefetch_made(const XliffRunItem& item) const {
    const std::uint32_t hash =
        OrderedMap<Message>::hash_of(std::string_view(item.source_any ? item.source_id : item.target_id));
    source_record_.prefetch_hashed(catalogs_, hash);
    target_record_.prefetch_hashed(catalogs_, hash);
    return hash;
  }

  // A unit made on a run's core, whose id's index hash is `hash`, moved into the records unit()
  // would store it in.
  void unit_made(XliffRunItem& item, std::uint32_t hash) {
    const bool to_target = target_locale_ && item.target_any;
    if (!source_locale_ && source_fallback_) source_locale_ = std::string(*source_fallback_);
    if (source_locale_ && item.source_any) {
      if (LocaleSources* record = source_record_.get(catalogs_, *source_locale_, source_format_, expected_units_)) {
        insert_imported_message_taking_comment(*record, hash, std::move(item.source_id), std::move(item.source_pattern),
                                               std::move(item.source_comment), file_, std::nullopt);
      }
    }
    if (to_target) {
      if (LocaleSources* record = target_record_.get(catalogs_, *target_locale_, source_format_, expected_units_)) {
        insert_imported_message_taking_comment(*record, hash, std::move(item.target_id), std::move(item.target_pattern),
                                               std::move(item.target_comment), file_, std::nullopt);
      }
    }
  }

  std::optional<std::string>& declared_source() { return declared_source_; }

 private:
  std::optional<std::size_t> place_of(const LocaleSources* record) {
    if (record == nullptr) return std::nullopt;
    if (record != last_record_ || catalogs_.size() != last_count_) {
      last_record_ = record;
      last_count_ = catalogs_.size();
      last_place_ = *catalogs_.index_of(record->locale);
    }
    return last_place_;
  }

  static Pattern pattern_of(XliffContent& content) { return content.pattern(); }
  static Pattern pattern_of(Pattern& pattern) { return std::move(pattern); }

  const SharedPath& file_;
  SourceFormat source_format_;
  NamespaceCatalogs& catalogs_;
  std::optional<std::string_view> source_fallback_;
  std::size_t expected_units_;
  std::optional<std::string> source_locale_;
  std::optional<std::string> target_locale_;
  std::optional<std::string> declared_source_;
  LocaleRecord source_record_, target_record_;
  // The id last prefetched and its index hash.
  std::string prefetched_;
  std::uint32_t prefetched_hash_ = 0;
  const LocaleSources* last_record_ = nullptr;
  std::size_t last_count_ = 0;
  std::size_t last_place_ = 0;
};

struct XliffRunSink {
  std::vector<XliffRunItem>* items;
  void languages(const std::optional<std::string>& source, const std::optional<std::string>& target) {
    XliffRunItem& item = items->emplace_back();
    item.is_languages = true;
    item.source_comment = OptionalText(source);
    item.target_comment = OptionalText(target);
  }
  void prefetch(std::string_view) {}
  void unit(CompactString id, XliffContent& source, XliffContent& target, std::optional<std::string_view> comment) {
    XliffRunItem& item = items->emplace_back();
    item.source_any = source.any;
    item.target_any = target.any;
    const std::optional<std::string_view> cleaned = comment ? clean_import_comment_text(*comment) : std::nullopt;
    if (target.any) {
      item.target_id = id;
      item.target_pattern = target.pattern();
      item.target_comment = OptionalText(cleaned);
    }
    if (source.any) {
      item.source_id = std::move(id);
      item.source_pattern = source.pattern();
      item.source_comment = OptionalText(cleaned);
    }
  }
};

using XliffRun = XmlRun<XliffRunItem>;

// The unit element of a file: "trans-unit" (1.2) or "unit" (2.x), as its first unit's end tag
// names it; none in a file without units.
std::optional<std::string_view> xliff_unit_element(std::string_view text) {
  for (std::size_t at = text.find("unit>"); at != std::string_view::npos; at = text.find("unit>", at + 1)) {
    const std::string_view before = text.substr(0, at);
    if (before.ends_with("</trans-")) return "trans-unit";
    if (before.ends_with("</")) return "unit";
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<std::string>> read_xliff(const std::filesystem::path&, const SharedPath& file,
                                              std::string_view text, std::optional<std::string_view> locale,
                                              SourceFormat source_format, NamespaceCatalogs& catalogs,
                                              std::optional<std::string_view> source_fallback,
                                              bool text_releasable) {
  const std::size_t expected_units = estimated_count(text, {"<trans-unit", "<unit"});
  XliffStore store(file, locale, source_format, catalogs, source_fallback, expected_units);
  // A large file is read in runs on several cores and stored in order as they come: the languages
  // declared between the units, and the locales asked for, in that order.
  XmlResume resume;
  const std::optional<std::string_view> unit = xliff_unit_element(text);
  if (text.size() >= import_run_sizes().from_bytes && unit) {
    const std::string end_tag = fmt::format("</{}>", *unit);
    const std::string start_tag = fmt::format("<{}", *unit);
    const auto read_run = [&](XliffRun& run, bool last) {
      run.items.reserve(estimated_count(text.substr(run.part.from, run.part.to - run.part.from), {start_tag}));
      XliffEventHandler handler;
      XliffRunSink sink{&run.items};
      read_xml_part(
          text, run.part, last, false, [&](const XmlEvent& e) { handler.on(e, sink); },
          [&](XmlEventKind kind, std::string_view name) {
            return kind == XmlEventKind::EndTag && name == *unit && handler.between_units();
          });
    };
    // The first lane reads the languages and asks for the records; two more store the sources and
    // the targets, each into a record of its own for the one language, put in place once all are
    // done. A unit whose records would not keep the lanes apart (a second language of its sources
    // or targets, one language for both, a record that holds messages already) and every unit
    // after it are stored by one lane alone once all are done.
    std::array<std::optional<std::size_t>, 2> lane_place;
    std::array<LocaleSources, 2> lane_record;
    std::optional<std::pair<std::size_t, std::size_t>> alone_from;
    // Per run: how many of its units the first lane has handed on, and how many lanes are still
    // to store it (the last one frees it).
    std::vector<std::size_t> handled;
    std::vector<std::atomic<std::uint8_t>> lanes_left;
    const auto store_run = [&](std::size_t r, std::vector<XliffRunItem>& items) {
      if (alone_from) return;
      for (std::size_t i = 0; i < items.size(); ++i) {
        XliffRunItem& item = items[i];
        if (item.is_languages) {
          const auto language = [](const OptionalText& text) {
            return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
          };
          store.languages(language(item.source_comment), language(item.target_comment));
          continue;
        }
        const std::pair<std::optional<std::size_t>, std::optional<std::size_t>> places = store.places(item);
        const std::array<std::optional<std::size_t>, 2> unit_place = {places.first, places.second};
        bool apart = !(unit_place[0] && unit_place[0] == unit_place[1]);
        for (std::size_t l = 0; l < 2 && apart; ++l) {
          if (!unit_place[l]) continue;
          const std::size_t other = 1 - l;
          apart = lane_place[l] ? *unit_place[l] == *lane_place[l]
                                : *unit_place[l] != lane_place[other] &&
                                      catalogs.entry(*unit_place[l]).second.messages.empty();
        }
        if (!apart) {
          alone_from.emplace(r, i);
          handled[r] = i;
          return;
        }
        for (std::size_t l = 0; l < 2; ++l) {
          if (!unit_place[l] || lane_place[l]) continue;
          lane_place[l] = unit_place[l];
          lane_record[l].messages.reserve(expected_units);
        }
        item.hash = OrderedMap<Message>::hash_of(std::string_view(item.source_any ? item.source_id : item.target_id));
        item.to_source_lane = unit_place[0].has_value();
        item.to_target_lane = unit_place[1].has_value();
      }
      handled[r] = items.size();
    };
    const auto store_lane = [&](std::size_t lane, std::size_t r, std::vector<XliffRunItem>& items) {
      const std::size_t count = handled[r];
      const bool source = lane == 1;
      LocaleSources& record = lane_record[source ? 0 : 1];
      constexpr std::size_t kAhead = 16;
      // Each id's slot is loaded a few units ahead of its insertion.
      const auto prefetch = [&](std::size_t i) {
        if (source ? items[i].to_source_lane : items[i].to_target_lane) record.messages.prefetch_hashed(items[i].hash);
      };
      for (std::size_t i = 0; i < std::min(kAhead, count); ++i) prefetch(i);
      for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count) prefetch(i + kAhead);
        XliffRunItem& item = items[i];
        if (source && item.to_source_lane) {
          insert_imported_message_taking_comment(record, item.hash, std::move(item.source_id),
                                                 std::move(item.source_pattern), std::move(item.source_comment),
                                                 file, std::nullopt);
        } else if (!source && item.to_target_lane) {
          insert_imported_message_taking_comment(record, item.hash, std::move(item.target_id),
                                                 std::move(item.target_pattern), std::move(item.target_comment),
                                                 file, std::nullopt);
        }
      }
      if (lanes_left[r].fetch_sub(1, std::memory_order_acq_rel) == 1 && count == items.size()) {
        std::vector<XliffRunItem>().swap(items);
      }
    };
    // One count per run: the runs are cut as read_and_store_xml_runs cuts them.
    handled.assign(xml_parts(text, end_tag).size(), 0);
    lanes_left = std::vector<std::atomic<std::uint8_t>>(handled.size());
    for (std::atomic<std::uint8_t>& left : lanes_left) left.store(2, std::memory_order_relaxed);
    XmlRunsStored<XliffRunItem> stored = read_and_store_xml_runs<XliffRunItem>(text, end_tag, text_releasable,
                                                                               read_run, store_run, store_lane, 2);
    for (std::size_t l = 0; l < 2; ++l) {
      if (lane_place[l]) catalogs.entry(*lane_place[l]).second.messages = std::move(lane_record[l].messages);
    }
    if (alone_from) {
      for (std::size_t r = alone_from->first; r < stored.stored; ++r) {
        std::vector<XliffRunItem>& items = stored.runs[r].items;
        for (std::size_t i = r == alone_from->first ? alone_from->second : 0; i < items.size(); ++i) {
          XliffRunItem& item = items[i];
          if (!item.is_languages) {
            store.unit_made(item, store.prefetch_made(item));
            continue;
          }
          const auto language = [](const OptionalText& text) {
            return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
          };
          store.languages(language(item.source_comment), language(item.target_comment));
        }
        std::vector<XliffRunItem>().swap(items);
      }
    }
    if (!stored.resume) return std::move(store.declared_source());
    resume = std::move(*stored.resume);
  }
  // What the runs did not store is read from the front, or from where they stopped.
  XliffEventHandler handler;
  XmlPullReader reader = resume.reader(text);
  Result<void> read = read_events(reader, false, [&](const XmlEvent& e) { handler.on(e, store); });
  if (!read) return std::move(read).error();
  return std::move(store.declared_source());
}

namespace {

// find_xml_attribute_value of each name, in one pass over the text: every `name="` ends in '="',
// so only those places are looked at, and the pass ends once every name is found. A file that
// lacks a name (an XLIFF 1.2 file has no srcLang) is read to its end once rather than once a name.
template <std::size_t N>
std::array<std::optional<std::string>, N> first_attribute_values(std::string_view text,
                                                                  const std::array<std::string_view, N>& names) {
  std::array<std::optional<std::string>, N> values;
  std::array<bool, N> found{};
  std::size_t left = N;
  for (std::size_t at = text.find("=\""); at != std::string_view::npos && left > 0; at = text.find("=\"", at + 1)) {
    for (std::size_t n = 0; n < N; ++n) {
      if (found[n] || at < names[n].size() || text.substr(at - names[n].size(), names[n].size()) != names[n]) continue;
      found[n] = true;
      --left;
      const std::size_t start = at + 2;
      const std::size_t close = text.find('"', start);
      if (close == std::string_view::npos) continue;
      const std::string_view value = trim_unicode_white_space(text.substr(start, close - start));
      if (!value.empty()) values[n] = std::string(value);
    }
  }
  return values;
}

}  // namespace

Result<void> import_xliff(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings) {
  auto warn = [&](std::string text) {
    Diagnostic warning = Diagnostic::warning(DiagnosticCode::SyntaxError, std::move(text));
    warning.file = input.path;
    warnings.push_back(std::move(warning));
  };
  const std::string path_text = to_utf8_lossy(input.path.native());
  bool names_source = false;
  constexpr std::array<std::string_view, 4> kLanguageAttributes = {"srcLang", "source-language", "trgLang",
                                                                   "target-language"};
  const std::array<std::optional<std::string>, 4> values = first_attribute_values(input.text, kLanguageAttributes);
  for (std::size_t a = 0; a < kLanguageAttributes.size(); ++a) {
    const std::string_view attribute = kLanguageAttributes[a];
    const std::optional<std::string>& value = values[a];
    if (!value) continue;
    const bool source = attribute[0] == 's';
    names_source = names_source || source;
    if (!declared_locale(*value)) {
      warn(fmt::format("{} '{}' of {} names no locale; its {} texts are left out", attribute, *value, path_text,
                       source ? "source" : "target"));
    }
  }
  std::optional<std::string_view> source_fallback;
  if (!names_source && !input.source_locale.empty()) {
    source_fallback = input.source_locale;
    if (!input.source_locale_given) {
      warn(fmt::format("{} names no source language; its source texts are read as {}", path_text,
                       input.source_locale));
    }
  }
  LINGROVE_TRY(read_xliff(input.path, input.file, input.text, input.locale, input.source_format, catalogs,
                          source_fallback, input.text_releasable));
  return {};
}

// ---------------------------------------------------------------------------------------------
// WiX, WPF and RESX

namespace {

// Reads a WiX localization file. The entries belong to the culture the file has settled at its
// end. With `direct`, they go to that record as they are read, while the culture is the one the
// first entry saw and the record was empty then: a file names its culture once, on its root, so
// the entries never all wait at once. A culture named again after an entry undoes what went in and
// answers none: the file is then read again with `direct` off, its entries held to the end.
std::optional<Result<void>> read_wix_wxl(const ReaderInput& input, NamespaceCatalogs& catalogs, bool direct) {
  // A deque, since a vector would move every waiting entry each time it grows; each one leaves it
  // as it is stored.
  struct Entry {
    std::string id;
    Pattern pattern;
    std::optional<std::string> comment;
  };
  std::optional<std::string> culture = std::string(input.locale);
  std::optional<std::string> open_id, open_value;
  PendingComment pending;
  std::string open_text;
  std::deque<Entry> entries;
  // The record the entries go to as they are read, once the first one found it empty.
  LocaleSources* record = nullptr;
  bool record_created = false;
  bool undone = false;
  ImportedMessageWriter writer(input.file);
  // What went in comes out again; a record made for it goes too.
  auto undo = [&] {
    writer.flush();
    if (record == nullptr) return;
    if (record_created) {
      const LocaleId created = record->locale;
      catalogs.erase(created);
    } else {
      record->messages.clear();
    }
    record = nullptr;
  };
  auto add = [&](std::string id, Pattern pattern) {
    if (direct && record == nullptr && entries.empty()) {
      const std::size_t before = catalogs.size();
      LocaleSources* found = catalog_for_locale(catalogs, *culture, input.source_format);
      if (found != nullptr && found->messages.empty()) {
        record = found;
        record_created = catalogs.size() > before;
        record->messages.reserve(estimated_count(input.text, {"<String"}));
      }
    }
    if (record != nullptr) {
      writer.add(*record, std::move(id), std::move(pattern), pending.view());
    } else {
      std::optional<std::string> comment;
      if (pending.set) comment = pending.text;
      entries.push_back({std::move(id), std::move(pattern), std::move(comment)});
    }
    pending.reset();
  };
  Result<void> read = read_events(input.text, false, [&](const XmlEvent& e) {
    if (undone) return;
    if (is_content(e)) {
      if (open_id) append_content(open_text, e);
      return;
    }
    if (e.kind == XmlEventKind::Comment) {
      pending.offer(e);
    } else if (e.kind == XmlEventKind::StartTag && e.name == "WixLocalization") {
      if (auto value = element_attribute(e, "Culture")) {
        culture = std::move(value);
        if (record != nullptr) {
          undo();
          undone = true;
        }
      }
    } else if (e.kind == XmlEventKind::StartTag && e.name == "String") {
      open_id = element_attribute(e, "Id");
      if (record != nullptr && open_id) record->messages.prefetch(*open_id);
      open_value = element_attribute(e, "Value");
      open_text.clear();
    } else if (e.kind == XmlEventKind::EmptyTag && e.name == "String") {
      if (auto id = element_attribute(e, "Id")) {
        const std::optional<std::string> value = element_attribute(e, "Value");
        add(std::move(*id), parse_brace_placeholders(value ? *value : ""));
      }
    } else if (e.kind == XmlEventKind::EndTag && e.name == "String" && open_id) {
      // A Value attribute stands in for an element without text.
      const std::string_view text = open_text.empty() && open_value ? *open_value : open_text;
      add(std::move(*open_id), parse_brace_placeholders(text));
      open_id.reset();
      open_text.clear();
    }
  });
  if (undone) return std::nullopt;
  if (!read) {
    undo();
    return read;
  }
  if (record != nullptr) {
    writer.flush();
    return Result<void>();
  }
  if (!culture) return Result<void>();
  LocaleSources* catalog = catalog_for_locale(catalogs, *culture, input.source_format);
  if (catalog == nullptr) return Result<void>();
  // The count is known here: the record grows once instead of doubling its way up. A few entries
  // ahead, the index slot of the key is loaded while this one is stored.
  catalog->messages.reserve(catalog->messages.size() + entries.size());
  constexpr std::size_t kAhead = 8;
  while (!entries.empty()) {
    if (entries.size() > kAhead) catalog->messages.prefetch(entries[kAhead].id);
    Entry& entry = entries.front();
    store(*catalog, input.file, std::move(entry.id), std::move(entry.pattern), view(entry.comment));
    entries.pop_front();
  }
  return Result<void>();
}

}  // namespace

Result<void> import_wix_wxl(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  if (std::optional<Result<void>> read = read_wix_wxl(input, catalogs, true)) return std::move(*read);
  return *read_wix_wxl(input, catalogs, false);
}

Result<void> import_wpf_xaml(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  if (catalog->messages.empty()) catalog->messages.reserve(estimated_count(input.text, {"String "}));
  std::optional<std::string> open_key;
  std::uint32_t open_hash = 0;  // of open_key in the record's index
  PendingComment pending;
  std::string open_text;
  return read_events(input.text, true, [&](const XmlEvent& e) {
    if (is_content(e)) {
      if (open_key) append_content(open_text, e);
      return;
    }
    if (e.kind == XmlEventKind::Comment) {
      pending.offer(e);
    } else if (e.kind == XmlEventKind::StartTag && xml_local_name(e.name) == "String") {
      open_key = element_attribute(e, "x:Key");
      if (!open_key) open_key = element_attribute(e, "Key");
      // The key's slot in the record loads while the text is read; the key is hashed once, for
      // that and for its insertion.
      if (open_key) {
        open_hash = catalog->messages.hash_of(*open_key);
        catalog->messages.prefetch_hashed(open_hash);
      }
      open_text.clear();
    } else if (e.kind == XmlEventKind::EndTag && xml_local_name(e.name) == "String" && open_key) {
      std::string_view text = open_text;
      if (text.starts_with("{}")) text.remove_prefix(2);
      const std::optional<std::string_view> comment = pending.view();
      insert_cleaned_imported_message(*catalog, open_hash, std::move(*open_key), parse_brace_placeholders(text),
                                      comment ? clean_import_comment_text(*comment) : std::nullopt, input.file,
                                      std::nullopt);
      open_key.reset();
      pending.reset();
    }
  });
}

Result<void> import_resx(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  if (catalog->messages.empty()) catalog->messages.reserve(estimated_count(input.text, {"<data "}));
  enum class Child : std::uint8_t { None, Value, Comment };
  bool entry_open = false;
  std::optional<std::string> name, value, comment;
  std::uint32_t name_hash = 0;  // of name in the record's index
  Child child = Child::None;
  std::string child_text;
  return read_events(input.text, true, [&](const XmlEvent& e) {
    if (is_content(e)) {
      if (child == Child::None) return;
      // A CDATA section is the value exactly as written, line ends included.
      if (e.kind == XmlEventKind::CData) {
        child_text.append(e.raw);
      } else {
        append_content(child_text, e);
      }
      return;
    }
    const std::string_view local = xml_local_name(e.name);
    if (e.kind == XmlEventKind::StartTag) {
      if (local == "data") {
        entry_open = !element_attribute(e, "type") && !element_attribute(e, "mimetype");
        if (entry_open) {
          name = element_attribute(e, "name");
          // The name's slot in the record loads while the value is read; the name is hashed
          // once, for that and for its insertion.
          if (name) {
            name_hash = catalog->messages.hash_of(*name);
            catalog->messages.prefetch_hashed(name_hash);
          }
          value.reset();
          comment.reset();
        }
      } else if (entry_open && (local == "value" || local == "comment")) {
        child = local == "value" ? Child::Value : Child::Comment;
        child_text.clear();
      }
      return;
    }
    if (e.kind != XmlEventKind::EndTag) return;
    if (local == "value" && child == Child::Value) {
      value = std::move(child_text);
      child_text.clear();
      child = Child::None;
    } else if (local == "comment" && child == Child::Comment) {
      comment = clean_import_comment(child_text);
      child = Child::None;
    } else if (local == "data" && entry_open) {
      if (name && value && !blank(*name)) {
        // The comment was cleaned when its element closed.
        insert_cleaned_imported_message(*catalog, name_hash, std::move(*name), parse_brace_placeholders(*value),
                                        view(comment), input.file, std::nullopt);
      }
      entry_open = false;
      child = Child::None;
    }
  });
}

}  // namespace lingrove
