#include "importers/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <cerrno>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "compiler/output.h"
#include "config/config.h"
#include "model/utf8.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

std::string display(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

Result<void> check_generated_path(const std::filesystem::path& relative) {
  if (relative.empty() || relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) {
    return CoreError::invalid_config(fmt::format("refusing to write the generated file '{}': not a relative path",
                                                 display(relative)));
  }
  for (const std::filesystem::path& component : relative) {
    if (component == "." || component == ".." || component.empty()) {
      return CoreError::invalid_config(
          fmt::format("refusing to write the generated file '{}': it has a '.' or '..' component", display(relative)));
    }
  }
  return {};
}

// 0, or the errno of the failed write: the parts one after another, as many at once as one call takes.
int write_parts(int fd, const std::vector<std::string>& parts) {
  std::size_t part = 0;
  std::size_t offset = 0;  // into parts[part]
  std::vector<iovec> pieces;
  while (part < parts.size()) {
    pieces.clear();
    for (std::size_t i = part; i < parts.size() && pieces.size() < IOV_MAX; ++i) {
      const std::size_t skip = i == part ? offset : 0;
      pieces.push_back(iovec{const_cast<char*>(parts[i].data()) + skip, parts[i].size() - skip});
    }
    const ssize_t n = ::writev(fd, pieces.data(), static_cast<int>(pieces.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    std::size_t written = static_cast<std::size_t>(n);
    while (part < parts.size() && written >= parts[part].size() - offset) {
      written -= parts[part].size() - offset;
      ++part;
      offset = 0;
    }
    offset += written;
  }
  return 0;
}

// A new file of the text in parts; on failure it is removed, and the error names `named`.
Result<void> write_new_file_of_parts(const std::filesystem::path& path, const std::vector<std::string>& parts,
                                     const std::filesystem::path& named) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return io_error_at(named, std::error_code(errno, std::system_category()));
  int error = write_parts(fd, parts);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    return io_error_at(named, std::error_code(error, std::system_category()));
  }
  return {};
}

}  // namespace

Result<void> check_no_link_on_the_way(const std::filesystem::path& base, const std::filesystem::path& relative,
                                      bool including_file) {
  std::filesystem::path at = base;
  const std::filesystem::path parent = relative.parent_path();
  for (const std::filesystem::path& component : parent) {
    at /= component;
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) return {};
    if (S_ISLNK(info.st_mode)) {
      return CoreError::invalid_config(
          fmt::format("refusing to write below '{}': it is a symbolic link", display(at)));
    }
  }
  if (including_file) {
    at /= relative.filename();
    struct stat info {};
    if (::lstat(at.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      return CoreError::invalid_config(fmt::format("refusing to write '{}': it is a symbolic link", display(at)));
    }
  }
  return {};
}

namespace {

// The directories from `dir` up that do not exist yet, outermost first.
std::vector<std::filesystem::path> missing_directories(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = dir; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) == 0) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  std::reverse(missing.begin(), missing.end());
  return missing;
}

}  // namespace

// One import's files on their way into the output directory. Everything is written first into a
// hidden staging directory inside it, each file under a number of its own (no name there is
// longer than a final one, and the staging has no directories of its own to make and remove:
// on a file system that discards freed blocks, removing each one waits for the disk); only then
// is each file renamed into place, the project file last. A file that is replaced keeps a second
// link in the staging directory until the end. Until `finish`
// (and when anything fails, out of memory included) destroying this undoes it all: the replaced
// files come back, the new ones go, and so do the directories it made; what the user had before
// is never removed.
class ImportTransaction {
 public:
  explicit ImportTransaction(std::filesystem::path output_dir) : output_dir_(std::move(output_dir)) {}
  ImportTransaction(const ImportTransaction&) = delete;
  ImportTransaction& operator=(const ImportTransaction&) = delete;
  ~ImportTransaction() {
    try {
      if (!finished_) undo();
      remove_staging();
    } catch (...) {
      // Cleaning up must not end the process; what is left is hidden below the staging directory.
    }
  }

  Result<void> begin() {
    for (std::filesystem::path& dir : missing_directories(output_dir_)) {
      if (::mkdir(dir.c_str(), 0777) == 0) {
        created_dirs_.push_back(std::move(dir));
      } else if (errno != EEXIST) {
        return io_error(output_dir_, errno);
      }
    }
    for (int attempt = 0;; ++attempt) {
      std::filesystem::path staging = temp_output_path(output_dir_ / "import");
      if (::mkdir(staging.c_str(), 0777) == 0) {
        staging_ = std::move(staging);
        return {};
      }
      if (errno != EEXIST || attempt >= 1000) return io_error(output_dir_, errno);
    }
  }

  // Writes one file below the staging directory; errors name its final path.
  Result<void> stage(const std::filesystem::path& relative, std::string_view text,
                     const std::vector<std::string>& parts = {}) {
    LINGROVE_TRY(write_staged(relative, text, parts));
    staged_.push_back(relative);
    return {};
  }

  // Writes the files below the staging directory, several at once; the error is that of the
  // first file (in list order) that fails, as when they are written one after another.
  Result<void> stage_all(const std::vector<GeneratedSource>& files) {
    std::vector<std::optional<CoreError>> errors(files.size());
    parallel_for(files.size(), [&](std::size_t i) {
      Result<void> staged = write_staged(files[i].path, files[i].text, files[i].parts);
      if (!staged) errors[i] = std::move(staged).error();
    });
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (errors[i]) return std::move(*errors[i]);
      staged_.push_back(files[i].path);
    }
    return {};
  }

  // Where a file at `relative` is staged (from any thread).
  std::filesystem::path staged_path(const std::filesystem::path& relative) {
    std::lock_guard lock(names_mutex_);
    auto [at, added] = staged_names_.try_emplace(relative);
    if (added) at->second = staging_ / std::to_string(staged_names_.size() - 1);
    return at->second;
  }

  std::filesystem::path final_path(const std::filesystem::path& relative) const { return output_dir_ / relative; }

  // A file written below the staging directory by other means, to be moved into place in turn.
  void add_staged(const std::filesystem::path& relative) { staged_.push_back(relative); }

  // Renames every staged file into place, in staging order.
  Result<void> commit() {
    for (const std::filesystem::path& relative : staged_) LINGROVE_TRY(move_into_place(relative));
    return {};
  }

  void finish() { finished_ = true; }

 private:
  struct Moved {
    std::filesystem::path final_path;
    std::filesystem::path backup;  // empty when nothing stood there
    bool placed = false;
  };

  // The text is `parts` one after another when there are any.
  Result<void> write_staged(const std::filesystem::path& relative, std::string_view text,
                            const std::vector<std::string>& parts) {
    const std::filesystem::path final_path = output_dir_ / relative;
    const std::filesystem::path staged = staged_path(relative);
    if (!parts.empty()) return write_new_file_of_parts(staged, parts, final_path);
    return write_new_file(staged, text, final_path);
  }

  static CoreError io_error(const std::filesystem::path& path, int error) {
    return io_error_at(path, std::error_code(error, std::system_category()));
  }

  // Creates the missing directories between the output directory and the file.
  Result<void> make_parents(const std::filesystem::path& relative) {
    std::filesystem::path at = output_dir_;
    for (const std::filesystem::path& component : relative.parent_path()) {
      at /= component;
      struct stat info {};
      if (::lstat(at.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) return io_error(at, ENOTDIR);
        continue;
      }
      if (::mkdir(at.c_str(), 0777) != 0) return io_error(at, errno);
      created_dirs_.push_back(at);
    }
    return {};
  }

  Result<void> move_into_place(const std::filesystem::path& relative) {
    LINGROVE_TRY(make_parents(relative));
    Moved& moved = moved_.emplace_back();
    moved.final_path = output_dir_ / relative;
    struct stat info {};
    if (::lstat(moved.final_path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      // A second link keeps what stood there, so that a failure later on can put it back.
      std::filesystem::path backup = staging_ / (std::to_string(moved_.size() - 1) + ".old");
      if (::link(moved.final_path.c_str(), backup.c_str()) != 0 &&
          ::rename(moved.final_path.c_str(), backup.c_str()) != 0) {
        return io_error(moved.final_path, errno);
      }
      moved.backup = std::move(backup);
    }
    const std::filesystem::path staged = staged_path(relative);
    if (::rename(staged.c_str(), moved.final_path.c_str()) != 0) return io_error(moved.final_path, errno);
    moved.placed = true;
    return {};
  }

  void undo() {
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
      if (!it->backup.empty()) {
        ::rename(it->backup.c_str(), it->final_path.c_str());
      } else if (it->placed) {
        ::unlink(it->final_path.c_str());
      }
    }
    moved_.clear();
    remove_staging();
    for (auto it = created_dirs_.rbegin(); it != created_dirs_.rend(); ++it) ::rmdir(it->c_str());
    created_dirs_.clear();
  }

  // Everything below it is this import's own: the staged files and the links to replaced ones.
  void remove_staging() {
    if (staging_.empty()) return;
    if (finished_) {
      // The links to the replaced files are their last ones: freeing a large file's pages and
      // blocks takes a while (where freed blocks are discarded, it waits for the disk), so
      // several go at once.
      std::vector<const char*> replaced;
      for (const Moved& moved : moved_) {
        if (!moved.backup.empty()) replaced.push_back(moved.backup.c_str());
      }
      if (replaced.size() > 1) parallel_for(replaced.size(), [&](std::size_t i) { ::unlink(replaced[i]); });
    }
    std::error_code error;
    std::filesystem::remove_all(staging_, error);
    staging_.clear();
  }

  std::filesystem::path output_dir_;
  std::filesystem::path staging_;
  std::mutex names_mutex_;
  // Each file's path in the staging directory.
  std::map<std::filesystem::path, std::filesystem::path> staged_names_;
  std::vector<std::filesystem::path> staged_;
  std::vector<Moved> moved_;
  std::vector<std::filesystem::path> created_dirs_;
  bool finished_ = false;
};

StagedFile::StagedFile(ImportStaging& staging, std::filesystem::path relative, std::filesystem::path staged, int fd,
                       std::optional<CoreError> error, bool replaces)
    : staging_(staging),
      relative_(std::move(relative)),
      staged_(std::move(staged)),
      fd_(fd),
      error_(std::move(error)),
      replaces_(replaces) {}

StagedFile::~StagedFile() {
  if (!settled_) discard();
}

void StagedFile::write(std::string_view first, std::string_view second) {
  if (fd_ < 0 || errno_ != 0) return;
  iovec pieces[2] = {{const_cast<char*>(first.data()), first.size()}, {const_cast<char*>(second.data()), second.size()}};
  int count = second.empty() ? 1 : 2;
  iovec* at = pieces;
  if (first.empty()) {
    ++at;
    --count;
  }
  while (count > 0) {
    const ssize_t n = ::writev(fd_, at, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      errno_ = errno;
      return;
    }
    std::size_t written = static_cast<std::size_t>(n);
    written_ += written;
    while (count > 0 && written >= at->iov_len) {
      written -= at->iov_len;
      ++at;
      --count;
    }
    if (count > 0) {
      at->iov_base = static_cast<char*>(at->iov_base) + written;
      at->iov_len -= written;
    }
  }
  if (replaces_) start_writeback(false);
}

// Starts writing the text written since the last call out to the disk, when there are a few
// megabytes of it (with `all`, whatever there is), and returns without waiting for it. Where a
// file replaces another, ext4 writes the new file's data out before the rename over the old one
// returns; started here, that writing goes on beside the rendering instead of after all of it.
// It is only a start: a failure leaves the data to be written at the rename as before.
void StagedFile::start_writeback(bool all) {
  constexpr std::uint64_t kWritebackBytes = std::uint64_t{4} << 20;
  const std::uint64_t pending = written_ - written_out_;
  if (pending == 0 || (!all && pending < kWritebackBytes)) return;
  (void)::sync_file_range(fd_, static_cast<off_t>(written_out_), static_cast<off_t>(pending), SYNC_FILE_RANGE_WRITE);
  written_out_ = written_;
}

void StagedFile::close() {
  if (fd_ < 0) return;
  if (replaces_ && errno_ == 0) start_writeback(true);
  if (::close(fd_) != 0 && errno_ == 0) errno_ = errno;
  fd_ = -1;
  if (errno_ != 0) {
    ::unlink(staged_.c_str());
    error_ = io_error_at(staging_.transaction_->final_path(relative_), std::error_code(errno_, std::system_category()));
  }
}

void StagedFile::keep() {
  if (settled_) return;
  settled_ = true;
  close();
  staging_.settled(relative_, std::move(error_), true);
}

void StagedFile::discard() {
  if (settled_) return;
  settled_ = true;
  close();
  if (!error_) ::unlink(staged_.c_str());
  staging_.settled(relative_, {}, false);
}

ImportStaging::ImportStaging(std::filesystem::path output_dir) : output_dir_(std::move(output_dir)) {}

ImportStaging::~ImportStaging() = default;

bool ImportStaging::begun() const { return transaction_ != nullptr; }

bool ImportStaging::begin(const std::vector<std::filesystem::path>& relatives) {
  if (transaction_) return true;
  std::set<std::filesystem::path> seen;
  for (const std::filesystem::path& relative : relatives) {
    if (!check_generated_path(relative) || !check_no_link_on_the_way(output_dir_, relative)) return false;
    if (!seen.insert(relative).second) return false;
  }
  auto transaction = std::make_unique<ImportTransaction>(output_dir_);
  if (!transaction->begin()) return false;
  transaction_ = std::move(transaction);
  return true;
}

std::unique_ptr<StagedFile> ImportStaging::open(const std::filesystem::path& relative) {
  std::filesystem::path staged = transaction_->staged_path(relative);
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  std::optional<CoreError> error;
  if (fd < 0) error = io_error_at(transaction_->final_path(relative), std::error_code(errno, std::system_category()));
  struct stat info {};
  const bool replaces = ::lstat(transaction_->final_path(relative).c_str(), &info) == 0 && S_ISREG(info.st_mode);
  return std::unique_ptr<StagedFile>(
      new StagedFile(*this, relative, std::move(staged), fd, std::move(error), replaces));
}

void ImportStaging::settled(const std::filesystem::path& relative, std::optional<CoreError> error, bool kept) {
  if (!kept) return;
  std::lock_guard lock(mutex_);
  kept_.insert_or_assign(relative, std::move(error));
}

Result<std::filesystem::path> write_imported_project(const std::filesystem::path& output_dir,
                                                     const ImportedProject& project, ImportStaging* staging) {
  if (staging != nullptr && !staging->begun()) staging = nullptr;
  // Whatever the outcome, the staging is done with when this returns, as a transaction of its own is.
  struct Done {
    std::unique_ptr<ImportTransaction>* transaction;
    ~Done() {
      if (transaction != nullptr) transaction->reset();
    }
  } done{staging != nullptr ? &staging->transaction_ : nullptr};
  for (const GeneratedSource& file : project.files) {
    LINGROVE_TRY(check_generated_path(file.path));
    LINGROVE_TRY(check_no_link_on_the_way(output_dir, file.path));
  }
  auto text = config_to_toml(project.config);
  if (!text) return std::move(text).error();

  std::optional<ImportTransaction> own;
  ImportTransaction& transaction = staging != nullptr ? *staging->transaction_ : own.emplace(output_dir);
  if (staging == nullptr) {
    LINGROVE_TRY(transaction.begin());
    LINGROVE_TRY(transaction.stage_all(project.files));
  } else {
    // In list order, as stage_all reports them: the first failure of a staged file or of one
    // written now.
    for (const GeneratedSource& file : project.files) {
      if (!file.staged) {
        LINGROVE_TRY(transaction.stage(file.path, file.text, file.parts));
        continue;
      }
      const auto kept = staging->kept_.find(file.path);
      if (kept == staging->kept_.end()) {
        return CoreError::invalid_config(fmt::format("the generated file '{}' was not staged", display(file.path)));
      }
      if (kept->second) return std::move(*kept->second);
      transaction.add_staged(file.path);
    }
  }
  // Last: a project file in the output directory means the whole project is there.
  LINGROVE_TRY(transaction.stage("lingrove.toml", *text));
  LINGROVE_TRY(transaction.commit());
  transaction.finish();
  return output_dir / "lingrove.toml";
}

std::vector<std::filesystem::path> catalogue_files_not_written(const std::filesystem::path& output_dir,
                                                               const ImportedProject& project) {
  std::set<std::filesystem::path> written;
  for (const GeneratedSource& file : project.files) written.insert((output_dir / file.path).lexically_normal());
  std::vector<std::filesystem::path> out;
  const std::filesystem::path locales = output_dir / "locales";
  const std::string extension = "." + std::string(source_format_extension(project.config.project.source_format));
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(locales, error);
  for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code status_error;
    if (!it->is_regular_file(status_error) || it->is_symlink(status_error)) continue;
    // Only catalogues of the project's syntax are read by its build; other files do no harm.
    if (it->path().extension() != extension) continue;
    if (!written.contains(it->path().lexically_normal())) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace lingrove
