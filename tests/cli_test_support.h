// Running the real lingrove binary in the end-to-end tests: a finished run with its standard
// output, standard error and exit status, or a running process whose output is read as it comes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_test_support.h"

namespace lingrove::testing {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

// Reads a child's standard output and error from their pipes until both are closed, then closes them.
inline void read_until_closed(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
}

// A started lingrove process with pipes on its standard output and error.
class LingroveProcess {
 public:
  // `env` adds or replaces variables; LINGROVE_LOG and NO_COLOR are removed unless given, and
  // the lock directory is the given one, so runs never touch the user's own.
  LingroveProcess(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                  const std::filesystem::path& lock_dir, const EnvList& env = {}) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    std::vector<std::string> argv_text = {LINGROVE_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const std::string_view name = entry.substr(0, entry.find('='));
      if (name == "LINGROVE_LOG" || name == "NO_COLOR" || name == "LINGROVE_LOCK_DIR") continue;
      bool replaced = false;
      for (const auto& [key, value] : env) replaced = replaced || key == name;
      if (!replaced) env_text.emplace_back(entry);
    }
    env_text.push_back("LINGROVE_LOCK_DIR=" + lock_dir.string());
    for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);

    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
  }

  ~LingroveProcess() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }
  LingroveProcess(const LingroveProcess&) = delete;
  LingroveProcess& operator=(const LingroveProcess&) = delete;

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Reads until standard output holds `count` occurrences of `text`; false after the timeout or
  // when the process closed its output first.
  bool wait_for_out(std::string_view text, std::size_t count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return wait_until([&] { return occurrences(out_, text) >= count; }, timeout);
  }
  bool wait_for_err(std::string_view text, std::size_t count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return wait_until([&] { return occurrences(err_, text) >= count; }, timeout);
  }

  // Reads everything until the process ends, and returns the result.
  RunResult finish() {
    while (read_some(-1)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {out_, err_, status_};
  }

  void terminate() {
    if (pid_ > 0 && status_ < 0) ::kill(pid_, SIGTERM);
  }

  static std::size_t occurrences(std::string_view haystack, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) {
      ++count;
    }
    return count;
  }

 private:
  template <class Done>
  bool wait_until(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (!read_some(static_cast<int>(left.count()))) return done();
    }
    return true;
  }

  // One round of reading from whichever pipe has data; false when both are closed.
  bool read_some(int timeout_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    if (::poll(fds, 2, timeout_ms) <= 0) return true;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        (i == 0 ? out_fd_ : err_fd_) = -1;
      }
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int status_ = -1;
  std::string out_;
  std::string err_;
};

// A scratch directory for one test, with its own lock directory, in which lingrove runs.
class CliFixture : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, const EnvList& env = {}) {
    return LingroveProcess(args, dir_.path(), lock_dir(), env).finish();
  }
  RunResult run_in(const std::filesystem::path& cwd, const std::vector<std::string>& args, const EnvList& env = {}) {
    return LingroveProcess(args, cwd, lock_dir(), env).finish();
  }

  std::filesystem::path lock_dir() const { return locks_.path(); }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return dir_.path() / relative; }
  void write(const std::filesystem::path& relative, std::string_view text) { write_file(dir_ / relative, text); }
  std::string read(const std::filesystem::path& relative) { return read_file(dir_ / relative); }
  bool exists(const std::filesystem::path& relative) { return std::filesystem::exists(dir_ / relative); }

  // Every regular file below the directory, relative, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (entry.is_regular_file()) out.push_back(std::filesystem::relative(entry.path(), dir_.path()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  TempDir dir_;
  TempDir locks_;
};

// The generated-by line's timestamp, which changes with every run, replaced by a fixed one.
inline std::string normalize_timestamps(std::string text) {
  static const std::regex timestamp("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z");
  return std::regex_replace(text, timestamp, "TIMESTAMP");
}

}  // namespace lingrove::testing
