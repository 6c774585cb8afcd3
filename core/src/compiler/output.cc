#include "compiler/output.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "runtime/runtime.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

std::atomic<std::uint64_t> temp_counter{0};

// A taken name moves on to the next counter value; this many in a row means something is wrong.
constexpr int kMaxTempAttempts = 1000;

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool names_a_file(TargetFormat format, const std::filesystem::path& output) {
  const std::string name = output.filename().native();
  switch (format) {
    case TargetFormat::RustKeys:
    case TargetFormat::AppleXcstrings:
    case TargetFormat::Csv:
    case TargetFormat::Tsv: {
      const std::size_t dot = name.rfind('.');
      return dot != std::string::npos && dot != 0;
    }
    case TargetFormat::GettextPot:
      return is_valid_utf8(name) && ends_with(name, ".pot");
    default:
      return false;
  }
}

CoreError errno_error(const std::filesystem::path& path, int error) {
  return io_error_at(path, std::error_code(error, std::system_category()));
}

// 0, or the errno of the failed write.
int write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

std::filesystem::path target_output_path(const std::filesystem::path& project_root, const TargetConfig& target,
                                         const std::filesystem::path& file) {
  std::filesystem::path base = project_root / target.output;
  if (names_a_file(target.format, target.output)) return base;
  return base / file;
}

std::filesystem::path temp_output_path(const std::filesystem::path& final_path) {
  const std::uint64_t n = temp_counter.fetch_add(1, std::memory_order_seq_cst);
  const std::string name = final_path.filename().native();
  std::string_view shown = name.empty() || !is_valid_utf8(name) ? std::string_view("output") : name;
  // The process id and the counter make the name unique; the final name is only there for the
  // reader, so it is cut (at a character boundary) where the whole would exceed what a file
  // system allows in one name.
  const std::string suffix = fmt::format(".{}.{}.lingrove.tmp", ::getpid(), n);
  const std::size_t room = kMaxFileNameBytes - 1 - suffix.size();
  if (shown.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown = shown.substr(0, cut);
  }
  std::filesystem::path temp = final_path;
  temp.replace_filename(fmt::format(".{}{}", shown, suffix));
  return temp;
}

CoreError io_error_at(const std::filesystem::path& path, std::error_code error) { return CoreError::io(path, error); }

Result<void> check_emitted_path(const TargetConfig& target, const std::filesystem::path& relative) {
  bool escapes = relative.has_root_path();
  for (const auto& component : relative) escapes = escapes || component == "..";
  if (!escapes) return {};
  return CoreError::io(relative,
                       fmt::format("target '{}' emitted a path outside its output directory", target.id));
}

namespace {

// Writes and closes an open new file; on failure it is removed. 0, or the errno.
int fill_new_file(int fd, const std::filesystem::path& path, std::string_view contents) {
  int error = write_all(fd, contents);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) ::unlink(path.c_str());
  return error;
}

struct OpenTemp {
  std::filesystem::path path;
  int fd = -1;
};

// A new, open temporary file beside `final_path`; the error names the final path.
Result<OpenTemp> open_temp_file(const std::filesystem::path& final_path) {
  // O_EXCL with O_NOFOLLOW: a file or link planted under the predictable name is never opened.
  OpenTemp temp;
  for (int attempt = 0; temp.fd < 0; ++attempt) {
    temp.path = temp_output_path(final_path);
    temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (temp.fd < 0 && (errno != EEXIST || attempt + 1 >= kMaxTempAttempts)) return errno_error(final_path, errno);
  }
  return temp;
}

// A new temporary file beside `final_path` holding `contents`; on failure nothing is left behind
// and the error names the final path (the temporary file is hidden and gone by then).
Result<std::filesystem::path> write_temp_file(const std::filesystem::path& final_path, std::string_view contents) {
  LINGROVE_TRY_ASSIGN(OpenTemp temp, open_temp_file(final_path));
  if (const int error = fill_new_file(temp.fd, temp.path, contents); error != 0) return errno_error(final_path, error);
  return std::move(temp.path);
}

// Puts the temporary file in place of the final path; on failure it is removed and the error names
// the final path. A file (or link) already at the final path is exchanged with the temporary file
// rather than renamed over: ext4 writes out the data of a file renamed over another before the
// rename returns, which for a build's files one after another costs longer than writing them did,
// while an exchange leaves the data to the background writeback. The replaced file then stands
// under the temporary name, which `displaced` is set to; the caller unlinks it. Where the file
// system cannot exchange, or the final path holds something else, the rename behaves as always.
Result<void> move_into_place(const std::filesystem::path& temp, const std::filesystem::path& final_path,
                             std::filesystem::path& displaced) {
  struct stat st {};
  if (::lstat(final_path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
      ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final_path.c_str(), RENAME_EXCHANGE) == 0) {
    displaced = temp;
    return {};
  }
  if (::rename(temp.c_str(), final_path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return errno_error(final_path, error);
  }
  return {};
}

// The same, unlinking the replaced file at once.
Result<void> move_into_place(const std::filesystem::path& temp, const std::filesystem::path& final_path) {
  std::filesystem::path displaced;
  LINGROVE_TRY(move_into_place(temp, final_path, displaced));
  if (!displaced.empty()) ::unlink(displaced.c_str());
  return {};
}

// The whole contents of a file, or nullopt when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Moves a file staged above its directory into place. Should the directory made for it be on
// another file system after all (a link in the way), its contents are copied there instead.
Result<void> move_from_above(const std::filesystem::path& temp, const std::filesystem::path& final_path) {
  if (::rename(temp.c_str(), final_path.c_str()) == 0) return {};
  const int error = errno;
  std::optional<std::string> contents;
  if (error == EXDEV) contents = read_whole_file(temp);
  ::unlink(temp.c_str());
  if (!contents) return errno_error(final_path, error);
  LINGROVE_TRY_ASSIGN(const std::filesystem::path beside, write_temp_file(final_path, *contents));
  return move_into_place(beside, final_path);
}

bool directory_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<void> write_new_file(const std::filesystem::path& path, std::string_view contents,
                            const std::filesystem::path& named) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno_error(named, errno);
  if (const int error = fill_new_file(fd, path, contents); error != 0) return errno_error(named, error);
  return {};
}

Result<void> write_output_file(const std::filesystem::path& final_path, std::string_view contents) {
  if (const std::filesystem::path parent = final_path.parent_path(); !parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return io_error_at(parent, error);
  }
  LINGROVE_TRY_ASSIGN(const std::filesystem::path temp, write_temp_file(final_path, contents));
  return move_into_place(temp, final_path);
}

Result<std::vector<std::filesystem::path>> write_target_outputs(const std::filesystem::path& project_root,
                                                                const std::vector<TargetConfig>& targets,
                                                                const std::vector<TargetOutput>& outputs) {
  std::unordered_map<std::string_view, const TargetConfig*> by_id;
  for (const TargetConfig& target : targets) by_id.try_emplace(target.id, &target);

  using Written = Result<std::vector<std::filesystem::path>>;
  return run_blocking([&]() -> Written {
    try {
      std::vector<std::filesystem::path> written;
      for (const TargetOutput& output : outputs) {
        const auto found = by_id.find(output.target_id);
        if (found == by_id.end()) return CoreError::target_not_found(output.target_id);
        const TargetConfig& target = *found->second;
        for (const EmittedFile& file : output.files) {
          LINGROVE_TRY(check_emitted_path(target, file.path));
          std::filesystem::path path = target_output_path(project_root, target, file.path);
          LINGROVE_TRY(write_output_file(path, file.contents));
          written.push_back(std::move(path));
        }
      }
      return written;
    } catch (const std::bad_alloc&) {
      throw;  // the command reports it as such
    } catch (const std::exception& e) {
      return CoreError::io(project_root, fmt::format("writing task failed: {}", e.what()));
    }
  });
}

StagedOutputs::StagedOutputs(std::filesystem::path project_root, const std::vector<TargetConfig>& targets)
    : root_(std::move(project_root)) {
  for (const TargetConfig& target : targets) by_id_.try_emplace(target.id, &target);
}

StagedOutputs::~StagedOutputs() { remove_staged(); }

void StagedOutputs::remove_file(StagedFile& file) {
  if (!file.temp.empty()) ::unlink(file.temp.c_str());
  if (!file.grave.empty()) ::unlink(file.grave.c_str());
  if (!file.displaced.empty()) ::unlink(file.displaced.c_str());
  file.temp.clear();
  file.grave.clear();
  file.displaced.clear();
}

void StagedOutputs::remove_staged() {
  for (std::vector<StagedFile>& files : slots_) {
    for (StagedFile& file : files) {
      if (!file.temp.empty()) ::unlink(file.temp.c_str());
      file.temp.clear();
    }
  }
  // Files staged by a locale of a target that never finished.
  const std::lock_guard lock(early_mutex_);
  for (std::vector<EarlyFile>& files : early_) {
    for (EarlyFile& early : files) remove_file(early.file);
    files.clear();
  }
  remove_graves();
}

void StagedOutputs::remove_graves() {
  try {
    std::vector<const StagedFile*> graves;
    for (const std::vector<StagedFile>& files : slots_) {
      for (const StagedFile& file : files) {
        if (!file.grave.empty() || !file.displaced.empty()) graves.push_back(&file);
      }
    }
    if (!graves.empty()) {
      parallel_for(graves.size(), [&graves](std::size_t i) {
        if (!graves[i]->grave.empty()) ::unlink(graves[i]->grave.c_str());
        if (!graves[i]->displaced.empty()) ::unlink(graves[i]->displaced.c_str());
      });
    }
  } catch (const std::exception&) {
    // Also reached from the destructor: without the pool they go one after another (unlinking
    // a link that is gone already does no harm).
    for (const std::vector<StagedFile>& files : slots_) {
      for (const StagedFile& file : files) {
        if (!file.grave.empty()) ::unlink(file.grave.c_str());
        if (!file.displaced.empty()) ::unlink(file.displaced.c_str());
      }
    }
  }
  for (std::vector<StagedFile>& files : slots_) {
    for (StagedFile& file : files) {
      file.grave.clear();
      file.displaced.clear();
    }
  }
}

void StagedOutputs::expect(std::size_t outputs) {
  slots_.clear();
  slots_.resize(outputs);
  const std::lock_guard lock(early_mutex_);
  early_.clear();
  early_.resize(outputs);
}

std::optional<StagedOutputs::Placement> StagedOutputs::place(const TargetConfig& target,
                                                            const std::filesystem::path& relative_path) const {
  if (!check_emitted_path(target, relative_path)) return std::nullopt;
  Placement placed;
  placed.final_path = target_output_path(root_, target, relative_path);
  // A directory the build would create is left to the commit: creating it now could change
  // what an earlier file of the write order meets (a file in the way of a directory). The file
  // waits above it instead; where even that fails, the commit writes it as if nothing had been
  // staged, so that the error is the one the sequential write meets. It never waits outside
  // the project's directory: an output that names a place elsewhere waits for the commit.
  if (directory_exists(placed.final_path.parent_path())) {
    placed.beside = placed.final_path;
    return placed;
  }
  if (!target.output.is_relative()) return std::nullopt;
  const std::filesystem::path relative =
      names_a_file(target.format, target.output) ? target.output : target.output / relative_path;
  // The directories between the project's and the file's: as many steps up reach the former.
  std::size_t levels = 0;
  for (const auto& component : relative.parent_path()) {
    if (component == "..") return std::nullopt;
    if (!component.empty()) ++levels;
  }
  std::filesystem::path above = placed.final_path.parent_path();
  bool found = false;
  for (std::size_t step = 0; step < levels && !found; ++step) {
    above = above.parent_path();
    found = directory_exists(above);
  }
  if (!found) return std::nullopt;
  placed.beside = above / placed.final_path.filename();
  placed.creates_parent = true;
  return placed;
}

void StagedOutputs::link_grave(const std::filesystem::path& final_path, StagedFile& staged) {
  // Replacing a file drops its last link, and the kernel then frees its cached pages inside the
  // rename, one file after another. A second link taken now keeps the old contents alive through
  // the rename; the commit drops these links side by side afterwards. A name that is taken, or a
  // file system without hard links, just goes without.
  std::filesystem::path grave = staged.temp;
  grave.replace_extension(".old");
  if (::link(final_path.c_str(), grave.c_str()) == 0) staged.grave = std::move(grave);
}

void StagedOutputs::stage_file(const TargetConfig& target, EmittedFile& emitted, StagedFile& staged) {
  try {
    const std::optional<Placement> placed = place(target, emitted.path);
    if (!placed) return;
    auto temp = write_temp_file(placed->beside, emitted.contents);
    if (placed->creates_parent) {
      if (!temp) return;
      staged.temp = std::move(*temp);
      staged.creates_parent = true;
    } else if (temp) {
      staged.temp = std::move(*temp);
      link_grave(placed->final_path, staged);
    } else {
      staged.error = std::move(temp).error();
    }
    staged.staged = true;
    std::string().swap(emitted.contents);
  } catch (const std::exception& e) {
    remove_file(staged);
    staged = StagedFile{};
    // Out of memory ends the build; anything else is left to the commit, which writes the file
    // as if nothing had been staged.
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) throw;
  }
}

// One file written to its temporary file piece by piece. A failed write is met by the commit, in
// its turn, as the failure of writing the whole file.
class StagedOutputs::Pieces final : public FilePieces {
 public:
  Pieces(StagedOutputs& owner, std::size_t index, std::size_t locale, std::filesystem::path relative,
         Placement placed, OpenTemp temp)
      : owner_(owner), index_(index), locale_(locale), relative_(std::move(relative)), placed_(std::move(placed)),
        fd_(temp.fd) {
    file_.temp = std::move(temp.path);
  }
  ~Pieces() override {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(file_.temp.c_str());
  }

  void write(std::string_view piece) override {
    if (error_ == 0) error_ = write_all(fd_, piece);
  }

  void finish() override {
    if (::close(std::exchange(fd_, -1)) != 0 && error_ == 0) error_ = errno;
    if (error_ != 0) {
      ::unlink(file_.temp.c_str());
      file_.temp.clear();
      file_.error = errno_error(placed_.final_path, error_);
    } else if (placed_.creates_parent) {
      file_.creates_parent = true;
    } else {
      link_grave(placed_.final_path, file_);
    }
    file_.staged = true;
    std::vector<EarlyFile> made(1);
    made[0].locale = locale_;
    made[0].relative = std::move(relative_);
    made[0].file = std::move(file_);
    made[0].awaits_handover = true;
    owner_.add_early(index_, std::move(made));
  }

 private:
  StagedOutputs& owner_;
  std::size_t index_;
  std::size_t locale_;
  std::filesystem::path relative_;
  Placement placed_;
  int fd_;
  int error_ = 0;
  StagedFile file_;
};

std::unique_ptr<FilePieces> StagedOutputs::open_pieces(std::size_t index, std::string_view target_id,
                                                       std::size_t locale, const std::filesystem::path& relative) {
  const auto found = by_id_.find(target_id);
  if (found == by_id_.end()) return nullptr;
  std::optional<Placement> placed = place(*found->second, relative);
  if (!placed) return nullptr;
  // A temporary file that cannot even be made is left to be gathered and staged whole, which
  // meets (and records) the same failure.
  auto temp = open_temp_file(placed->beside);
  if (!temp) return nullptr;
  return std::make_unique<Pieces>(*this, index, locale, relative, std::move(*placed), std::move(*temp));
}

void StagedOutputs::add_early(std::size_t index, std::vector<EarlyFile> made) {
  if (made.empty()) return;
  const std::lock_guard lock(early_mutex_);
  std::vector<EarlyFile>& slot = early_.at(index);
  slot.insert(slot.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
}

void StagedOutputs::stage_locale(std::size_t index, std::string_view target_id, std::size_t locale,
                                 std::span<EmittedFile> files) {
  const auto found = by_id_.find(target_id);
  if (found == by_id_.end()) return;  // the commit reports it, in its turn
  std::vector<EarlyFile> made;
  made.reserve(files.size());
  for (EmittedFile& emitted : files) {
    if (emitted.contents.empty() && handed_over(index, locale, emitted.path)) continue;
    EarlyFile early;
    stage_file(*found->second, emitted, early.file);
    if (!early.file.staged) continue;
    early.locale = locale;
    early.relative = emitted.path;
    made.push_back(std::move(early));
  }
  add_early(index, std::move(made));
}

bool StagedOutputs::handed_over(std::size_t index, std::size_t locale, const std::filesystem::path& relative) {
  const std::lock_guard lock(early_mutex_);
  for (EarlyFile& early : early_.at(index)) {
    if (early.awaits_handover && early.locale == locale && early.relative == relative) {
      early.awaits_handover = false;
      return true;
    }
  }
  return false;
}

void StagedOutputs::stage(std::size_t index, TargetOutput& output) {
  std::vector<StagedFile>& files = slots_.at(index);
  files.assign(output.files.size(), StagedFile{});
  std::vector<EarlyFile> early;
  {
    const std::lock_guard lock(early_mutex_);
    early.swap(early_.at(index));
  }
  // Locales finish in any order; their files come in the output in locale order, each locale's
  // in its own order.
  std::stable_sort(early.begin(), early.end(),
                   [](const EarlyFile& a, const EarlyFile& b) { return a.locale < b.locale; });
  std::size_t next = 0;
  for (std::size_t f = 0; f < output.files.size() && next < early.size(); ++f) {
    const EmittedFile& emitted = output.files[f];
    if (!emitted.contents.empty() || emitted.path != early[next].relative) continue;
    files[f] = std::move(early[next++].file);
  }
  if (next < early.size()) {
    for (; next < early.size(); ++next) remove_file(early[next].file);
    const std::lock_guard lock(early_mutex_);
    if (!lost_) lost_ = CoreError::io(root_, "writing task failed: a staged file is missing from its target's output");
  }
  const auto found = by_id_.find(output.target_id);
  if (found == by_id_.end()) return;  // the commit reports it, in its turn
  const TargetConfig& target = *found->second;
  parallel_for(output.files.size(), [&](std::size_t f) {
    if (!files[f].staged) stage_file(target, output.files[f], files[f]);
  });
}

Result<std::vector<std::filesystem::path>> StagedOutputs::commit(const std::vector<TargetOutput>& outputs) {
  using Written = Result<std::vector<std::filesystem::path>>;
  if (lost_) {
    remove_staged();
    return *lost_;
  }
  Written result = run_blocking([&]() -> Written {
    try {
      std::vector<std::filesystem::path> written;
      for (std::size_t i = 0; i < outputs.size(); ++i) {
        const TargetOutput& output = outputs[i];
        const auto found = by_id_.find(output.target_id);
        if (found == by_id_.end()) return CoreError::target_not_found(output.target_id);
        const TargetConfig& target = *found->second;
        std::vector<StagedFile>* files = i < slots_.size() ? &slots_[i] : nullptr;
        for (std::size_t f = 0; f < output.files.size(); ++f) {
          const EmittedFile& file = output.files[f];
          LINGROVE_TRY(check_emitted_path(target, file.path));
          std::filesystem::path path = target_output_path(root_, target, file.path);
          StagedFile* staged = files != nullptr && f < files->size() ? &(*files)[f] : nullptr;
          if (staged != nullptr && staged->staged) {
            if (staged->error) return std::move(*staged->error);
            if (staged->creates_parent) {
              std::error_code error;
              std::filesystem::create_directories(path.parent_path(), error);
              if (error) return io_error_at(path.parent_path(), error);
              const std::filesystem::path temp = std::exchange(staged->temp, {});
              LINGROVE_TRY(move_from_above(temp, path));
            } else {
              const std::filesystem::path temp = std::exchange(staged->temp, {});
              LINGROVE_TRY(move_into_place(temp, path, staged->displaced));
            }
          } else {
            LINGROVE_TRY(write_output_file(path, file.contents));
          }
          written.push_back(std::move(path));
        }
      }
      return written;
    } catch (const std::bad_alloc&) {
      throw;  // the command reports it as such; the destructor removes what is staged
    } catch (const std::exception& e) {
      return CoreError::io(root_, fmt::format("writing task failed: {}", e.what()));
    }
  });
  // The files after a failure are not written: their temporary files go now.
  if (!result) remove_staged();
  remove_graves();
  return result;
}

}  // namespace lingrove
