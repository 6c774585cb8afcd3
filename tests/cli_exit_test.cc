// How a large build ends: its exit status and its whole output reach whoever started it, and
// nothing of it is left running afterwards, however it leaves its memory to be taken back.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_test_support.h"

#ifdef LINGROVE_BINARY

namespace lingrove::testing {
namespace {

struct GroupRun {
  std::string out;
  std::string err;
  int status = -1;
  long peak_kilobytes = 0;
  pid_t group = -1;
};

// Runs lingrove in a process group of its own, so that whatever it starts can be found later by
// that group.
GroupRun run_in_own_group(const std::filesystem::path& cwd, const std::filesystem::path& lock_dir,
                          const std::vector<std::string>& args) {
  GroupRun run;
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  std::vector<std::string> argv_text = {LINGROVE_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string lock_env = "LINGROVE_LOCK_DIR=" + lock_dir.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::putenv(const_cast<char*>(lock_env.c_str()));
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // either side may get there first
  run.group = pid;
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  read_until_closed(out_pipe[0], err_pipe[0], run.out, run.err);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peak_kilobytes = usage.ru_maxrss;
  return run;
}

// The processes of the group that have not ended (zombies waiting to be reaped have).
std::vector<pid_t> live_members(pid_t group) {
  std::vector<pid_t> members;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return members;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid pgrp ...; the command name may hold spaces and parentheses.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') members.push_back(std::stoi(name));
  }
  ::closedir(proc);
  return members;
}

class CliExit : public CliFixture {
 protected:
  // Some 100,000 messages: a build whose memory is far larger than a small command's.
  void write_project(bool with_duplicate) {
    write("lingrove.toml",
          "version = 1\n\n[project]\nname = \"Exit\"\nsource_format = \"icu_v2\"\nsource_locale = \"en\"\n"
          "locales = [\"en\", \"fr\"]\n\n[[targets]]\nid = \"icu\"\nformat = \"icu_v1\"\noutput = \"out/icu\"\n");
    for (const char* locale : {"en", "fr"}) {
      std::string text;
      for (int i = 0; i < 50000; ++i) {
        text += "m" + std::to_string(i) + " = Hello {$name}, message " + std::to_string(i) + " in " + locale + "\n";
      }
      if (with_duplicate && std::string(locale) == "fr") text += "m7 = Again\n";
      write(std::string("locales/") + locale + ".mf2", text);
    }
  }
};

TEST_F(CliExit, LargeRunsReportTheirStatusAndOutputAndLeaveNothingRunning) {
  struct Case {
    const char* name;
    bool with_duplicate;
    std::vector<std::string> args;
    int status;
    std::string out_ends;
    std::string err_ends;
  };
  const std::vector<Case> cases = {
      {"build", false, {"build"}, 0, "  ./out/icu/fr.json\n", ""},
      {"failed build", true, {"build"}, 1, "",
       "error[E002][fr] (m7): duplicate message key 'm7' in locale 'fr' at ./locales/fr.mf2:50001:1\n"
       "Error: compilation failed with 1 error and 0 warnings\n"},
      {"check", false, {"check"}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_project(c.with_duplicate);
    const GroupRun run = run_in_own_group(root(), lock_dir(), c.args);
    EXPECT_EQ(run.status, c.status) << run.err.substr(0, 2000);
    EXPECT_TRUE(run.out.ends_with(c.out_ends)) << run.out.substr(0, 2000);
    EXPECT_TRUE(run.err.ends_with(c.err_ends)) << run.err.substr(0, 2000);
    // What the case is about: a run whose memory is worth taking back apart from its exit, some
    // four times what a small command such as --version holds (about 5 MB).
    EXPECT_GT(run.peak_kilobytes, 20 * 1024);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<pid_t> left = live_members(run.group);
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      left = live_members(run.group);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " process(es) of the run still running, the first " << left.front();
  }
}

}  // namespace
}  // namespace lingrove::testing

#endif  // LINGROVE_BINARY
