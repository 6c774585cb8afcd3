/*
 * Checks the build lock from its parts up to whole runs: the lock file's name, the choice of its
 * directory, the opening of the file, and then waiting, release and dry runs against real files in
 * scratch directories. The environment is the state these tests share, so those that depend on the
 * lock directory set it through EnvOverride before the call and get the old values back at scope
 * end. Whether a lock is really held is asked of the kernel through held_elsewhere, not of the
 * BuildLock object. Contention comes from a separate flock process that a pipe keeps alive.
 */
#include "compiler/lock.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "config/config_test_support.h"

namespace lingrove {
namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class EnvOverride {
 public:
  // Every variable that can steer the choice of directory is cleared first, so a value from the
  // developer's own shell cannot win over the ones given here. setenv copies its strings, so
  // pointers into temporaries are enough as arguments.
  EnvOverride(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const char* name : {"LINGROVE_LOCK_DIR", "LOCALAPPDATA", "USERPROFILE", "XDG_RUNTIME_DIR", "XDG_STATE_HOME",
                             "HOME", "TMPDIR"}) {
      const char* old = std::getenv(name);
      // The value is copied before unsetenv, which may invalidate the pointer from getenv. Unset
      // (nullopt) and set but empty stay distinct, so each is restored as it was.
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name, value, 1);
  }
  // Overrides may nest: an inner one saved what the outer one had set, and reverse destruction
  // order brings back first that, then the original values.
  ~EnvOverride() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Whether some other open file description holds the lock on `path` right now.
bool held_elsewhere(const std::filesystem::path& path) {
  // flock belongs to the open file description, so this fresh open conflicts even with a lock held
  // by this same process. Without O_CREAT a missing file stays missing and counts as not held.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // When the lock is free the probe itself takes it for a moment; closing the descriptor gives it
  // back.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

TEST(LockFileName, SlugAndTwoHashes) {
  EXPECT_EQ(lock_hash_text(""), "cbf29ce48422232584222325cbf29ce4");
  // The name is pinned because two builds exclude each other only if both compute the same file
  // name.
  EXPECT_EQ(lock_file_name("/locks", "/home/dev/app"),
            std::filesystem::path("/locks/app-253db192643e19d9bd7e54b1061212d8.lock"));
  struct Case {
    const char* root;
    const char* slug;
  };
  // Replacement goes by character, not by byte: the two CJK characters are six bytes but give
  // "__". The 40 letters are cut to 26 lower-case and 6 upper-case ones, 32 in all.
  for (const Case& c : std::vector<Case>{
           {"/p/Mein Projekt (2024)", "Mein_Projekt__2024_"},
           {"/p/abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN", "abcdefghijklmnopqrstuvwxyzABCDEF"},
           {"/p/\xE6\xBC\xA2\xE5\xAD\x97", "__"},
           {"/p/my-app_2", "my-app_2"},
           {"/p/\xFF", "project"},
           {"/", "project"},
       }) {
    EXPECT_EQ(lock_slug(c.root), c.slug) << c.root;
  }
}

TEST(LockDir, FirstRuleThatApplies) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::string expected;
    bool must_be_private;
  };
  const testing::TempDir temp;
  const std::string temp_rule = (temp / ("lingrove-locks-" + std::to_string(::geteuid()))).string();
  // Most rows also set a variable of a later rule, so they show the order as well as the path. An
  // empty or relative value in front shows that the rule is passed over.
  const std::vector<Case> cases = {
      {{{"LINGROVE_LOCK_DIR", "rel/locks"}, {"LOCALAPPDATA", "/la"}}, "rel/locks", false},
      {{{"LINGROVE_LOCK_DIR", ""}, {"LOCALAPPDATA", "/la"}}, "/la/lingrove/locks", false},
      {{{"USERPROFILE", "/up"}, {"XDG_RUNTIME_DIR", "/run/u"}}, "/up/AppData/Local/lingrove/locks", false},
      {{{"XDG_RUNTIME_DIR", "/run/u"}, {"HOME", "/h"}}, "/run/u/lingrove/locks", false},
      {{{"XDG_RUNTIME_DIR", "relative"}, {"XDG_STATE_HOME", "/st"}, {"HOME", "/h"}}, "/st/lingrove/locks", false},
      {{{"HOME", "/h"}}, "/h/.local/state/lingrove/locks", false},
      {{{"HOME", ""}, {"TMPDIR", temp.path().c_str()}}, temp_rule, true},
  };
  for (const Case& c : cases) {
    std::initializer_list<std::pair<const char*, const char*>> none{};
    // The constructor takes only an initializer list, so it just clears here and the row's vector
    // is applied after it. Leaving the loop body restores everything, so no row sees another's
    // variables.
    EnvOverride env(none);
    for (const auto& [name, value] : c.env) ::setenv(name, value, 1);
    const LockDirectory dir = lock_dir();
    EXPECT_EQ(dir.path, std::filesystem::path(c.expected));
    EXPECT_EQ(dir.must_be_private, c.must_be_private) << c.expected;
  }
}

TEST(OpenLockFile, PrivateDirectoryAndFileNeverThroughLinks) {
  testing::TempDir scratch;
  const LockDirectory shared{scratch / "lingrove-locks-1", true};
  auto opened = open_lock_file(shared, scratch / "project");
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  struct stat st {};
  ASSERT_EQ(::stat(shared.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(opened->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(opened->path.parent_path(), shared.path);

  // A directory planted as a link in the shared temporary directory is refused.
  std::filesystem::create_directory(scratch / "elsewhere");
  std::filesystem::create_directory_symlink(scratch / "elsewhere", scratch / "planted");
  // The link leads to a real directory of the same user, so only its being a link can cause the
  // refusal.
  auto refused = open_lock_file({scratch / "planted", true}, scratch / "project");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().path(), scratch / "planted");

  // A link planted as the lock file is never followed.
  const std::filesystem::path victim = scratch / "victim";
  testing::write_file(victim, "keep");
  const std::filesystem::path own_dir = scratch / "own";
  // The link must stand at exactly the name open_lock_file will compute, hence the same canonical
  // root.
  const std::filesystem::path lock_path = lock_file_name(own_dir, canonical_project_root(scratch / "project"));
  std::filesystem::create_directory(own_dir);
  std::filesystem::create_symlink(victim, lock_path);
  auto linked = open_lock_file({own_dir, false}, scratch / "project");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().path(), lock_path);
  EXPECT_EQ(testing::read_file(victim), "keep");
}

TEST(WaitForBuildLock, TellsOnceWhileAnotherProcessHoldsTheLock) {
  testing::TempDir scratch;
  EnvOverride env({{"LINGROVE_LOCK_DIR", (scratch / "locks").c_str()}});
  std::filesystem::create_directories(scratch / "app");
  const std::filesystem::path canonical = canonical_project_root(scratch / "app");
  const std::filesystem::path lock_path = lock_file_name(scratch / "locks", canonical);
  std::filesystem::create_directories(scratch / "locks");

  // flock(1) holds the lock for as long as its cat reads from our pipe.
  const std::string command = "exec flock -x '" + lock_path.string() + "' cat";
  FILE* holder = ::popen(command.c_str(), "w");
  ASSERT_NE(holder, nullptr);
  // popen returns before the child has the lock, so this polls for up to 2000 × 5 ms, about 10
  // seconds.
  for (int i = 0; i < 2000 && !held_elsewhere(lock_path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(held_elsewhere(lock_path));

  std::vector<std::string> notices;
  // The different spelling of the root must still lead to the same lock file. The holder ends only
  // inside the callback, so a missing notice would leave this call waiting.
  auto lock = wait_for_build_lock(scratch / "app/../app", "app", [&](std::string_view label) {
    notices.emplace_back(label);
    ::pclose(holder);  // the holder ends, so the wait can finish
    holder = nullptr;
  });
  // Reached with a live holder only if the callback never ran.
  if (holder != nullptr) ::pclose(holder);
  ASSERT_TRUE(lock.ok()) << lock.error().display();
  EXPECT_EQ(notices, (std::vector<std::string>{"app"}));
  EXPECT_EQ(lock->path(), lock_path);
  EXPECT_TRUE(held_elsewhere(lock_path));
  EXPECT_EQ(testing::read_file(lock_path),
            "pid=" + std::to_string(::getpid()) + "\nproject=" + canonical.string() + "\n");

  // Released when dropped; the file stays.
  { BuildLock dropped = std::move(*lock); }
  // The moved-from lock is still in scope here, so this also shows that it kept no hold on the
  // file.
  EXPECT_FALSE(held_elsewhere(lock_path));
  EXPECT_TRUE(std::filesystem::exists(lock_path));

  // Uncontended: no notice.
  notices.clear();
  auto again = wait_for_build_lock(scratch / "app", "app", [&](std::string_view label) { notices.emplace_back(label); });
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(notices.empty());
}

TEST(TakeBuildLock, DryRunsNeverTouchTheLock) {
  testing::TempDir scratch;
  EnvOverride env({{"LINGROVE_LOCK_DIR", (scratch / "locks").c_str()}});
  bool told = false;
  const auto notice = [&](std::string_view) { told = true; };

  auto held = take_build_lock(scratch / "missing-root", "missing-root", false, notice);
  ASSERT_TRUE(held.ok()) << held.error().display();
  ASSERT_TRUE(held->has_value());
  // A root that does not exist is named from its absolute path.
  EXPECT_EQ((*held)->path(), lock_file_name(scratch / "locks", scratch / "missing-root"));

  // While this process holds the lock, a dry run neither waits nor tells.
  auto dry = take_build_lock(scratch / "missing-root", "missing-root", true, notice);
  ASSERT_TRUE(dry.ok());
  EXPECT_FALSE(dry->has_value());
  // Covers the first, real call too: it found the lock free and had no reason to tell.
  EXPECT_FALSE(told);

  // Nor does it create the lock directory.
  EnvOverride elsewhere({{"LINGROVE_LOCK_DIR", (scratch / "never").c_str()}});
  ASSERT_TRUE(take_build_lock(scratch.path(), "x", true, notice).ok());
  EXPECT_FALSE(std::filesystem::exists(scratch / "never"));
}

TEST(ProjectLockLabel, LastNormalComponentOrProject) {
  struct Case {
    const char* root;
    const char* label;
  };
  // Trailing "/" and "." are passed over, but "app/.." is not resolved and gives "project". Unlike
  // the slug, the label keeps the space in "My App".
  for (const Case& c : std::vector<Case>{{"app", "app"},
                                         {"/work/My App", "My App"},
                                         {"work/app/", "app"},
                                         {"./app/.", "app"},
                                         {".", "project"},
                                         {"", "project"},
                                         {"app/..", "project"},
                                         {"/", "project"},
                                         {"x/\xFF", "project"}}) {
    EXPECT_EQ(project_lock_label(c.root), c.label) << c.root;
  }
}

}  // namespace
}  // namespace lingrove
