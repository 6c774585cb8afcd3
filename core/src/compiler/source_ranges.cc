#include "compiler/source_ranges.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "model/utf8.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

// The ranges of one file, read side by side and joined in file order into what one reading of the
// whole file gives. Each range is joined as soon as it and those before it are read, by whichever
// thread finishes it, so the join mostly overlaps the reading of later ranges.
class RangeJoin {
 public:
  RangeJoin(const SourceParser& parser, std::string_view text, std::string_view path, std::string_view locale,
            const std::vector<std::size_t>& starts)
      : parser_(parser), text_(text), path_(path), locale_(locale), ranges_(starts.size()),
        read_(new std::atomic<bool>[starts.size()]) {
    for (std::size_t r = 0; r < starts.size(); ++r) {
      const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : text.size();
      ranges_[r].text = text.substr(starts[r], end - starts[r]);
      read_[r].store(false, std::memory_order_relaxed);
    }
  }

  // nullopt when the text is not valid UTF-8: a reading of the whole of it reports that first.
  std::optional<ParseOutput> run() {
    std::atomic<bool> valid{true};
    parallel_for(ranges_.size(), [&](std::size_t r) {
      Range& range = ranges_[r];
      range.line_feeds = static_cast<std::uint64_t>(std::count(range.text.begin(), range.text.end(), '\n'));
      if (!is_valid_utf8(range.text)) valid.store(false, std::memory_order_relaxed);
    });
    if (!valid.load()) return std::nullopt;
    std::uint64_t line = 1;
    for (Range& range : ranges_) {
      range.first_line = line;
      line += range.line_feeds;
    }
    parallel_for(ranges_.size(), [&](std::size_t r) {
      Range& range = ranges_[r];
      range.read = parser_.parse_range(range.text, path_, locale_, range.first_line);
      read_[r].store(true, std::memory_order_release);
      join_ready();
    });
    for (; joined_ < ranges_.size(); ++joined_) {
      join(ranges_[joined_]);
      ranges_[joined_].read = {};
    }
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

  // Joins the ranges read so far in order, unless another thread is at it. What is left of them
  // is freed once the next thread may join.
  void join_ready() {
    std::unique_lock lock(joining_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const std::size_t first = joined_;
    for (; joined_ < ranges_.size() && read_[joined_].load(std::memory_order_acquire); ++joined_) {
      join(ranges_[joined_]);
    }
    const std::size_t end = joined_;
    lock.unlock();
    for (std::size_t r = first; r < end; ++r) ranges_[r].read = {};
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
        for (std::size_t i = begin; i < end; ++i) messages.prefetch(resource.messages.entry(i).first);
        for (std::size_t i = begin; i < end; ++i) {
          auto& [id, message] = resource.messages.entry(i);
          auto [kept, fresh] = messages.try_emplace(std::move(id), std::move(message));
          if (fresh) continue;
          // Defined in an earlier range too: the later definition replaces it where it stands.
          DuplicateEntry duplicate{message.id, kept.file, kept.line, kept.column, message.file, message.line,
                                   message.column};
          if (const auto first = repeated.find(message.id); first != repeated.end()) {
            duplicate.second_line = first->second->first_line;
            duplicate.second_column = first->second->first_column;
          }
          duplicates_.push_back(std::move(duplicate));
          kept = std::move(message);
        }
      }
    }
    std::move(resource.duplicates.begin(), resource.duplicates.end(), std::back_inserter(duplicates_));
  }

  const SourceParser& parser_;
  std::string_view text_;
  std::string_view path_;
  std::string_view locale_;
  std::vector<Range> ranges_;
  std::unique_ptr<std::atomic<bool>[]> read_;
  std::mutex joining_;
  std::size_t joined_ = 0;  // under joining_ while the ranges are read
  ParseOutput output_;
  std::vector<Diagnostic> bodies_;
  std::vector<DuplicateEntry> duplicates_;
};

}  // namespace

ParseOutput parse_source_text(const SourceParser& parser, std::string_view text, std::string_view path,
                              std::string_view locale, std::size_t range_bytes) {
  std::vector<std::size_t> starts{0};
  if (range_bytes > 0 && text.size() / 2 >= range_bytes) {
    for (std::size_t at = range_bytes; at < text.size(); at = starts.back() + range_bytes) {
      const std::size_t start = parser.next_range_start(text, at);
      if (start == std::string_view::npos) break;
      starts.push_back(start);
    }
  }
  if (starts.size() > 1) {
    if (std::optional<ParseOutput> joined = RangeJoin(parser, text, path, locale, starts).run()) {
      return std::move(*joined);
    }
  }
  return parser.parse(text, path, locale);
}

}  // namespace lingrove
