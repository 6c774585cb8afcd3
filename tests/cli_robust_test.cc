// The real lingrove binary at the limits of its machine: file names as long as a file system
// allows, writes that fail, and memory that runs out. Limits are set in the child process only.
#ifdef LINGROVE_BINARY

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace lingrove::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct Limits {
  std::optional<rlim_t> address_space = {};  // bytes
  std::optional<rlim_t> file_size = {};      // bytes; SIGXFSZ is ignored, so a write fails with EFBIG
  std::optional<rlim_t> stack = {};          // bytes; also the size of every thread's stack
};

// Runs lingrove in `cwd` under `limits`, with its own lock directory and no log filter.
RunResult run_limited(const std::filesystem::path& cwd, const std::filesystem::path& lock_dir,
                      const std::vector<std::string>& args, const Limits& limits) {
  std::vector<std::string> argv_text = {LINGROVE_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name != "LINGROVE_LOG" && name != "NO_COLOR" && name != "LINGROVE_LOCK_DIR") env_text.emplace_back(entry);
  }
  env_text.push_back("LINGROVE_LOCK_DIR=" + lock_dir.string());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipes[2][2];
  if (::pipe2(pipes[0], O_CLOEXEC) != 0 || ::pipe2(pipes[1], O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipes[0][1], 1);
    ::dup2(pipes[1][1], 2);
    const auto limit = [](int resource, std::optional<rlim_t> value) {
      if (!value) return true;
      rlimit current{};
      if (::getrlimit(resource, &current) != 0) return false;
      current.rlim_cur = *value;
      return ::setrlimit(resource, &current) == 0;
    };
    ::signal(SIGXFSZ, SIG_IGN);
    if (::chdir(cwd.c_str()) != 0 || !limit(RLIMIT_AS, limits.address_space) ||
        !limit(RLIMIT_FSIZE, limits.file_size) || !limit(RLIMIT_STACK, limits.stack)) {
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipes[0][1]);
  ::close(pipes[1][1]);
  RunResult result;
  read_until_closed(pipes[0][0], pipes[1][0], result.out, result.err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Every file and directory below `dir`, relative, files with their contents.
std::vector<std::string> tree(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    std::string line = std::filesystem::relative(entry.path(), dir).string();
    if (entry.is_regular_file()) line += " = " + read_file(entry.path());
    out.push_back(std::move(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The regular files below `dir`, with their contents.
std::vector<std::string> files_below(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const std::string& line : tree(dir)) {
    if (line.find(" = ") != std::string::npos) out.push_back(line);
  }
  return out;
}

class ImportRobust : public CliFixture {
 protected:
  RunResult run_with(const std::vector<std::string>& args, const Limits& limits) {
    return run_limited(root(), lock_dir(), args, limits);
  }
};

// A name of 245 bytes is legal; the names written on its way to disk must be too.
TEST_F(ImportRobust, LongFileNamesImportAndBuild) {
  const std::string stem(240, 'n');
  write("src/en/" + stem + ".json", R"({"a":"b"})");
  write("src/de/" + stem + ".json", R"({"a":"c"})");
  const RunResult imported = run({"import", "src", "-o", "out"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(read("out/locales/en/" + stem + ".mf2"), "a = b\n");
  EXPECT_EQ(read("out/locales/de/" + stem + ".mf2"), "a = c\n");

  const std::string table = std::string(241, 't') + ".csv";
  write("out/lingrove.toml", read("out/lingrove.toml") +
                                 "\n[[targets]]\nid = \"table\"\nformat = \"csv\"\noutput = \"gen/" + table + "\"\n");
  const RunResult built = run({"build", "--config", "out", "--target", "table"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(read("out/gen/" + table).find("\na,,b,c\n"), std::string::npos) << read("out/gen/" + table);
  EXPECT_EQ(tree(*this / "out/gen"), (std::vector<std::string>{table + " = " + read("out/gen/" + table)}));
}

// Whatever step fails, the output directory is as it was before: a new one is not there, and an
// existing project keeps every file as it was.
TEST_F(ImportRobust, AFailedImportLeavesNoProjectBehind) {
  write("src/en/app.json", R"({"a":"b"})");
  write("src/fr/app.json", R"({"a":"c"})");
  write("src/en/big.json", "{\"big\":\"" + std::string(8192, 'x') + "\"}");

  // The file size limit stops the write of the large catalogue.
  const RunResult cut = run_with({"import", "src", "-o", "new/out"}, Limits{.file_size = 4096});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, "Error: I/O error at new/out/locales/en/big.mf2: File too large\n\nCaused by:\n    File too large\n");
  EXPECT_FALSE(exists("new"));
  // Nothing half-written stands in the way of the next run.
  const RunResult again = run({"import", "src", "-o", "new/out"});
  EXPECT_EQ(again.status, 0) << again.err;

  // Over an existing project, a file where a locale's directory goes stops the import.
  write("old/lingrove.toml", "version = 1\n");
  write("old/locales/en/app.mf2", "a = old\n");
  write("old/locales/en/mine.mf2", "m = mine\n");
  write("old/locales/fr", "in the way\n");
  const std::vector<std::string> before = tree(*this / "old");
  const RunResult blocked = run({"import", "src", "-o", "old", "--force"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_TRUE(blocked.err.starts_with("Error: I/O error at old/locales/fr: ")) << blocked.err;
  EXPECT_EQ(tree(*this / "old"), before);
}

// Large catalogues are written while they are made, several runs at once: the files hold every
// message in order, nothing else is left in the output, and a write that fails part-way through
// one still comes after the warnings and leaves the output directory as it was.
TEST_F(ImportRobust, LargeCataloguesAreWrittenWholeOrNotAtAll) {
  std::string en = "{";
  std::string de = "{";
  std::string en_mf2;
  std::string de_mf2;
  for (int i = 0; i < 40000; ++i) {
    const std::string n = std::to_string(i);
    const bool nul = i == 25000;
    en += (i > 0 ? ",\"k" : "\"k") + n + "\":\"Hello {name}, " + n + (nul ? "\\u0000!\"" : "\"");
    en_mf2 += (i > 0 ? "\nk" : "k") + n + " = Hello {$name}, " + n + (nul ? "!\n" : "\n");
    if (i % 2 == 0) {
      de += (i > 0 ? ",\"k" : "\"k") + n + "\":\"Hallo " + n + "\"";
      de_mf2 += (i > 0 ? "\nk" : "k") + n + " = Hallo " + n + "\n";
    }
  }
  write("src/en/app.json", en + "}");
  write("src/de/app.json", de + "}");
  const std::string warning =
      "warning[E001][en] (k25000): NUL character dropped from the text of 'k25000' at src/en/app.json\n";

  const RunResult imported = run({"import", "src", "-o", "out", "--no-targets", "--source-locale", "en"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.err, warning);
  EXPECT_TRUE(read("out/locales/en/app.mf2") == en_mf2);
  EXPECT_TRUE(read("out/locales/de/app.mf2") == de_mf2);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*this / "out")) {
    names.push_back(entry.path().lexically_relative(*this / "out").string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"lingrove.toml", "locales", "locales/de", "locales/de/app.mf2",
                                             "locales/en", "locales/en/app.mf2"}));

  // Cut part-way through the source catalogue (the other one fits), new and over the project just
  // written.
  const Limits cut{.file_size = (de_mf2.size() + en_mf2.size()) / 2};
  ASSERT_LT(de_mf2.size(), *cut.file_size);
  const RunResult fresh = run_with({"import", "src", "-o", "new/out", "--source-locale", "en"}, cut);
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(fresh.err, warning + "Error: I/O error at new/out/locales/en/app.mf2: File too large\n\nCaused by:\n"
                                 "    File too large\n");
  EXPECT_FALSE(exists("new"));
  const std::vector<std::string> before = tree(*this / "out");
  const RunResult over = run_with({"import", "src", "-o", "out", "--force", "--source-locale", "en"}, cut);
  EXPECT_EQ(over.status, 1);
  EXPECT_TRUE(over.err.starts_with(warning + "Error: I/O error at out/locales/en/app.mf2: File too large")) << over.err;
  EXPECT_TRUE(tree(*this / "out") == before);
}

// Memory that runs out ends any command with one error line, and nothing is written.
TEST_F(ImportRobust, RunningOutOfMemoryIsAnErrorAndWritesNothing) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
  // Small thread stacks keep the program's own need low, whatever the number of cores; the
  // catalogue alone, read and kept once as text, needs more than the limit.
  const Limits limits{.address_space = rlim_t{512} << 20, .stack = rlim_t{4} << 20};
  write("small/en/app.json", R"({"a":"b"})");
  const RunResult small = run_with({"import", "small", "-o", "small_out"}, limits);
  if (small.status != 0) GTEST_SKIP() << "lingrove does not start under the limit here: " << small.err;

  write("src/en/app.json", "{\"big\":\"" + std::string(std::size_t{192} << 20, 'x') + "\"}");
  const RunResult imported = run_with({"import", "src", "-o", "out"}, limits);
  EXPECT_EQ(imported.status, 1);
  EXPECT_EQ(imported.err, "Error: out of memory\n");
  EXPECT_FALSE(exists("out"));

  // The same catalogue, built.
  std::filesystem::rename(*this / "src/en/app.json", *this / "small_out/locales/en/big.mf2");
  const RunResult built = run_with({"build", "--config", "small_out"}, limits);
  EXPECT_EQ(built.status, 1);
  EXPECT_EQ(built.err, "Error: out of memory\n");
  EXPECT_FALSE(exists("small_out/build"));
}

class BuildWriteErrors : public CliFixture {};

// A write that fails names the output the user asked for, never the hidden temporary file, and
// leaves no temporary file behind.
TEST_F(BuildWriteErrors, NameTheOutputPath) {
  struct Case {
    const char* name;
    std::optional<rlim_t> file_size;
    const char* blocker;  // made before the build: a directory ends in "/", anything else is a file
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           // Written at once when its directory is there, or once the build has passed.
           {"file size limit", 4096, "out/fl/",
            "Error: I/O error at ./out/fl/en.ftl: File too large\n\nCaused by:\n    File too large\n"},
           {"file size limit, new directory", 4096, nullptr,
            "Error: I/O error at ./out/fl/en.ftl: File too large\n\nCaused by:\n    File too large\n"},
           {"directory in place of the file", std::nullopt, "out/fl/en.ftl/inside/",
            "Error: I/O error at ./out/fl/en.ftl: Is a directory\n\nCaused by:\n    Is a directory\n"},
           {"file in place of the directory", std::nullopt, "out/fl",
            "Error: I/O error at ./out/fl: Not a directory\n\nCaused by:\n    Not a directory\n"},
       }) {
    TempDir dir;
    write_file(dir / "lingrove.toml",
               "version = 1\n\n[project]\nname = \"p\"\nsource_format = \"fluent\"\nsource_locale = \"en\"\n"
               "locales = [\"en\"]\n\n[[targets]]\nid = \"fl\"\nformat = \"fluent\"\noutput = \"out/fl\"\n");
    write_file(dir / "locales/en/app.ftl", "big = " + std::string(8192, 'x') + "\n");
    if (c.blocker != nullptr) {
      const std::string blocker = c.blocker;
      if (blocker.ends_with("/")) {
        std::filesystem::create_directories(dir / blocker);
      } else {
        write_file(dir / blocker, "in the way\n");
      }
    }
    const std::vector<std::string> before = files_below(dir / "out");
    const RunResult result =
        run_limited(dir.path(), lock_dir(), {"build", "--config", "."}, Limits{.file_size = c.file_size});
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.err, c.error) << c.name;
    EXPECT_EQ(files_below(dir / "out"), before) << c.name;
  }
}

}  // namespace
}  // namespace lingrove::testing

#endif  // LINGROVE_BINARY
