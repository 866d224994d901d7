/*
 * Runs the file helpers against a real directory and checks contents, permission bits and what
 * else lies beside the target. The fixture gives each of its tests a fresh directory and a umask
 * of 022, and its small helpers read back the results. Writes that must die or run out of room
 * happen in child processes, since a signal or a file-size limit would otherwise hit the test
 * runner. The hook before the rename gives access to the moment when the copy is complete but not
 * yet in place.
 */
#include "lib/fsutil/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "lib/scratch/scratch_dir.h"

namespace zevo::fsutil {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testingutil::FreshTestDir("atomic-file-test");
    // The umask belongs to the whole process and several tests change it, so the old one is kept
    // for TearDown.
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    // remove_all needs write and search permission on the directory, which a test that narrows its
    // mode may have taken away.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the caller goes on.
  static void Put(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  // Follows symbolic links, and keeps the set-id and sticky bits along with the nine permission
  // bits.
  static mode_t Mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // Names in the directory other than `keep`: leftovers of a write.
  std::vector<std::string> Others(const std::string& keep) const {
    // The order is whatever the directory yields, so a comparison with a list of several names
    // would have to sort first.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename() != keep) names.push_back(e.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
  mode_t old_umask_ = 0;
};

TEST_F(AtomicFileTest, NewFileGetsDefaultModeLessUmask) {
  // The default of 0666 loses the bits of the mask: 0666 less 022 is 0644, less 077 is 0600, and
  // less 002 is 0664.
  for (auto [mask, want] : {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}, {002, 0664}}) {
    ::umask(mask);
    fs::path p = dir_ / fmt::format("new-{:o}.yaml", mask);
    ASSERT_TRUE(WriteFileAtomic(p, "a: 1\n"));
    EXPECT_EQ(Read(p), "a: 1\n");
    EXPECT_EQ(Mode(p), want) << "umask " << mask;
  }
}

TEST_F(AtomicFileTest, NewFileGetsTheModeAskedForLessUmask) {
  ::umask(022);
  fs::path p = dir_ / "kubeconfig";
  ASSERT_TRUE(WriteFileAtomic(p, "apiVersion: v1\n", 0600));
  EXPECT_EQ(Mode(p), 0600u);
  ::umask(077);
  fs::path q = dir_ / "shared";
  // Here the umask narrows the mode asked for: 0644 less 077 leaves 0600.
  ASSERT_TRUE(WriteFileAtomic(q, "x", 0644));
  EXPECT_EQ(Mode(q), 0600u);
  // An existing file keeps its mode whatever is asked for a new one, flushed
  // to disk or not.
  ::chmod(q.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomic(q, "y", 0600));
  EXPECT_EQ(Mode(q), 0640u);
  ASSERT_TRUE(WriteFileAtomic(q, "z", 0600, Durability::kNoSync));
  EXPECT_EQ(Read(q), "z");
  EXPECT_EQ(Mode(q), 0640u);
  // Both targets are accounted for, so a temporary copy left by one of the five writes would show
  // up as an extra name.
  EXPECT_EQ(Others("kubeconfig"), std::vector<std::string>{"shared"});
}

TEST_F(AtomicFileTest, ExistingFileKeepsItsMode) {
  fs::path p = dir_ / "config.yaml";
  Put(p, "old\n");
  ::chmod(p.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomic(p, "new\n"));
  EXPECT_EQ(Read(p), "new\n");
  EXPECT_EQ(Mode(p), 0640u);
  EXPECT_TRUE(Others("config.yaml").empty());
}

TEST_F(AtomicFileTest, SymlinkIsKeptAndItsTargetReplaced) {
  fs::create_directory(dir_ / "real");
  Put(dir_ / "real" / "pref.yaml", "old\n");
  // The link text is relative, so it has to be resolved against the directory of the link and not
  // the working directory of the process.
  fs::create_symlink("real/pref.yaml", dir_ / "link.yaml");
  ASSERT_TRUE(WriteFileAtomic(dir_ / "link.yaml", "new\n"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.yaml"));
  EXPECT_EQ(Read(dir_ / "real" / "pref.yaml"), "new\n");
}

TEST_F(AtomicFileTest, FailuresLeaveTheOldFile) {
  fs::path p = dir_ / "config.yaml";
  Put(p, "old contents\n");
  // A directory as target.
  fs::create_directory(dir_ / "sub");
  // Refused with EISDIR before a temporary file is created, which is why only "sub" itself is
  // found beside the config file at the end.
  auto r = WriteFileAtomic(dir_ / "sub", "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().What().find("is a directory"), std::string::npos) << r.error().What();
  // A directory the process may not write into.
  if (::geteuid() != 0) {
    ::chmod(dir_.c_str(), 0555);
    // The copy is created beside the target, so a directory of mode 0555 stops the write even
    // though the file itself is writable. Root is left out because permission bits do not hold it
    // back.
    r = WriteFileAtomic(p, "new contents\n");
    ::chmod(dir_.c_str(), 0755);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().What().find("permission denied"), std::string::npos) << r.error().What();
  }
  EXPECT_EQ(Read(p), "old contents\n");
  EXPECT_EQ(Others("config.yaml"), std::vector<std::string>{"sub"});
}

// Runs WriteFileAtomic in a child whose file-size limit is too small for the
// new text, so the write itself fails part-way (or, with the default signal
// action, the kernel kills the child in the middle of writing).
int WriteUnderSizeLimit(const fs::path& p, const std::string& text, bool survive) {
  // The limit and the signal action are set in the child alone. It leaves through _exit so that it
  // runs none of the parent's exit handlers or test teardown. Its code is 0 for a write that
  // succeeded, 3 for "file too large" and 4 for another error.
  pid_t pid = ::fork();
  if (pid == 0) {
    if (survive) ::signal(SIGXFSZ, SIG_IGN);
    // Sixteen bytes are fewer than the texts passed in, so the first write comes back short and
    // the next one hits the limit.
    struct rlimit lim {
      16, 16
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto r = WriteFileAtomic(p, text);
    ::_exit(r ? 0 : (r.error().What().find("file too large") != std::string::npos ? 3 : 4));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(AtomicFileTest, WriteFailureMidWayKeepsOldFileAndCleansUp) {
  fs::path p = dir_ / "preference.yaml";
  const std::string old_text = "kind: Preference\napiversion: v1\n";
  Put(p, old_text);
  // With SIGXFSZ ignored the write returns EFBIG instead of ending the child, so the ordinary
  // error path has to do the cleaning up.
  int status = WriteUnderSizeLimit(p, std::string(4096, 'x'), true);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(Read(p), old_text);
  EXPECT_TRUE(Others("preference.yaml").empty());
}

TEST_F(AtomicFileTest, StreamedWriteJoinsItsPiecesAndAFailureLeavesTheOldFile) {
  fs::path p = dir_ / "record.json";
  ASSERT_TRUE(WriteFileAtomicStreamed(p, [](const ChunkSink& sink) -> Status {
    // The empty piece must count as a success that adds nothing, and not as the end of the data.
    for (std::string_view piece : {"ab", "", "cd"}) {
      if (auto s = sink(piece); !s) return s;
    }
    return {};
  }));
  EXPECT_EQ(Read(p), "abcd");
  EXPECT_EQ(Mode(p), 0644u);
  // The sink has already accepted some text when the producer gives up, so this proves that the
  // partial copy is dropped and the producer's own error comes back unchanged.
  auto failed = WriteFileAtomicStreamed(p, [](const ChunkSink& sink) -> Status {
    if (auto s = sink("half of a new text"); !s) return s;
    return Fail("the rest cannot be made");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(), "the rest cannot be made");
  EXPECT_EQ(Read(p), "abcd");
  EXPECT_TRUE(Others("record.json").empty());
}

TEST_F(AtomicFileTest, WriterKilledMidWriteLeavesOldFile) {
  fs::path p = dir_ / "preference.yaml";
  const std::string old_text = "kind: Preference\napiversion: v1\n";
  Put(p, old_text);
  // The default action is in force, so the signal handler has to remove the copy and then still
  // let the signal end the child.
  int status = WriteUnderSizeLimit(p, std::string(4096, 'x'), false);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(Read(p), old_text);
  EXPECT_TRUE(Others("preference.yaml").empty());  // the partial copy is gone too
}

TEST_F(AtomicFileTest, TheCopyIsTheOwnersAloneAndGoesWhenTheWriterIsEnded) {
  ::umask(022);
  fs::path p = dir_ / "config";
  Put(p, "old\n");
  ::chmod(p.c_str(), 0644);
  // While it is written, the copy is readable by the owner only.
  std::vector<mode_t> copy_modes;
  // The hook runs before the final mode is set, so it sees the mode the copy had during the write.
  // It refers to a local vector and must be taken out again before that vector goes.
  SetBeforeRenameHookForTesting([&] {
    for (const auto& name : Others("config")) copy_modes.push_back(Mode(dir_ / name));
  });
  ASSERT_TRUE(WriteFileAtomic(p, "token: secret\n", 0600));
  SetBeforeRenameHookForTesting(nullptr);
  EXPECT_EQ(copy_modes, std::vector<mode_t>{0600});
  EXPECT_EQ(Mode(p), 0644u);  // the file itself keeps its mode...
  ASSERT_TRUE(
      WriteFileAtomic(p, "token: secret\n", 0600, Durability::kDurable, Privacy::kOwnerOnly));
  EXPECT_EQ(Mode(p), 0600u);  // ...unless it is to be private

  // A writer ended by a signal during the write leaves no copy behind, with
  // or without a handler of its own that leaves the signal to end it.
  for (bool own_handler : {false, true}) {
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
      // The statement runs in a child process, so the hook and handler set there do not reach the
      // parent. Reaching _exit(0) would mean that the signal failed to end the writer, and
      // KilledBySignal rejects that.
      EXPECT_EXIT(
          {
            if (own_handler) {
              ::signal(
                  signo, +[](int sig) {
                    ::signal(sig, SIG_DFL);
                    ::raise(sig);
                  });
            }
            SetBeforeRenameHookForTesting([signo] { ::raise(signo); });
            (void)WriteFileAtomic(p, "token: new\n", 0600);
            ::_exit(0);
          },
          ::testing::KilledBySignal(signo), "");
      EXPECT_EQ(Read(p), "token: secret\n");
      EXPECT_TRUE(Others("config").empty()) << signo;
    }
  }
}

TEST_F(AtomicFileTest, MakeDirsCreatesParentsWithMode) {
  ::umask(027);
  ASSERT_TRUE(MakeDirs((dir_ / "a" / "b" / "c").string(), 0750));
  EXPECT_EQ(Mode(dir_ / "a"), 0750u);
  EXPECT_EQ(Mode(dir_ / "a" / "b" / "c"), 0750u);
  ASSERT_TRUE(MakeDirs((dir_ / "a" / "b").string(), 0700));  // exists: fine, unchanged
  EXPECT_EQ(Mode(dir_ / "a" / "b"), 0750u);
  Put(dir_ / "file", "x");
  // The existing "file" is found on the way to "sub", and mkdir's EEXIST for it is reported as
  // "not a directory".
  auto r = MakeDirs((dir_ / "file" / "sub").string(), 0750);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().What().find("not a directory"), std::string::npos) << r.error().What();
}

TEST_F(AtomicFileTest, ReadFileReadsAllAndNamesTheFailure) {
  // At 200003 bytes the text is larger than the 65536-byte read buffer, so it has to be joined
  // from several reads, and the "end" shows that the last short one is kept.
  std::string big(200000, 'z');
  big += "end";
  Put(dir_ / "big", big);
  EXPECT_EQ(ReadFile(dir_ / "big").value(), big);
  Put(dir_ / "empty", "");
  EXPECT_EQ(ReadFile(dir_ / "empty").value(), "");
  std::string missing = (dir_ / "missing").string();
  auto r = ReadFile(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "open " + missing + ": no such file or directory");
  // Opening a directory for reading succeeds; it is the read that fails, hence the different first
  // word of the message.
  r = ReadFile(dir_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "read " + dir_.string() + ": is a directory");
}

TEST(UniqueFdTest, ClosesWhatItOwnsOnce) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The number is remembered because moving from the owner resets it to -1.
  int raw = fds[0];
  {
    UniqueFd a(fds[0]);
    UniqueFd b(fds[1]);
    UniqueFd moved(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(moved.Get(), raw);
    EXPECT_TRUE(b.Close());
    EXPECT_FALSE(b);
    EXPECT_TRUE(b.Close());  // nothing held: nothing to fail
    int kept = moved.Release();
    EXPECT_EQ(kept, raw);
    // Release left -1 behind, so Reset closes nothing here and simply takes the descriptor back
    // for the destructor to close.
    moved.Reset(kept);
  }
  // Both ends are closed once the owners are gone.
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
  // fcntl fails on a number that is not open, which shows that the descriptor was closed.
  EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1);
}

}  // namespace
}  // namespace zevo::fsutil
