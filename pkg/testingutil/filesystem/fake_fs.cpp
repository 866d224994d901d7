/*
 * Keeps a whole directory tree in memory and answers file operations from it, under a single
 * mutex. An operation turns its path into an absolute clean one, looks it up with Resolve, and
 * then reads or changes the node or its parent's map of children. Open files hold pointers to the
 * same state and node, so they go on working after their entry is renamed or removed. The mutex is
 * not recursive: code that holds it must not call a method that locks, which is why Create, Open
 * and WriteFile leave the locking to OpenFile.
 */
#include "pkg/testingutil/filesystem/fake_fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zevo::testingutil::filesystem {

// A node doesn't know its own name: the name is the key in the parent's map, so a rename only
// moves a pointer. The map is ordered, and listings and walks take their sorted order from it.
struct FakeFs::Node {
  bool is_dir = false;
  mode_t perm = 0;
  std::string content;
  TimePoint atime{};
  TimePoint mtime{};
  std::map<std::string, std::shared_ptr<Node>> children;  // directories only
};

struct FakeFs::State {
  // Guards the tree, the counter and the changing fields of each open FakeFile.
  std::mutex mu;
  std::shared_ptr<Node> root;
  // Only ever grows, so a temporary name that was removed is not handed out again for the same
  // prefix.
  uint64_t temp_counter = 0;
};

namespace {

using Node = FakeFs::Node;
using NodePtr = std::shared_ptr<FakeFs::Node>;

TimePoint Now() { return std::chrono::system_clock::now(); }

NodePtr NewNode(bool is_dir, mode_t perm) {
  auto node = std::make_shared<Node>();
  node->is_dir = is_dir;
  // Keeps the permission, setuid, setgid and sticky bits and drops file type bits, which InfoOf
  // adds back from is_dir.
  node->perm = perm & 07777;
  node->atime = node->mtime = Now();
  return node;
}

// The absolute, cleaned form of a path; relative paths are relative to "/".
std::string Absolute(std::string_view path) {
  // The result starts with "/", which Components relies on: "a/b" gives "/a/b", an empty path
  // gives "/", and ".." cannot climb above the root.
  if (path.empty() || path[0] != '/') return CleanPath("/" + std::string(path));
  return CleanPath(path);
}

// Expects a cleaned absolute path and starts at 1 to step over the leading slash. "/a/b" gives "a"
// and "b"; "/" gives an empty list, which callers treat as the root.
std::vector<std::string> Components(const std::string& abs) {
  std::vector<std::string> parts;
  size_t start = 1;
  while (start < abs.size()) {
    size_t slash = abs.find('/', start);
    if (slash == std::string::npos) slash = abs.size();
    parts.push_back(abs.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

FileInfo InfoOf(const std::string& name, const Node& node) {
  FileInfo info;
  info.name = name;
  info.is_dir = node.is_dir;
  info.mode = (node.is_dir ? S_IFDIR : S_IFREG) | node.perm;
  info.size = node.is_dir ? 4096 : static_cast<int64_t>(node.content.size());
  info.mod_time = node.mtime;
  info.uid = ::getuid();  // every file belongs to the user running the test
  return info;
}

std::string BaseOf(const std::string& abs) {
  // Without this case the text after the last slash would be empty for the root.
  if (abs == "/") return "/";
  return abs.substr(abs.rfind('/') + 1);
}

std::string JoinAbs(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Result of resolving a path: the node (null when missing), its parent
// directory (null when a parent is missing or not a directory) and the errno
// that explains a missing node.
struct Lookup {
  NodePtr node;
  NodePtr parent;
  std::string name;
  // Zero when the node was found; otherwise ENOENT, or ENOTDIR when a file stands where a
  // directory is needed.
  int err = 0;
};

// The caller must hold the lock. For "/" the node is set but the parent stays null, so code that
// changes the parent's children has to rule out the root first.
Lookup Resolve(const NodePtr& root, const std::string& abs) {
  Lookup result;
  auto parts = Components(abs);
  if (parts.empty()) {
    result.node = root;
    result.name = "/";
    return result;
  }
  NodePtr dir = root;
  // Walks every part but the last: for "/a/b/c" it enters "a" and "b" and leaves "c" to the lookup
  // below. Writing i + 1 on the left avoids subtracting from an unsigned size.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto it = dir->children.find(parts[i]);
    if (it == dir->children.end()) {
      result.err = ENOENT;
      return result;
    }
    if (!it->second->is_dir) {
      result.err = ENOTDIR;
      return result;
    }
    dir = it->second;
  }
  // Set before the last part is looked up, so that a missing entry under an existing directory
  // still tells the caller where to create it.
  result.parent = dir;
  result.name = parts.back();
  auto it = dir->children.find(result.name);
  if (it == dir->children.end()) {
    result.err = ENOENT;
  } else {
    result.node = it->second;
  }
  return result;
}

// Where a new temporary entry goes: the directory `dir` ("/tmp" when empty)
// and a name there, the prefix and the next counter value not yet taken.
// Fails when the prefix holds a "/", and as `op` when `dir` is missing or no
// directory. The caller holds the file system's lock.
struct TempPlace {
  NodePtr dir;
  std::string base;
  std::string name;
};

template <class Counter>
Result<TempPlace> NewTempPlace(const NodePtr& root, Counter& counter, const std::string& dir,
                               const std::string& prefix, const char* op) {
  if (prefix.find('/') != std::string::npos) {
    return Fail(SystemError("createtemp", prefix, EINVAL).Wrap("pattern contains path separator"));
  }
  std::string base = Absolute(dir.empty() ? "/tmp" : dir);
  auto found = Resolve(root, base);
  if (!found.node) return Fail(SystemError(op, base, found.err));
  if (!found.node->is_dir) return Fail(SystemError(op, base, ENOTDIR));
  std::string name;
  do {
    // The counter moves on at each try, so a name already in use is passed over. With a fresh
    // counter and prefix "x" the first candidate is "x100000001".
    name = prefix + std::to_string(100000000 + ++counter);
  } while (found.node->children.contains(name));
  // The name is only chosen here, not reserved: it stays free until the caller inserts an entry.
  return TempPlace{found.node, std::move(base), std::move(name)};
}

// An open handle. It shares ownership of the state, so the mutex outlives the FakeFs if need be,
// and of the node, so a removed file can still be written through it. Position and open flag
// belong to the handle, while the content belongs to the node.
class FakeFile final : public File {
 public:
  FakeFile(std::shared_ptr<FakeFs::State> state, NodePtr node, std::string name, bool writable,
           bool append)
      : state_(std::move(state)),
        node_(std::move(node)),
        name_(std::move(name)),
        writable_(writable),
        append_(append) {}

  Status Close() override {
    std::lock_guard lock(state_->mu);
    if (!open_) return Fail(SystemError("close", name_, EINVAL));
    open_ = false;
    return {};
  }

  std::string Name() const override { return name_; }

  Result<std::vector<FileInfo>> Readdir(int count) override {
    std::lock_guard lock(state_->mu);
    if (!open_) return Fail(SystemError("readdirent", name_, EINVAL));
    if (!node_->is_dir) return Fail(SystemError("readdirent", name_, ENOTDIR));
    std::vector<FileInfo> infos;
    // Resumes by name rather than by a stored iterator, so entries may be added or removed between
    // calls. With "a", "b", "c" and a count of 2, the calls return a and b, then c, then an empty
    // list. A count of zero or less returns all that remain.
    auto it = node_->children.upper_bound(readdir_after_);
    if (!readdir_started_) it = node_->children.begin();
    for (; it != node_->children.end(); ++it) {
      if (count > 0 && static_cast<int>(infos.size()) >= count) break;
      infos.push_back(InfoOf(it->first, *it->second));
      readdir_after_ = it->first;
      readdir_started_ = true;
    }
    return infos;
  }

  Status Sync() override {
    std::lock_guard lock(state_->mu);
    if (!open_) return Fail(SystemError("sync", name_, EINVAL));
    return {};
  }

  Result<size_t> Write(std::string_view bytes) override {
    std::lock_guard lock(state_->mu);
    if (!open_) return Fail(SystemError("write", name_, EINVAL));
    if (node_->is_dir) return Fail(SystemError("write", name_, EISDIR));
    if (!writable_) return Fail(SystemError("write", name_, EBADF));
    std::string& content = node_->content;
    // Done at each write, so that two appending handles on one file don't overwrite each other's
    // data.
    if (append_) offset_ = content.size();
    // The file may have been truncated through another handle since the last write. The gap is
    // filled with zero bytes, and replace below would throw if the offset lay past the end.
    if (offset_ > content.size()) content.resize(offset_, '\0');
    // Overwrites what overlaps and grows the string for the rest: "hello" at offset 3 with "XYZ"
    // replaces the 2 bytes "lo" and becomes "helXYZ".
    content.replace(offset_, std::min(bytes.size(), content.size() - offset_), bytes);
    offset_ += bytes.size();
    node_->mtime = Now();
    return bytes.size();
  }

  // Takes no lock itself, because Write does.
  Result<size_t> WriteString(std::string_view text) override { return Write(text); }

 private:
  std::shared_ptr<FakeFs::State> state_;
  NodePtr node_;
  std::string name_;
  bool writable_;
  bool append_;
  bool open_ = true;
  size_t offset_ = 0;
  bool readdir_started_ = false;
  std::string readdir_after_;
};

// Walks without holding the lock while visiting, so that the visit function
// may use the file system; the nodes stay alive through their shared pointers.
Status WalkNode(FakeFs::State& state, const std::string& path, const NodePtr& node,
                const WalkFunc& visit) {
  FileInfo info;
  std::vector<std::pair<std::string, NodePtr>> entries;
  {
    std::lock_guard lock(state.mu);
    // The path is kept as the walk's caller gave it and may be relative. BaseOf copes with a name
    // without a slash, since npos + 1 is 0 and the whole text is taken.
    info = InfoOf(BaseOf(CleanPath(path)), *node);
    // A snapshot taken before the directory is visited: entries the visitor adds to it are not
    // walked, and entries it removes still are.
    if (node->is_dir) entries.assign(node->children.begin(), node->children.end());
  }
  if (!info.is_dir) return visit(path, &info, nullptr);
  // A skip request for this directory returns before any child is visited; the calling level then
  // absorbs it.
  if (auto status = visit(path, &info, nullptr); !status) return status;
  for (const auto& [name, child] : entries) {
    // Cleaning removes the double slash that arises under the root: "/" and "a" give "//a", then
    // "/a".
    Status status = WalkNode(state, CleanPath(path + "/" + name), child, visit);
    // A skip from a child directory ends only that child. A skip from a file is passed up and ends
    // the rest of the directory holding it: with files a, b and c, a skip at b leaves c unvisited.
    if (!status && (!child->is_dir || !status.error().Is(ErrorKind::kSkipDir))) return status;
  }
  return {};
}

}  // namespace

FakeFs::FakeFs() : state_(std::make_shared<State>()) {
  state_->root = NewNode(true, 0755);
  state_->root->children["tmp"] = NewNode(true, 01777);
}

Status FakeFs::Chtimes(const std::string& path, TimePoint atime, TimePoint mtime) {
  std::lock_guard lock(state_->mu);
  auto found = Resolve(state_->root, Absolute(path));
  if (!found.node) return Fail(SystemError("chtimes", path, found.err));
  found.node->atime = atime;
  found.node->mtime = mtime;
  return {};
}

Result<std::unique_ptr<File>> FakeFs::Create(const std::string& path) {
  return OpenFile(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

// Existing directories keep their mode. A file in the way can only be met before anything is
// created, as nothing exists below a new directory, so a failure leaves the tree unchanged.
Status FakeFs::MkdirAll(const std::string& path, mode_t mode) {
  std::lock_guard lock(state_->mu);
  std::string abs = Absolute(path);
  NodePtr dir = state_->root;
  std::string walked;
  for (const auto& part : Components(abs)) {
    // Errors name the part of the path reached so far, not the whole path.
    walked += "/" + part;
    auto it = dir->children.find(part);
    if (it == dir->children.end()) {
      auto child = NewNode(true, mode);
      dir->children[part] = child;
      dir->mtime = Now();
      dir = child;
      continue;
    }
    if (!it->second->is_dir) return Fail(SystemError("mkdir", walked, ENOTDIR));
    dir = it->second;
  }
  return {};
}

Result<std::unique_ptr<File>> FakeFs::Open(const std::string& path) {
  return OpenFile(path, O_RDONLY, 0);
}

Result<std::unique_ptr<File>> FakeFs::OpenFile(const std::string& path, int flags, mode_t mode) {
  std::lock_guard lock(state_->mu);
  std::string abs = Absolute(path);
  auto found = Resolve(state_->root, abs);
  int access = flags & O_ACCMODE;
  bool writable = access == O_WRONLY || access == O_RDWR;
  if (found.node) {
    // Comes before the directory checks, so exclusive creation reports EEXIST for an existing
    // directory too.
    if ((flags & O_CREAT) && (flags & O_EXCL)) return Fail(SystemError("open", path, EEXIST));
    if (found.node->is_dir && writable) return Fail(SystemError("open", path, EISDIR));
    if (found.node->is_dir && (flags & O_TRUNC)) return Fail(SystemError("open", path, EISDIR));
    if ((flags & O_TRUNC) && writable) {
      found.node->content.clear();
      found.node->mtime = Now();
    }
  } else {
    if (!(flags & O_CREAT) || !found.parent) return Fail(SystemError("open", path, found.err));
    if (abs == "/") return Fail(SystemError("open", path, EISDIR));
    found.node = NewNode(false, mode);
    // The mode counts only here, for a new file; opening an existing one leaves its permissions
    // alone.
    found.parent->children[found.name] = found.node;
    found.parent->mtime = Now();
  }
  return std::unique_ptr<File>(
      std::make_unique<FakeFile>(state_, found.node, path, writable, (flags & O_APPEND) != 0));
}

Result<std::vector<FileInfo>> FakeFs::ReadDir(const std::string& dir) {
  std::lock_guard lock(state_->mu);
  auto found = Resolve(state_->root, Absolute(dir));
  if (!found.node) return Fail(SystemError("open", dir, found.err));
  if (!found.node->is_dir) return Fail(SystemError("readdirent", dir, ENOTDIR));
  std::vector<FileInfo> infos;
  for (const auto& [name, child] : found.node->children) infos.push_back(InfoOf(name, *child));
  return infos;
}

Result<std::string> FakeFs::ReadFile(const std::string& path) {
  std::lock_guard lock(state_->mu);
  auto found = Resolve(state_->root, Absolute(path));
  if (!found.node) return Fail(SystemError("open", path, found.err));
  if (found.node->is_dir) return Fail(SystemError("read", path, EISDIR));
  found.node->atime = Now();
  return found.node->content;
}

Status FakeFs::Remove(const std::string& path) {
  std::lock_guard lock(state_->mu);
  std::string abs = Absolute(path);
  // Must precede the erase below, because the root has no parent to erase from.
  if (abs == "/") return Fail(SystemError("remove", path, EBUSY));
  auto found = Resolve(state_->root, abs);
  if (!found.node) return Fail(SystemError("remove", path, found.err));
  if (found.node->is_dir && !found.node->children.empty()) {
    return Fail(SystemError("remove", path, ENOTEMPTY));
  }
  found.parent->children.erase(found.name);
  found.parent->mtime = Now();
  return {};
}

Status FakeFs::RemoveAll(const std::string& path) {
  // Has to be tested on the raw path, since Absolute would turn an empty one into the root.
  if (path.empty()) return {};
  // Also a test of the raw text: cleaning turns "a/." into "/a" and the ending would be lost.
  if (path == "." || path.ends_with("/.")) return Fail(SystemError("RemoveAll", path, EINVAL));
  std::lock_guard lock(state_->mu);
  std::string abs = Absolute(path);
  if (abs == "/") return Fail(SystemError("unlinkat", path, EBUSY));
  auto found = Resolve(state_->root, abs);
  if (!found.node) {
    // Something that is already absent counts as removed, even if a file stands where a parent
    // directory should be.
    if (found.err == ENOENT || found.err == ENOTDIR) return {};
    return Fail(SystemError("unlinkat", path, found.err));
  }
  // Dropping this one entry releases the whole subtree, apart from nodes that an open file or a
  // running walk still holds.
  found.parent->children.erase(found.name);
  found.parent->mtime = Now();
  return {};
}

Status FakeFs::Rename(const std::string& old_path, const std::string& new_path) {
  std::lock_guard lock(state_->mu);
  std::string from = Absolute(old_path);
  std::string to = Absolute(new_path);
  auto source = Resolve(state_->root, from);
  std::string both = old_path + " " + new_path;
  if (!source.node) return Fail(SystemError("rename", both, source.err));
  // Comes after the source check, so renaming a missing path to itself still fails.
  if (from == to) return {};
  // A directory can't move into itself. The added slash keeps siblings apart: "/a" to "/a/b" is
  // refused, "/a" to "/ab" is not.
  if (from == "/" || to.starts_with(from + "/")) return Fail(SystemError("rename", both, EINVAL));
  auto target = Resolve(state_->root, to);
  if (!target.parent) return Fail(SystemError("rename", both, target.err));
  if (target.node) {
    if (target.node->is_dir && !source.node->is_dir) {
      return Fail(SystemError("rename", both, EISDIR));
    }
    if (!target.node->is_dir && source.node->is_dir) {
      return Fail(SystemError("rename", both, ENOTDIR));
    }
    if (target.node->is_dir && !target.node->children.empty()) {
      return Fail(SystemError("rename", both, ENOTEMPTY));
    }
  }
  // The source lookup still holds the node, so the subtree survives between the erase and the
  // insert. The insert also replaces an existing file or empty directory at the target.
  source.parent->children.erase(source.name);
  target.parent->children[target.name] = source.node;
  source.parent->mtime = target.parent->mtime = Now();
  return {};
}

Result<FileInfo> FakeFs::Stat(const std::string& path) {
  std::lock_guard lock(state_->mu);
  std::string abs = Absolute(path);
  auto found = Resolve(state_->root, abs);
  if (!found.node) return Fail(SystemError("stat", path, found.err));
  return InfoOf(BaseOf(abs), *found.node);
}

Result<FileInfo> FakeFs::Lstat(const std::string& path) { return Stat(path); }

Result<std::string> FakeFs::TempDir(const std::string& dir, const std::string& prefix) {
  std::lock_guard lock(state_->mu);
  auto place = NewTempPlace(state_->root, state_->temp_counter, dir, prefix, "mkdirtemp");
  if (!place) return std::unexpected(place.error());
  place->dir->children[place->name] = NewNode(true, 0700);
  return JoinAbs(place->base, place->name);
}

Result<std::unique_ptr<File>> FakeFs::TempFile(const std::string& dir, const std::string& prefix) {
  std::string path;
  {
    std::lock_guard lock(state_->mu);
    auto place = NewTempPlace(state_->root, state_->temp_counter, dir, prefix, "open");
    if (!place) return std::unexpected(place.error());
    path = JoinAbs(place->base, place->name);
  }
  // OpenFile locks for itself, so the lock above is released first. If another thread takes the
  // name in between, O_EXCL makes this fail with EEXIST instead of opening that thread's file.
  return OpenFile(path, O_RDWR | O_CREAT | O_EXCL, 0600);
}

Status FakeFs::Walk(const std::string& root, const WalkFunc& visit) {
  NodePtr node;
  std::string abs = Absolute(root);
  Error missing;
  {
    std::lock_guard lock(state_->mu);
    auto found = Resolve(state_->root, abs);
    node = found.node;
    if (!node) missing = SystemError("lstat", root, found.err);
  }
  // A missing root is reported to the visitor with a null info, and the visitor's answer becomes
  // the result of the walk.
  Status status = node ? WalkNode(*state_, root, node, visit) : visit(root, nullptr, &missing);
  // A skip that reaches the top has nothing left to skip, so the walk ends as a success.
  if (!status && status.error().Is(ErrorKind::kSkipDir)) return {};
  return status;
}

Status FakeFs::WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  auto file = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!file) return Fail(file.error());
  return WriteAndClose(**file, content);
}

}  // namespace zevo::testingutil::filesystem
