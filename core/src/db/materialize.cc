#include "db/materialize.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "compiler/source_parser.h"
#include "config/config_io.h"
#include "db/disk_sync.h"
#include "db/indexing.h"
#include "importers/writer.h"
#include "model/locale_id.h"
#include "model/ordered_map.h"
#include "parser/fluent_syntax.h"
#include "status/white_space.h"

namespace lingrove::db {
namespace {

namespace fs = std::filesystem;
using status_text::trim;

// A JSON array of strings as SQLite reads it; anything else is an empty list.
Result<std::vector<std::string>> read_string_list(Connection& connection, const std::string& json) {
  LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(
                                       "SELECT value, type FROM json_each(CASE WHEN json_valid(?1) AND "
                                       "json_type(?1) = 'array' THEN ?1 ELSE '[]' END)"));
  select.bind(1, json);
  std::vector<std::string> items;
  while (true) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    if (select.column_text(1) != "text") return std::vector<std::string>();
    items.push_back(select.column_text(0));
  }
  return items;
}

struct CatalogueEntry {
  std::string body;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::optional<std::string> comment;
  bool attributes_valid = true;
};

// Lines as the renderer splits them: at '\n', a '\r' before it dropped, a last line only when
// it is not empty.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    if (newline == std::string_view::npos) {
      f(text.substr(pos));
      return;
    }
    std::string_view line = text.substr(pos, newline - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    pos = newline + 1;
  }
}

bool is_canonical_locale(const std::string& locale) {
  auto parsed = parse_locale_id(locale);
  return parsed && parsed->to_string() == locale;
}

// A stored path may only name a file below its base directory: rows can come from another
// installation, so nothing in them is trusted to stay inside the project.
bool is_safe_rel_path(std::string_view rel_path) {
  if (rel_path.empty() || rel_path.front() == '/' || rel_path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = rel_path.find('/', start);
    const std::string_view part = rel_path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

CoreError io_error(const fs::path& path, int error) {
  return CoreError::io(path, std::error_code(error, std::system_category()));
}

// Writes beside the target and renames over it, so a failed write never leaves a truncated
// catalogue. The path is known to be no link (see materialize_project).
Result<void> replace_file(const fs::path& target, std::string_view bytes) {
  fs::path temporary = target;
  temporary.replace_filename("." + target.filename().string() + ".lingrove-" + std::to_string(::getpid()) + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return io_error(target, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return io_error(target, saved);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    return io_error(target, saved);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    return io_error(target, saved);
  }
  return {};
}

}  // namespace

Result<std::vector<SourceFileRow>> list_source_files(Connection& connection, std::int64_t project_id,
                                                     const std::optional<std::string>& locale) {
  LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(
                                       "SELECT id, locale, rel_path, is_flat_file, resource_comments_json, "
                                       "entry_order_json FROM source_files WHERE project_id = ?1 AND "
                                       "(?2 IS NULL OR locale = ?2) ORDER BY locale ASC, rel_path ASC"));
  select.bind(1, project_id).bind(2, locale);
  struct Raw {
    SourceFileRow row;
    std::string comments_json;
    std::string order_json;
  };
  std::vector<Raw> raw;
  while (true) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    raw.push_back({SourceFileRow{select.column_int(0), select.column_text(1), select.column_text(2),
                                 select.column_int(3) != 0, {}, {}},
                   select.column_text(4), select.column_text(5)});
  }
  std::vector<SourceFileRow> rows;
  rows.reserve(raw.size());
  for (Raw& file : raw) {
    LINGROVE_TRY_ASSIGN(file.row.resource_comments, read_string_list(connection, file.comments_json));
    LINGROVE_TRY_ASSIGN(file.row.entry_order, read_string_list(connection, file.order_json));
    rows.push_back(std::move(file.row));
  }
  return rows;
}

namespace {

using CatalogueEntries = InsertionOrderedMap<std::string, CatalogueEntry, StringHash>;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Text of a catalogue on disk that no entry row holds, because the parser could not read it (a
// broken entry) or reads past it (a group comment, a comment attached to nothing): rewriting the
// file from the database keeps it where it stood, before the entry that followed it.
struct KeptText {
  std::string text;  // whole lines, trailing blank lines dropped, ending with a line feed
  // Index into KeptTexts::following of the first readable entry after it; following.size() at
  // the end of the file.
  std::size_t next_entry = 0;
  // Text that would join the entry before it (an indented line, or in Fluent a line starting with
  // "[", "*" or "}") goes to the top of the file, the one place such text stands on its own.
  bool at_top = false;
};

struct KeptTexts {
  std::vector<KeptText> pieces;
  // The keys of the readable entries, in file order (terms with their "-").
  std::vector<std::string> following;
};

// Collects line ranges [begin, end) of bytes that the database does not hold; ranges with only
// white space between them become one piece, so their own layout stays as written.
class KeptTextBuilder {
 public:
  KeptTextBuilder(std::string_view text, bool fluent) : text_(text), fluent_(fluent) {}

  void lose(std::size_t begin, std::size_t end) {
    if (begin >= end) return;
    if (open_ && status_text::trim(text_.substr(end_, begin > end_ ? begin - end_ : 0)).empty()) {
      end_ = std::max(end_, end);
      return;
    }
    close();
    if (after_entry_) {
      begin = skip_absorbed(begin);
      if (begin >= end) return;
    }
    after_entry_ = false;
    open_ = true;
    begin_ = begin;
    end_ = end;
  }

  void readable(std::string key) {
    close();
    after_entry_ = fluent_;
    kept_.following.push_back(std::move(key));
  }

  // An earlier definition of a key that a later one replaces: it goes right before the entry that
  // replaced it, where reading the file again still lets the later one win.
  void superseded(std::size_t begin, std::size_t end, std::string key) {
    close();
    open_ = true;
    begin_ = begin;
    end_ = end;
    close();
    after_entry_ = false;
    kept_.following.push_back(std::move(key));
  }

  // A stored line (a resource comment) between two lost ranges keeps them apart.
  void separate() {
    close();
    after_entry_ = false;
  }

  KeptTexts finish() {
    close();
    return std::move(kept_);
  }

 private:
  void close() {
    if (!open_) return;
    open_ = false;
    std::string_view piece = status_text::trim_trailing(text_.substr(begin_, end_ - begin_));
    if (piece.empty()) return;
    // Leading empty lines go too; the first line keeps its indentation.
    for (std::size_t newline = piece.find('\n');
         newline != std::string_view::npos && status_text::trim(piece.substr(0, newline)).empty();
         newline = piece.find('\n')) {
      piece.remove_prefix(newline + 1);
    }
    const char first = piece.front();
    const bool joins = first == ' ' || first == '\t' || (fluent_ && (first == '[' || first == '*' || first == '}'));
    kept_.pieces.push_back(KeptText{std::string(piece) + "\n", kept_.following.size(), joins});
  }

  // The raw body of a Fluent entry runs on over lines that continue one (indented, or starting
  // with "[", "*" or "}") and the empty lines between them, whatever the parser made of them: such
  // lines right after an entry are held by its row already.
  std::size_t skip_absorbed(std::size_t pos) const {
    const auto line_at = [&](std::size_t at) {
      const std::size_t newline = text_.find('\n', at);
      return std::pair{text_.substr(at, (newline == std::string_view::npos ? text_.size() : newline) - at),
                       newline == std::string_view::npos ? text_.size() : newline + 1};
    };
    const auto continues = [](std::string_view line) {
      return !line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '[' ||
                               line.front() == '*' || line.front() == '}');
    };
    while (pos < text_.size()) {
      const auto [line, next] = line_at(pos);
      if (continues(line)) {
        pos = next;
        continue;
      }
      if (!status_text::trim(line).empty()) break;
      std::size_t after = next;
      while (after < text_.size() && status_text::trim(line_at(after).first).empty() &&
             !continues(line_at(after).first)) {
        after = line_at(after).second;
      }
      if (after >= text_.size() || !continues(line_at(after).first)) break;
      pos = after;
    }
    return pos;
  }

  std::string_view text_;
  bool fluent_;
  KeptTexts kept_;
  bool after_entry_ = false;  // nothing but an entry's own lines since the last readable entry
  bool open_ = false;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The start of the line holding `offset`, and the end of the line holding the byte before `end`
// (past its line feed).
std::size_t line_start(std::string_view text, std::size_t offset, std::size_t floor) {
  const std::size_t newline = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  return std::max(floor, newline == std::string_view::npos ? 0 : newline + 1);
}

std::size_t line_end(std::string_view text, std::size_t end) {
  if (end == 0 || text[end - 1] == '\n') return end;
  const std::size_t newline = text.find('\n', end);
  return newline == std::string_view::npos ? text.size() : newline + 1;
}

// The start of the line `lines` lines above the one starting at `start`.
std::size_t lines_above(std::string_view text, std::size_t start, std::size_t lines, std::size_t floor) {
  for (; lines > 0 && start > floor; --lines) start = line_start(text, start - 1, floor);
  return start;
}

// Fluent: junk, comments that are neither attached to an entry nor resource comments, and
// definitions that a later one of the same id replaces.
KeptTexts unread_fluent_text(std::string_view text) {
  const std::size_t floor = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  struct Item {
    enum Kind : std::uint8_t { kEntry, kSeparator, kLost } kind;
    std::string key;  // entries only
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::vector<Item> items;
  std::unordered_map<std::string_view, std::size_t> last;  // key to the index of its last definition
  fluent::EntryReader reader(text);
  while (std::optional<fluent::Entry> entry = reader.next()) {
    const std::size_t begin = line_start(text, entry->span.start, floor);
    const std::size_t end = line_end(text, entry->span.end);
    if (const auto* message = std::get_if<fluent::Message>(&entry->value)) {
      const std::size_t comment = message->comment ? message->comment->lines.size() : 0;
      items.push_back({Item::kEntry, std::string(message->id), lines_above(text, begin, comment, floor), end});
    } else if (const auto* term = std::get_if<fluent::Term>(&entry->value)) {
      const std::size_t comment = term->comment ? term->comment->lines.size() : 0;
      items.push_back({Item::kEntry, "-" + std::string(term->id), lines_above(text, begin, comment, floor), end});
    } else if (const auto* comment = std::get_if<fluent::Comment>(&entry->value);
               comment != nullptr && comment->level == fluent::CommentLevel::Resource) {
      items.push_back({Item::kSeparator, {}, begin, end});
    } else {
      items.push_back({Item::kLost, {}, begin, end});
    }
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind == Item::kEntry) last[items[i].key] = i;
  }
  KeptTextBuilder kept(text, true);
  for (std::size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    switch (item.kind) {
      case Item::kEntry:
        if (last[item.key] == i) {
          kept.readable(std::move(item.key));
        } else {
          kept.superseded(item.begin, item.end, item.key);
        }
        break;
      case Item::kSeparator: kept.separate(); break;
      case Item::kLost: kept.lose(item.begin, item.end); break;
    }
  }
  return kept.finish();
}

struct Mf2Line {
  std::size_t begin = 0;  // byte offsets of the line in the text, its line end excluded
  std::size_t end = 0;
  std::size_t next = 0;   // where the following line starts
  bool blank = false;
  bool indented = false;
};

// MessageFormat 2: lines the reader does not take into an entry (group comments, comments that
// precede no entry, lines that start none, entries whose body does not parse), read line by line
// as the reader reads them. An entry was read when the parser put a definition on its line.
KeptTexts unread_mf2_text(std::string_view text, std::string_view path, std::string_view locale) {
  const ParseOutput parsed = parse_mf2_resource(text, path, locale);
  std::vector<bool> read_lines;
  const auto mark = [&](std::optional<std::uint64_t> line) {
    if (!line) return;
    if (read_lines.size() <= *line) read_lines.resize(*line + 1, false);
    read_lines[*line] = true;
  };
  for (const auto& [key, message] : parsed.resource.messages) mark(message.line);
  for (const DuplicateEntry& duplicate : parsed.resource.duplicates) {
    mark(duplicate.first_line);
    mark(duplicate.second_line);
  }

  const std::size_t floor = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  std::vector<Mf2Line> lines;
  for (std::size_t pos = floor; pos < text.size();) {
    const std::size_t newline = text.find('\n', pos);
    Mf2Line line;
    line.begin = pos;
    line.end = newline == std::string_view::npos ? text.size() : newline;
    line.next = newline == std::string_view::npos ? text.size() : newline + 1;
    std::string_view content = text.substr(line.begin, line.end - line.begin);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    line.blank = status_text::trim(content).empty();
    line.indented = !content.empty() && (content.front() == ' ' || content.front() == '\t');
    lines.push_back(line);
    pos = line.next;
  }

  KeptTextBuilder kept(text, false);
  std::optional<std::size_t> pending;  // first line of the comment lines waiting for an entry
  const auto lose_pending = [&](std::size_t before) {
    if (pending) kept.lose(lines[*pending].begin, lines[before - 1].next);
    pending.reset();
  };
  for (std::size_t i = 0; i < lines.size();) {
    const Mf2Line& line = lines[i];
    const std::string_view content = text.substr(line.begin, line.end - line.begin);
    if (line.blank) {
      lose_pending(i);
      ++i;
      continue;
    }
    if (!line.indented && content.starts_with('#')) {
      if (content.starts_with("###")) {
        lose_pending(i);
        kept.separate();
      } else if (content.starts_with("##")) {
        lose_pending(i);
        kept.lose(line.begin, line.next);
      } else if (!pending) {
        pending = i;
      }
      ++i;
      continue;
    }
    // The entry's continuation lines: indented ones, and blank ones that more indented lines follow.
    std::size_t end = i + 1;
    while (end < lines.size()) {
      if (lines[end].indented) {
        ++end;
        continue;
      }
      if (!lines[end].blank) break;
      std::size_t after = end;
      while (after < lines.size() && lines[after].blank) ++after;
      if (after == lines.size() || !lines[after].indented) break;
      end = after;
    }
    while (end > i + 1 && lines[end - 1].blank) --end;
    const bool read = !line.indented && i + 1 < read_lines.size() && read_lines[i + 1];
    if (read) {
      std::string key(status_text::trim(content.substr(0, content.find('='))));
      const Message* survivor = parsed.resource.messages.find(key);
      if (survivor != nullptr && survivor->line != i + 1) {
        kept.superseded(lines[pending.value_or(i)].begin, lines[end - 1].next, std::move(key));
      } else {
        kept.readable(std::move(key));
      }
      pending.reset();
    } else {
      kept.lose(lines[pending.value_or(i)].begin, lines[end - 1].next);
      pending.reset();
    }
    i = end;
  }
  lose_pending(lines.size());
  return kept.finish();
}

// The catalogue entries of one locale's files (all of them, or the one file), by file id. The
// locale lets the (project_id, locale) index narrow the rows, as entries have no index on file_id;
// attributes come out of each object in document order, which is json_each's id order.
Result<std::unordered_map<std::int64_t, CatalogueEntries>> read_catalogue_entries(
    Connection& connection, std::int64_t project_id, const std::string& locale, std::optional<std::int64_t> file_id) {
  LINGROVE_TRY_ASSIGN(
      auto select,
      connection.prepare_cached(
          "SELECT e.file_id, e.id, e.entry_kind, e.entry_key, e.raw_body, e.comment, a.key, a.value, a.type, "
          "json_valid(e.attributes_json) AND json_type(e.attributes_json) = 'object' FROM entries AS e "
          "LEFT JOIN json_each(CASE WHEN json_valid(e.attributes_json) AND json_type(e.attributes_json) = 'object' "
          "THEN e.attributes_json ELSE '{}' END) AS a WHERE e.project_id = ?1 AND e.locale = ?2 "
          "AND e.file_id IS NOT NULL AND (?3 IS NULL OR e.file_id = ?3) ORDER BY e.file_id ASC, e.id ASC, a.id ASC"));
  select.bind(1, project_id).bind(2, locale).bind(3, file_id);
  std::unordered_map<std::int64_t, CatalogueEntries> files;
  CatalogueEntries* entries = nullptr;
  std::int64_t current_file = 0;
  std::int64_t current = 0;
  CatalogueEntry* entry = nullptr;
  while (true) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    const std::int64_t file = select.column_int(0);
    const std::int64_t id = select.column_int(1);
    if (entries == nullptr || file != current_file) {
      current_file = file;
      entries = &files[file];
      entry = nullptr;
    }
    if (entry == nullptr || id != current) {
      current = id;
      std::string key = select.column_text(3);
      if (select.column_text(2) == "term") key.insert(0, 1, '-');
      CatalogueEntry fresh{select.column_text(4), {}, select.column_optional_text(5), select.column_int(9) != 0};
      auto [position, inserted] = entries->insert_or_assign(std::move(key), std::move(fresh));
      (void)inserted;
      entry = &entries->entry(position).second;
    }
    if (select.column_is_null(6)) continue;
    if (select.column_text(8) != "text") {
      entry->attributes_valid = false;
      continue;
    }
    entry->attributes.emplace_back(select.column_text(6), select.column_text(7));
  }
  return files;
}

std::string render_catalogue(const CatalogueEntries& entries, const SourceFileRow& file, bool fluent,
                             const KeptTexts* kept = nullptr) {
  std::vector<std::size_t> order;  // indices into entries
  order.reserve(entries.size());
  std::vector<bool> placed(entries.size(), false);
  for (const std::string& key : file.entry_order) {
    const auto index = entries.index_of(key);
    if (!index || placed[*index]) continue;
    placed[*index] = true;
    order.push_back(*index);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!placed[i]) order.push_back(i);
  }

  // Where each kept piece goes: before the first entry of `order` that follows it on disk and is
  // still stored, else at the end (order.size()).
  std::vector<std::size_t> kept_slot;
  if (kept != nullptr && !kept->pieces.empty()) {
    std::vector<std::size_t> order_position(entries.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) order_position[order[i]] = i;
    std::vector<std::size_t> next_slot(kept->following.size() + 1, order.size());
    for (std::size_t k = kept->following.size(); k-- > 0;) {
      const auto index = entries.index_of(kept->following[k]);
      next_slot[k] = index ? order_position[*index] : next_slot[k + 1];
    }
    kept_slot.reserve(kept->pieces.size());
    for (const KeptText& piece : kept->pieces) kept_slot.push_back(next_slot[piece.next_entry]);
  }

  std::string out;
  bool previous_block = false;
  bool first = true;
  std::size_t next_piece = 0;
  // Kept pieces stand apart: an empty line before and after each.
  const auto write_pieces_before = [&](std::size_t slot) {
    for (; next_piece < kept_slot.size() && kept_slot[next_piece] <= slot; ++next_piece) {
      const KeptText& piece = kept->pieces[next_piece];
      if (piece.at_top) continue;
      if (!first) out += '\n';
      first = false;
      previous_block = true;
      out += piece.text;
    }
  };
  if (kept != nullptr) {
    for (const KeptText& piece : kept->pieces) {
      if (!piece.at_top) continue;
      out += piece.text;
      out += '\n';
    }
  }
  for (const std::string& comment : file.resource_comments) {
    for_each_line(comment, [&](std::string_view line) {
      if (trim(line).empty()) {
        out += "###\n";
      } else {
        out += "### ";
        out += line;
        out += '\n';
      }
    });
    out += '\n';
  }

  for (std::size_t slot = 0; slot < order.size(); ++slot) {
    write_pieces_before(slot);
    const auto& [key, e] = entries.entry(order[slot]);
    static const std::vector<std::pair<std::string, std::string>> kNone;
    const auto& attributes = e.attributes_valid ? e.attributes : kNone;
    const bool multi_line = e.body.find('\n') != std::string::npos;
    const bool block = multi_line || (fluent && !attributes.empty());
    const bool has_comment = e.comment && !trim(*e.comment).empty();
    if (!first && (block || has_comment || previous_block)) out += '\n';
    first = false;
    previous_block = block;
    if (has_comment) {
      for_each_line(*e.comment, [&](std::string_view line) {
        const std::string_view trimmed = trim(line);
        if (trimmed.empty()) {
          out += "#\n";
        } else {
          out += "# ";
          out += trimmed;
          out += '\n';
        }
      });
    }
    out += key;
    if (e.body.empty()) {
      out += fluent ? " =\n" : " = {{}}\n";
    } else if (!multi_line) {
      out += " = ";
      out += e.body;
      out += '\n';
    } else {
      out += " =\n";
      for_each_line(e.body, [&](std::string_view line) {
        out += "    ";
        out += line;
        out += '\n';
      });
    }
    if (!fluent) continue;
    for (const auto& [name, value] : attributes) {
      out += "    .";
      out += name;
      if (value.find('\n') == std::string::npos) {
        out += " = ";
        out += value;
        out += '\n';
        continue;
      }
      out += " =\n";
      for_each_line(value, [&](std::string_view line) {
        out += "        ";
        out += line;
        out += '\n';
      });
    }
  }
  write_pieces_before(order.size());
  return out;
}

// The text of the catalogue being replaced; none when there is no file yet.
Result<std::optional<std::string>> read_existing_catalogue(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return std::optional<std::string>();
  if (error) return CoreError::io(path, error);
  LINGROVE_TRY_ASSIGN(std::string text, read_utf8_file(path));
  return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<std::string> materialize_source_file(Connection& connection, const ProjectRow& project,
                                            const SourceFileRow& file) {
  LINGROVE_TRY_ASSIGN(auto files, read_catalogue_entries(connection, project.id, file.locale, file.id));
  static const CatalogueEntries kNoEntries;
  const auto found = files.find(file.id);
  return render_catalogue(found == files.end() ? kNoEntries : found->second, file,
                          project.source_format == SourceFormat::Fluent);
}

Result<MaterializeReport> materialize_project(TranslationDatabase& db, const fs::path& root,
                                              const LingroveConfig& config, const std::optional<std::string>& locale) {
  LINGROVE_TRY_ASSIGN(const std::optional<ProjectRow> project, find_project_row(db, root));
  if (!project) {
    return CoreError::storage(fmt::format("project at {} is not initialized in the database", root.string()));
  }
  Connection& connection = db.connection();
  const fs::path source_root = root / config.project.source_dir;
  LINGROVE_TRY_ASSIGN(const std::vector<SourceFileRow> files, list_source_files(connection, project->id, locale));

  std::vector<fs::path> paths;
  paths.reserve(files.size());
  for (const SourceFileRow& file : files) {
    const bool locale_ok = file.is_flat_file || is_canonical_locale(file.locale);
    if (!locale_ok || !is_safe_rel_path(file.rel_path)) {
      const std::string shown = file.is_flat_file ? file.rel_path : file.locale + "/" + file.rel_path;
      return CoreError::storage(fmt::format("invalid stored source path '{}'", shown));
    }
    // A link anywhere below the source directory, the catalogue itself included, would carry the
    // write outside the project; nothing is written when one is found.
    const fs::path relative = file.is_flat_file ? fs::path(file.rel_path) : fs::path(file.locale) / file.rel_path;
    if (auto checked = check_no_link_on_the_way(source_root, relative, true); !checked) {
      return CoreError::storage(checked.error().text());
    }
    paths.push_back(source_root / relative);
  }

  MaterializeReport report;
  report.project_id = project->id;
  // One read of the entries per locale; the files come ordered by locale.
  std::unordered_map<std::int64_t, CatalogueEntries> locale_entries;
  static const CatalogueEntries kNoEntries;
  const bool fluent = project->source_format == SourceFormat::Fluent;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path& path = paths[i];
    if (i == 0 || files[i].locale != files[i - 1].locale) {
      LINGROVE_TRY_ASSIGN(locale_entries, read_catalogue_entries(connection, project->id, files[i].locale, std::nullopt));
    }
    const auto found = locale_entries.find(files[i].id);
    const CatalogueEntries& entries = found == locale_entries.end() ? kNoEntries : found->second;
    std::string text = render_catalogue(entries, files[i], fluent);
    // What the file on disk holds beyond the rows (text its parser could not read, comments it
    // passes over) stays in it.
    LINGROVE_TRY_ASSIGN(const std::optional<std::string> on_disk, read_existing_catalogue(path));
    if (on_disk && *on_disk != text) {
      const KeptTexts kept = fluent ? unread_fluent_text(*on_disk)
                                    : unread_mf2_text(*on_disk, path.string(), files[i].locale);
      if (!kept.pieces.empty()) text = render_catalogue(entries, files[i], fluent, &kept);
    }
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return CoreError::io(path.parent_path(), error);
    LINGROVE_TRY(replace_file(path, text));
    LINGROVE_TRY_ASSIGN(auto update, connection.prepare_cached(
                                         "UPDATE source_files SET disk_hash = ?1, disk_mtime_ms = ?2, "
                                         "updated_at = ?3 WHERE id = ?4"));
    update.bind(1, static_cast<std::int64_t>(fnv1a_64(text)))
        .bind(2, file_mtime_ms(path))
        .bind(3, now_ms())
        .bind(4, files[i].id);
    LINGROVE_TRY(update.run());
    report.written.push_back(path);
  }
  return report;
}

}  // namespace lingrove::db
