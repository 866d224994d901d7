// Scratch directories for the running GoogleTest test: the one way tests get
// a temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

namespace zevo::testingutil {

// The running test's name; the test suite's while a suite is being set up,
// so that suite-wide fixtures get a directory too.
inline std::string CurrentTestName() {
  auto* unit = ::testing::UnitTest::GetInstance();
  if (const auto* test = unit->current_test_info()) return test->name();
  if (const auto* suite = unit->current_test_suite()) return suite->name();
  return "outside-a-test";
}

// Returns <temp dir>/<prefix>-<pid>-<test name>, emptied and created afresh, so
// that tests running side by side (and reruns after a crash) never share files.
inline std::filesystem::path FreshTestDir(std::string_view prefix) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + CurrentTestName());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A FreshTestDir of its own that is removed, whatever permissions a test left
// on its contents, when the object is destroyed. Several may live in one test:
// each gets its own name.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "scratch")
      : path_(FreshTestDir(std::string(prefix) + "-" + std::to_string(NextIndex()))) {}
  ~ScratchDir() {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
      }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  static int NextIndex() {
    static std::atomic<int> next{0};
    return next++;
  }
  std::filesystem::path path_;
};

}  // namespace zevo::testingutil
