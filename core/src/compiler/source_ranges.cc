#include "compiler/source_ranges.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <vector>

#include "model/utf8.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

// The line feeds of a text, sixteen bytes at a time: a range's first line is known only once every
// byte ahead of it is counted.
std::uint64_t count_line_feeds(std::string_view text) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  using Lanes = signed char __attribute__((vector_size(16)));
  const char* at = text.data();
  std::size_t left = text.size();
  std::uint64_t count = 0;
  while (left >= sizeof(Bytes)) {
    // A lane counts at most 255 before the lanes are summed up.
    const std::size_t blocks = std::min<std::size_t>(left / sizeof(Bytes), 255);
    Bytes lanes{};
    for (std::size_t b = 0; b < blocks; ++b, at += sizeof(Bytes)) {
      Bytes bytes;
      std::memcpy(&bytes, at, sizeof bytes);
      lanes -= reinterpret_cast<Bytes>(static_cast<Lanes>(bytes == '\n'));
    }
    for (std::size_t i = 0; i < sizeof(Bytes); ++i) count += lanes[i];
    left -= blocks * sizeof(Bytes);
  }
  return count + static_cast<std::uint64_t>(std::count(at, at + left, '\n'));
}

// Hands the memory of the whole pages within `text` back to the system; they read as zeros after.
void discard_pages(std::string_view text) {
#ifdef MADV_DONTNEED
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + text.size()) / page * page;
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#else
  (void)text;
#endif
}

// Destroys the entries of a range's map once they are moved into the file's, and hands the
// whole pages they stood on back to the system before the table is freed. A table of a range is
// some megabytes, made by the thread that read the range and freed by the one that joins it:
// left to the allocator, it would stay resident for a while after, on a thread that may not
// allocate again soon, while the other ranges are still being read.
template <class Map>
void release_moved_entries(Map& map) {
  if (map.empty()) return;
  // The entries stand side by side in one block.
  const auto* first = reinterpret_cast<const char*>(&map.entry(0).second);
  const auto* last = reinterpret_cast<const char*>(&map.entry(map.size() - 1).second + 1);
  map.clear();
  discard_pages(std::string_view(first, static_cast<std::size_t>(last - first)));
}

// Where the parser cuts the text into ranges of about `range_bytes`: the offset of each range; a
// single offset 0 when the text is read whole.
std::vector<std::size_t> range_starts(const SourceParser& parser, std::string_view text, std::size_t range_bytes) {
  std::vector<std::size_t> starts{0};
  if (range_bytes > 0 && text.size() / 2 >= range_bytes) {
    for (std::size_t at = range_bytes; at < text.size(); at = starts.back() + range_bytes) {
      const std::size_t start = parser.next_range_start(text, at);
      if (start == std::string_view::npos) break;
      starts.push_back(start);
    }
  }
  return starts;
}

// The ranges of one file, read apart and joined in file order into what one reading of the whole
// file gives. Each range is joined as soon as it and those before it are read, by whichever thread
// finishes one, so the join mostly overlaps the reading of later ranges.
class RangeJoin {
 public:
  RangeJoin(const SourceParser& parser, const SourceText& source, const std::vector<std::size_t>& starts,
            std::size_t index, const TextReading& reading)
      : parser_(parser), text_(source.text), path_(source.path), locale_(source.locale), index_(index),
        reading_(reading), ranges_(starts.size()), read_(new std::atomic<bool>[starts.size()]) {
    for (std::size_t r = 0; r < starts.size(); ++r) {
      const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : text_.size();
      ranges_[r].text = text_.substr(starts[r], end - starts[r]);
      read_[r].store(false, std::memory_order_relaxed);
    }
  }

  std::size_t range_count() const { return ranges_.size(); }

  // Counts the range's lines, and checks it unless the text is known to be valid UTF-8; false when
  // it is not.
  bool scan(std::size_t r, bool check_utf8) {
    Range& range = ranges_[r];
    range.line_feeds = count_line_feeds(range.text);
    return !check_utf8 || is_valid_utf8(range.text);
  }

  // Once every range is scanned: where each starts.
  void number_lines() {
    std::uint64_t line = 1;
    for (Range& range : ranges_) {
      range.first_line = line;
      line += range.line_feeds;
    }
  }

  void read(std::size_t r) {
    Range& range = ranges_[r];
    range.read = parser_.parse_range(range.text, path_, locale_, range.first_line);
    if (reading_.discard_read_ranges && range.read.output.defined.empty()) discard_pages(range.text);
    read_[r].store(true, std::memory_order_release);
    join_ready();
  }

  // Once every range is read and joined.
  ParseOutput finish() {
    std::move(bodies_.begin(), bodies_.end(), std::back_inserter(output_.diagnostics));
    // A file's repeated ids in the order of their later definitions, as one reading meets them.
    std::stable_sort(duplicates_.begin(), duplicates_.end(), [](const DuplicateEntry& a, const DuplicateEntry& b) {
      return a.second_line < b.second_line;
    });
    output_.resource.duplicates = std::move(duplicates_);
    return std::move(output_);
  }

 private:
  struct Range {
    std::string_view text;
    std::uint64_t line_feeds = 0;
    std::uint64_t first_line = 1;
    RangeParseOutput read;
  };

  // Joins the ranges read so far in order. One thread joins at a time: a thread that finds another
  // at it leaves its range to that one, which looks again before it stops, so no range read is
  // left behind and nobody waits. What is left of the joined ranges is freed outside the join.
  void join_ready() {
    if (requests_.fetch_add(1, std::memory_order_acq_rel) != 0) return;
    std::size_t taken = 1;
    for (;;) {
      const std::size_t first = joined_;
      while (joined_ < ranges_.size() && read_[joined_].load(std::memory_order_acquire)) join(ranges_[joined_++]);
      for (std::size_t r = first; r < joined_; ++r) ranges_[r].read = {};
      // The last range is joined once, by the thread that joins it.
      if (first < joined_ && joined_ == ranges_.size() && reading_.parsed) reading_.parsed(index_, output_);
      const std::size_t more = requests_.fetch_sub(taken, std::memory_order_acq_rel) - taken;
      if (more == 0) return;
      taken = more;
    }
  }

  void join(Range& range) {
    ParseOutput& read = range.read.output;
    std::vector<Diagnostic>& diagnostics = read.diagnostics;
    const auto bodies = diagnostics.begin() + static_cast<std::ptrdiff_t>(range.read.line_diagnostics);
    std::move(diagnostics.begin(), bodies, std::back_inserter(output_.diagnostics));
    std::move(bodies, diagnostics.end(), std::back_inserter(bodies_));
    Resource& resource = read.resource;
    std::move(resource.resource_comments.begin(), resource.resource_comments.end(),
              std::back_inserter(output_.resource.resource_comments));
    OrderedMap<Message>& messages = output_.resource.messages;
    if (&range == &ranges_.front()) {
      messages = std::move(resource.messages);
      // As many again for every range of the same size, so that the map grows once at most.
      const std::size_t expected =
          messages.size() * (text_.size() / std::max<std::size_t>(range.text.size(), 1) + 1) + 16;
      messages.reserve(expected);
    } else {
      // An id the range defines more than once came first at its first duplicate's first position.
      std::unordered_map<std::string_view, const DuplicateEntry*> repeated;
      for (const DuplicateEntry& duplicate : resource.duplicates) repeated.try_emplace(duplicate.id, &duplicate);
      // Nearly every lookup in a large map misses the cache: the index slots of a batch of ids are
      // fetched together before the batch is stored, so that the misses overlap.
      constexpr std::size_t kBatch = 32;
      const std::size_t count = resource.messages.size();
      for (std::size_t begin = 0; begin < count; begin += kBatch) {
        const std::size_t end = std::min(begin + kBatch, count);
        // Each id hashed once, for its prefetch and its entry.
        std::array<std::uint32_t, kBatch> hashes;
        for (std::size_t i = begin; i < end; ++i) {
          hashes[i - begin] = messages.hash_of(resource.messages.entry(i).first);
          messages.prefetch_hashed(hashes[i - begin]);
        }
        for (std::size_t i = begin; i < end; ++i) {
          auto& [id, message] = resource.messages.entry(i);
          // The message moves in with its own id.
          auto [kept, fresh] = messages.try_emplace_view_hashed(hashes[i - begin], id, std::move(message));
          if (fresh) continue;
          // Defined in an earlier range too: the later definition replaces it where it stands.
          DuplicateEntry duplicate{std::string(message.id), kept.file, kept.line, kept.column, message.file, message.line,
                                   message.column};
          if (const auto first = repeated.find(message.id); first != repeated.end()) {
            duplicate.second_line = first->second->first_line;
            duplicate.second_column = first->second->first_column;
          }
          duplicates_.push_back(std::move(duplicate));
          kept = std::move(message);
        }
      }
      release_moved_entries(resource.messages);
    }
    std::move(resource.duplicates.begin(), resource.duplicates.end(), std::back_inserter(duplicates_));
  }

  const SourceParser& parser_;
  std::string_view text_;
  std::string_view path_;
  std::string_view locale_;
  std::size_t index_;
  const TextReading& reading_;
  std::vector<Range> ranges_;
  std::unique_ptr<std::atomic<bool>[]> read_;
  // Ranges read and not yet seen by the joining thread; the thread that raises it from zero joins.
  std::atomic<std::size_t> requests_{0};
  std::size_t joined_ = 0;  // only touched by the joining thread
  ParseOutput output_;
  std::vector<Diagnostic> bodies_;
  std::vector<DuplicateEntry> duplicates_;
};

}  // namespace

std::vector<ParseOutput> parse_source_texts(const SourceParser& parser, std::span<const SourceText> texts,
                                            std::size_t range_bytes, const TextReading& reading) {
  const bool known_valid_utf8 = reading.known_valid_utf8;
  std::vector<ParseOutput> outputs(texts.size());
  std::vector<std::unique_ptr<RangeJoin>> joins(texts.size());
  // (file, range) for every range of every file that is cut.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t f = 0; f < texts.size(); ++f) {
    const std::vector<std::size_t> starts = range_starts(parser, texts[f].text, range_bytes);
    if (starts.size() < 2) continue;
    joins[f] = std::make_unique<RangeJoin>(parser, texts[f], starts, f, reading);
    for (std::size_t r = 0; r < starts.size(); ++r) ranges.emplace_back(f, r);
  }
  if (!ranges.empty()) {
    std::unique_ptr<std::atomic<bool>[]> valid(new std::atomic<bool>[texts.size()]);
    for (std::size_t f = 0; f < texts.size(); ++f) valid[f].store(true, std::memory_order_relaxed);
    parallel_for(ranges.size(), [&](std::size_t i) {
      const auto [f, r] = ranges[i];
      if (!joins[f]->scan(r, !known_valid_utf8)) valid[f].store(false, std::memory_order_relaxed);
    });
    // A text that is not valid UTF-8 is read whole: that reading reports it first.
    for (std::size_t f = 0; f < texts.size(); ++f) {
      if (!joins[f]) continue;
      if (valid[f].load(std::memory_order_relaxed)) {
        joins[f]->number_lines();
      } else {
        joins[f].reset();
      }
    }
    std::erase_if(ranges, [&](const auto& range) { return !joins[range.first]; });
  }
  // The files read whole, then the ranges by their place in their file: every file's first
  // range, then every second one, and so on. Each file is then joined a range at a time all
  // along, instead of the last files being joined whole once nothing else is left to read.
  std::vector<std::pair<std::size_t, std::size_t>> work;
  work.reserve(texts.size() + ranges.size());
  for (std::size_t f = 0; f < texts.size(); ++f) {
    if (!joins[f]) work.emplace_back(f, 0);
  }
  std::stable_sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  work.insert(work.end(), ranges.begin(), ranges.end());
  parallel_for(work.size(), [&](std::size_t i) {
    const auto [f, r] = work[i];
    if (joins[f]) {
      joins[f]->read(r);
    } else {
      outputs[f] = parser.parse(texts[f].text, texts[f].path, texts[f].locale);
      if (reading.parsed) reading.parsed(f, outputs[f]);
    }
  });
  for (std::size_t f = 0; f < texts.size(); ++f) {
    if (joins[f]) outputs[f] = joins[f]->finish();
  }
  return outputs;
}

std::vector<ParseOutput> parse_source_texts(const SourceParser& parser, std::span<const SourceText> texts,
                                            std::size_t range_bytes, bool known_valid_utf8) {
  TextReading reading;
  reading.known_valid_utf8 = known_valid_utf8;
  return parse_source_texts(parser, texts, range_bytes, reading);
}

ParseOutput parse_source_text(const SourceParser& parser, std::string_view text, std::string_view path,
                              std::string_view locale, std::size_t range_bytes) {
  const SourceText source{text, path, locale};
  return std::move(parse_source_texts(parser, std::span(&source, 1), range_bytes).front());
}

}  // namespace lingrove
