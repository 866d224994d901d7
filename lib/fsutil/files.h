// Files as whole values: reading one, replacing one so that a reader sees
// either the old contents or the new (never a mixture: the text goes to a
// temporary file beside the target, which is flushed to disk and renamed over
// it), creating directories, and an owning file descriptor.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/error.h"

namespace zevo::fsutil {

// An owned file descriptor, closed when the owner goes. -1 holds nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and holds `fd` instead.
  void Reset(int fd = -1);
  // Closes now, for callers that must see the result of close(2) (a write
  // may report its failure only there); errno is set on failure.
  bool Close();

 private:
  int fd_ = -1;
};

// The error text of an errno value as Go writes it ("no such file or
// directory": the first letter in lower case).
std::string ErrnoText(int err);

// A failed system call on a path: "OP PATH: TEXT", of kind kSystem with the
// errno value as its kErrnoDetail.
Error SystemError(std::string_view op, std::string_view path, int err);

// The whole contents of a file. Failures read "open PATH: no such file or
// directory", "read PATH: ...".
Result<std::string> ReadFile(const std::string& path);

// Creates `dir` and every missing parent with `mode` less the umask. Existing
// directories are left as they are; a path part that is no directory fails.
Status MakeDirs(const std::string& dir, mode_t mode);

// How far a replaced file is made to last.
enum class Durability {
  // The new text and the rename are flushed to disk before the call
  // returns: a power cut after it keeps the new file (settings, credentials).
  kDurable,
  // Nothing is flushed: readers and a killed writer still see the old file or
  // the new one, never a mixture, but a power cut may lose the new text. For
  // records that can be rebuilt and are written often (caches, indexes).
  kNoSync,
};

// Who may read the replaced file.
enum class Privacy {
  kKeepMode,   // an existing file keeps its permission bits
  kOwnerOnly,  // the group and other bits are dropped, also from an existing file (credentials)
};

// Replaces the contents of `path` with `data`. An existing file keeps its
// permission bits (less the group and other bits with kOwnerOnly) and, where
// allowed, its owner; a new file gets `new_mode` less the umask. A symbolic
// link is followed and its target replaced, so the link stays. The parent
// directory must exist. The temporary copy is readable by the owner only
// until it is complete. On any failure the previous file is untouched and the
// temporary copy is removed, also when SIGINT, SIGTERM, SIGHUP, SIGQUIT or
// SIGXFSZ ends the process during the write.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_mode = 0666,
                       Durability durability = Durability::kDurable,
                       Privacy privacy = Privacy::kKeepMode);

// The same for data made while it is written, so that a large file is never
// whole in memory: `produce` is called once and hands each piece, in order,
// to the sink it is given; a failure of the sink (returned to `produce`) or
// of `produce` leaves the previous file untouched and is returned.
using ChunkSink = std::function<Status(std::string_view)>;
Status WriteFileAtomicStreamed(const std::string& path,
                               const std::function<Status(const ChunkSink&)>& produce,
                               mode_t new_mode = 0666, Durability durability = Durability::kDurable,
                               Privacy privacy = Privacy::kKeepMode);

// Runs `hook` in every WriteFileAtomic once the data is in the copy, before
// the copy gets its final mode and is renamed into place (nullptr: none).
// For tests only.
void SetBeforeRenameHookForTesting(std::function<void()> hook);

}  // namespace zevo::fsutil
