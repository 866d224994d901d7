#include "pkg/util/file_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "lib/klog/klog.h"
#include "pkg/util/filepath.h"
#include "pkg/util/ignore.h"
#include "pkg/util/util.h"

namespace zevo::util {
namespace {

namespace tfs = testingutil::filesystem;

constexpr std::string_view kKind = "FileIndex";
constexpr std::string_view kAPIVersion = "v1";

std::string IndexEntry() {
  return std::string(fileIndexDirectory) + "/" + std::string(fileIndexName);
}

// ---- Time stamps ----

// Days since 1970-01-01 of a civil date, and the reverse (Howard Hinnant's algorithms).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
}

// The local zone's offset at `seconds`; cached per quarter hour, since
// zones change offset only on such boundaries and file times cluster.
long LocalOffset(std::int64_t seconds) {
  thread_local std::int64_t cached_bucket = INT64_MIN;
  thread_local long cached_offset = 0;
  std::int64_t bucket = seconds >= 0 ? seconds / 900 : (seconds - 899) / 900;
  if (bucket != cached_bucket) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    cached_offset = ::localtime_r(&t, &tm) != nullptr ? tm.tm_gmtoff : 0;
    cached_bucket = bucket;
  }
  return cached_offset;
}

void AppendTime(std::string& out, FileTime time) {
  std::int64_t secs = time.Seconds;
  std::int64_t frac = time.Nanoseconds;
  long offset = LocalOffset(secs);
  std::int64_t local = secs + offset;
  std::int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  std::int64_t sod = local - days * 86400;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d",
                        static_cast<long long>(y), m, d, static_cast<int>(sod / 3600),
                        static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60));
  out.append(buf, static_cast<std::size_t>(n));
  if (frac != 0) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(frac));
    int len = 9;
    while (len > 0 && digits[len - 1] == '0') --len;
    out += '.';
    out.append(digits, static_cast<std::size_t>(len));
  }
  if (offset == 0) {
    out += 'Z';
  } else {
    long a = offset < 0 ? -offset : offset;
    n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 3600,
                      a / 60 % 60);
    out.append(buf, static_cast<std::size_t>(n));
  }
}

bool Digits(std::string_view s, std::size_t pos, std::size_t count, int& value) {
  if (pos + count > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// ---- JSON text ----

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    char unicode[7];
    if (c == '"') {
      escape = "\\\"";
    } else if (c == '\\') {
      escape = "\\\\";
    } else if (c == '\n') {
      escape = "\\n";
    } else if (c == '\r') {
      escape = "\\r";
    } else if (c == '\t') {
      escape = "\\t";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      unicode[0] = '\\', unicode[1] = 'u', unicode[2] = '0', unicode[3] = '0';
      unicode[4] = kHex[c >> 4], unicode[5] = kHex[c & 15], unicode[6] = 0;
      escape = unicode;
    } else if (c == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 are escaped so that the text stays valid JavaScript too.
      out.append(text.substr(start, i - start));
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      start = i + 1;
      continue;
    }
    if (escape != nullptr) {
      out.append(text.substr(start, i - start));
      out += escape;
      start = i + 1;
    }
  }
  out.append(text.substr(start));
  out += '"';
}

// A small strict JSON reader for the record: it decodes exactly what a JSON
// decoder into the record would accept, and refuses the rest.
class RecordReader {
 public:
  explicit RecordReader(std::string_view text) : s_(text) {}

  struct Entry {
    std::int64_t size = 0;
    FileTime mtime;
  };

  // Calls `entry(key, data)` for every file; strings that hold escapes are
  // decoded into `arena` and the key points there, else into the text.
  template <class OnEntry>
  bool Read(std::string& kind, std::string& api_version, std::deque<std::string>& arena,
            OnEntry&& entry) {
    Space();
    if (Literal("null")) return End();
    if (!Eat('{')) return false;
    Space();
    if (Eat('}')) return End();
    for (;;) {
      std::string_view key;
      if (!String(key, arena)) return false;
      Space();
      if (!Eat(':')) return false;
      Space();
      if (key == "kind" || key == "apiVersion") {
        std::string& target = key == "kind" ? kind : api_version;
        if (!Literal("null")) {
          std::string_view value;
          if (!String(value, arena)) return false;
          target = value;
        }
      } else if (key == "Files") {
        if (!Files(arena, entry)) return false;
      } else if (!Skip(0)) {
        return false;
      }
      Space();
      if (Eat(',')) {
        Space();
        continue;
      }
      if (!Eat('}')) return false;
      return End();
    }
  }

 private:
  template <class OnEntry>
  bool Files(std::deque<std::string>& arena, OnEntry& entry) {
    if (Literal("null")) return true;
    if (!Eat('{')) return false;
    Space();
    if (Eat('}')) return true;
    for (;;) {
      std::string_view path;
      if (!String(path, arena)) return false;
      Space();
      if (!Eat(':')) return false;
      Space();
      Entry data;
      if (!Literal("null")) {
        if (!Eat('{')) return false;
        Space();
        if (!Eat('}')) {
          for (;;) {
            std::string_view key;
            if (!String(key, arena)) return false;
            Space();
            if (!Eat(':')) return false;
            Space();
            if (EqualFold(key, "Size")) {
              if (!Literal("null") && !Int(data.size)) return false;
            } else if (EqualFold(key, "LastModifiedDate")) {
              if (!Literal("null")) {
                std::string_view text;
                if (!String(text, arena)) return false;
                auto time = ParseFileTime(text);
                if (!time) return false;
                data.mtime = *time;
              }
            } else if (!Skip(0)) {
              return false;
            }
            Space();
            if (Eat(',')) {
              Space();
              continue;
            }
            if (!Eat('}')) return false;
            break;
          }
        }
      }
      entry(path, data);
      Space();
      if (Eat(',')) {
        Space();
        continue;
      }
      return Eat('}');
    }
  }

  static bool EqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  }

  bool End() {
    Space();
    return p_ == s_.size();
  }
  void Space() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t'))
      ++p_;
  }
  bool Eat(char c) {
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool Literal(std::string_view word) {
    if (s_.substr(p_, word.size()) == word) {
      p_ += word.size();
      return true;
    }
    return false;
  }

  bool Hex4(unsigned& value) {
    if (p_ + 4 > s_.size()) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[p_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  static void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool String(std::string_view& out, std::deque<std::string>& arena) {
    if (!Eat('"')) return false;
    std::size_t start = p_;
    while (p_ < s_.size() && s_[p_] != '"' && s_[p_] != '\\') {
      if (static_cast<unsigned char>(s_[p_]) < 0x20) return false;
      ++p_;
    }
    if (p_ >= s_.size()) return false;
    if (s_[p_] == '"') {
      out = s_.substr(start, p_ - start);
      ++p_;
      return true;
    }
    std::string decoded(s_.substr(start, p_ - start));
    while (p_ < s_.size() && s_[p_] != '"') {
      char c = s_[p_++];
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        decoded += c;
        continue;
      }
      if (p_ >= s_.size()) return false;
      char e = s_[p_++];
      switch (e) {
        case '"':
          decoded += '"';
          break;
        case '\\':
          decoded += '\\';
          break;
        case '/':
          decoded += '/';
          break;
        case 'b':
          decoded += '\b';
          break;
        case 'f':
          decoded += '\f';
          break;
        case 'n':
          decoded += '\n';
          break;
        case 'r':
          decoded += '\r';
          break;
        case 't':
          decoded += '\t';
          break;
        case 'u': {
          unsigned cp;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(p_, 2) == "\\u") {
            std::size_t save = p_;
            p_ += 2;
            unsigned low;
            if (Hex4(low) && low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              p_ = save;
              cp = 0xFFFD;
            }
          } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          AppendUtf8(decoded, cp);
          break;
        }
        default:
          return false;
      }
    }
    if (!Eat('"')) return false;
    arena.push_back(std::move(decoded));
    out = arena.back();
    return true;
  }

  bool Int(std::int64_t& value) {
    bool negative = Eat('-');
    if (p_ >= s_.size() || s_[p_] < '0' || s_[p_] > '9') return false;
    if (s_[p_] == '0' && p_ + 1 < s_.size() && s_[p_ + 1] >= '0' && s_[p_ + 1] <= '9') return false;
    std::uint64_t magnitude = 0;
    while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') {
      unsigned digit = static_cast<unsigned>(s_[p_++] - '0');
      if (magnitude > (UINT64_MAX - digit) / 10) return false;
      magnitude = magnitude * 10 + digit;
    }
    // A fraction or exponent does not fit a whole-number field.
    if (p_ < s_.size() && (s_[p_] == '.' || s_[p_] == 'e' || s_[p_] == 'E')) return false;
    if (!negative && magnitude > static_cast<std::uint64_t>(INT64_MAX)) return false;
    if (negative && magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
    value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
  }

  bool Number() {
    Eat('-');
    if (p_ >= s_.size() || s_[p_] < '0' || s_[p_] > '9') return false;
    if (s_[p_] == '0') {
      ++p_;
    } else {
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    }
    if (Eat('.')) {
      if (p_ >= s_.size() || s_[p_] < '0' || s_[p_] > '9') return false;
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (p_ >= s_.size() || s_[p_] < '0' || s_[p_] > '9') return false;
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    }
    return true;
  }

  bool Skip(int depth) {
    if (depth > 512) return false;
    if (p_ >= s_.size()) return false;
    std::deque<std::string> scratch;
    std::string_view ignored;
    switch (s_[p_]) {
      case '"':
        return String(ignored, scratch);
      case '{': {
        ++p_;
        Space();
        if (Eat('}')) return true;
        for (;;) {
          Space();
          if (!String(ignored, scratch)) return false;
          Space();
          if (!Eat(':')) return false;
          Space();
          if (!Skip(depth + 1)) return false;
          Space();
          if (Eat(',')) continue;
          return Eat('}');
        }
      }
      case '[': {
        ++p_;
        Space();
        if (Eat(']')) return true;
        for (;;) {
          Space();
          if (!Skip(depth + 1)) return false;
          Space();
          if (Eat(',')) continue;
          return Eat(']');
        }
      }
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number();
    }
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

// The stored record as the indexing reads it: paths point into the file's
// text (or the arena, for paths written with escapes).
struct OldIndex {
  struct Value {
    std::int64_t size;
    FileTime mtime;
    bool seen;
  };
  std::string text;
  std::deque<std::string> arena;
  std::unordered_map<std::string_view, Value> files;
};

// Reads the record at `path` into `old`: missing or damaged gives an empty
// record; a read failure is returned.
Status ReadOld(const std::string& path, OldIndex& old) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    // Only a missing record counts as none; the status of anything else is read below.
    int err = errno;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return {};
    return std::unexpected(tfs::SystemError("open", path, err));
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    old.text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(tfs::SystemError("read", path, err));
    }
    if (n == 0) break;
    old.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::string kind, api_version;
  RecordReader reader(old.text);
  std::size_t estimate =
      static_cast<std::size_t>(std::count(old.text.begin(), old.text.end(), '{'));
  old.files.reserve(estimate);
  bool ok = reader.Read(kind, api_version, old.arena,
                        [&](std::string_view key, const RecordReader::Entry& e) {
                          old.files[key] = OldIndex::Value{e.size, e.mtime, false};
                        });
  if (!ok) {
    klog::Infof(4, "the file index {} is damaged; indexing from scratch", path);
    old.files.clear();
    old.arena.clear();
  }
  return {};
}

// ---- The directory scan ----

enum class Skip : std::uint8_t { kNone, kIgnored, kVcsOrZevo };

struct ScanEntry {
  std::string name;
  std::int64_t size = 0;
  FileTime mtime;
  mode_t mode = 0;
  Skip skip = Skip::kNone;
  std::int32_t child = -1;  // the scanned directory, for a directory that is entered
  std::int32_t error = -1;  // index into the directory's errors (lstat or glob failure)
};

struct ScanDir {
  std::string path;  // walk path
  std::vector<ScanEntry> entries;
  std::vector<Error> errors;
  std::optional<Error> open_error;
};

std::string JoinWalk(const std::string& base, std::string_view name) {
  if (base == ".") return std::string(name);
  std::string path;
  path.reserve(base.size() + 1 + name.size());
  path += base;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Scans the tree below `root` with a few threads: every directory's entries
// with their status, sorted by name, and the decision to enter or skip each
// subdirectory. Failures are recorded where they happen, so that the ordered
// walk afterwards meets them in walk order.
class Scanner {
 public:
  Scanner(std::string root, const std::vector<std::string>& rules) : rules_(rules) {
    dirs_.emplace_back();
    dirs_.back().path = std::move(root);
  }

  std::deque<ScanDir> Run() {
    queue_.push_back(0);
    pending_ = 1;
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    unsigned threads = std::min(8u, hw);
    {
      std::vector<std::jthread> workers;
      for (unsigned i = 1; i < threads; ++i) workers.emplace_back([this] { Work(); });
      Work();
    }
    return std::move(dirs_);
  }

 private:
  void Work() {
    for (;;) {
      std::int32_t index;
      ScanDir* dir;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || pending_ == 0; });
        if (queue_.empty()) return;
        index = queue_.back();
        queue_.pop_back();
        dir = &dirs_[static_cast<std::size_t>(index)];
      }
      std::vector<std::string> children;
      ScanOne(*dir, children);
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0, k = 0; i < dir->entries.size(); ++i) {
        auto& entry = dir->entries[i];
        if (entry.child != -2) continue;
        entry.child = static_cast<std::int32_t>(dirs_.size());
        dirs_.emplace_back();
        dirs_.back().path = std::move(children[k++]);
        queue_.push_back(entry.child);
        ++pending_;
      }
      if (--pending_ == 0 || !queue_.empty()) ready_.notify_all();
    }
  }

  void ScanOne(ScanDir& dir, std::vector<std::string>& children) {
    int fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      dir.open_error = tfs::SystemError("open", dir.path, errno);
      return;
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      dir.open_error = tfs::SystemError("open", dir.path, errno);
      ::close(fd);
      return;
    }
    errno = 0;
    while (dirent* ent = ::readdir(stream)) {
      const char* name = ent->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      ScanEntry entry;
      entry.name = name;
      struct stat st;
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.error = static_cast<std::int32_t>(dir.errors.size());
        dir.errors.push_back(tfs::SystemError("lstat", JoinWalk(dir.path, name), errno));
      } else {
        entry.size = st.st_size;
        entry.mtime = FileTime(static_cast<std::int64_t>(st.st_mtim.tv_sec),
                               static_cast<std::int32_t>(st.st_mtim.tv_nsec));
        entry.mode = st.st_mode;
      }
      dir.entries.push_back(std::move(entry));
      errno = 0;
    }
    if (errno != 0) dir.open_error = tfs::SystemError("readdirent", dir.path, errno);
    ::closedir(stream);
    std::sort(dir.entries.begin(), dir.entries.end(),
              [](const ScanEntry& a, const ScanEntry& b) { return a.name < b.name; });
    for (auto& entry : dir.entries) {
      if (entry.error >= 0 || !S_ISDIR(entry.mode)) continue;
      std::string path = JoinWalk(dir.path, entry.name);
      auto ignored = IsGlobExpMatch(path, rules_);
      if (!ignored) {
        entry.error = static_cast<std::int32_t>(dir.errors.size());
        dir.errors.push_back(ignored.error());
        continue;
      }
      if (*ignored) {
        entry.skip = Skip::kIgnored;
      } else if (entry.name == ".zevo" || entry.name == ".git") {
        entry.skip = Skip::kVcsOrZevo;
      } else {
        entry.child = -2;  // to be scanned
        children.push_back(std::move(path));
      }
    }
  }

  const std::vector<std::string>& rules_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ScanDir> dirs_;
  std::vector<std::int32_t> queue_;
  std::size_t pending_ = 0;
};

// Calls visit(rel, entry) for every recorded entry in walk order; stops at the
// first failure met, in walk order.
template <class Visit>
Status WalkScan(const std::deque<ScanDir>& dirs, std::size_t index, std::string& rel,
                Visit& visit) {
  const ScanDir& dir = dirs[index];
  if (dir.open_error) return std::unexpected(*dir.open_error);
  const std::size_t base = rel.size();
  for (const auto& entry : dir.entries) {
    if (entry.error >= 0) return std::unexpected(dir.errors[static_cast<std::size_t>(entry.error)]);
    if (entry.skip == Skip::kIgnored) continue;
    if (entry.skip == Skip::kVcsOrZevo) {
      klog::Infof(4, ".zevo or .git directory detected, skipping it");
      continue;
    }
    rel.resize(base);
    if (base != 0) rel += '/';
    rel += entry.name;
    if (auto s = visit(std::string_view(rel), entry); !s) return s;
    if (entry.child >= 0) {
      if (auto s = WalkScan(dirs, static_cast<std::size_t>(entry.child), rel, visit); !s) return s;
    }
  }
  rel.resize(base);
  return {};
}

// Writes the members of the "Files" object, one `"path":{"Size":..,"LastModifiedDate":".."}`
// per entry, comma-separated, in the order the range gives them.
template <typename Entries>
void AppendFileEntries(std::string& out, const Entries& entries) {
  bool first = true;
  for (const auto& [path, data] : entries) {
    if (!first) out += ',';
    first = false;
    AppendJsonString(out, path);
    out += R"(:{"Size":)";
    out += std::to_string(data.Size);
    out += R"(,"LastModifiedDate":")";
    AppendTime(out, data.LastModifiedDate);
    out += "\"}";
  }
}

std::string Serialize(std::vector<std::pair<std::string, FileData>>& files) {
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  out.reserve(64 + files.size() * 96);
  out += R"({"kind":"FileIndex","apiVersion":"v1","Files":{)";
  AppendFileEntries(out, files);
  out += "}}";
  return out;
}

Status WriteText(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(tfs::SystemError("open", path, errno));
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(tfs::SystemError("write", path, err));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return std::unexpected(tfs::SystemError("close", path, errno));
  return {};
}

}  // namespace

// ---- Public operations ----

std::string FormatFileTime(FileTime time) {
  std::string out;
  AppendTime(out, time);
  return out;
}

Result<FileTime> ParseFileTime(std::string_view s) {
  int year, month, day, hour, minute, second;
  auto bad = [&] { return Failf("parsing time {}: not an RFC 3339 time", gofmt::Quote(s)); };
  if (!Digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, month) ||
      s[7] != '-' || !Digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !Digits(s, 11, 2, hour) || s[13] != ':' || !Digits(s, 14, 2, minute) || s[16] != ':' ||
      !Digits(s, 17, 2, second)) {
    return bad();
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return bad();
  std::size_t p = 19;
  std::int64_t frac = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    int count = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      if (count < 9) {
        frac = frac * 10 + (s[p] - '0');
        ++count;
      }
      ++p;
    }
    if (count == 0) return bad();
    for (; count < 9; ++count) frac *= 10;
  }
  std::int64_t offset = 0;
  if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
    ++p;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int oh, om;
    if (!Digits(s, p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' ||
        !Digits(s, p + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (s[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return bad();
  }
  if (p != s.size()) return bad();
  std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  return FileTime(secs, static_cast<std::int32_t>(frac));
}

FileIndex NewFileIndex() { return FileIndex{std::string(kKind), std::string(kAPIVersion), {}}; }

Result<std::string> resolveIndexFilePath(const std::string& path) {
  std::string clean = filepath::Clean(path);
  struct stat st;
  if (::stat(clean.c_str(), &st) != 0)
    return std::unexpected(tfs::SystemError("stat", clean, errno));
  if (S_ISDIR(st.st_mode)) return filepath::Join({clean, fileIndexDirectory, fileIndexName});
  if (S_ISREG(st.st_mode))
    return filepath::Join({filepath::Dir(clean), fileIndexDirectory, fileIndexName});
  return clean;
}

Result<FileIndex> readFileIndex(const std::string& path) {
  OldIndex old;
  if (auto s = ReadOld(path, old); !s) return std::unexpected(s.error());
  FileIndex index = NewFileIndex();
  if (old.text.empty()) return index;
  // Read again for kind and apiVersion as written.
  std::string kind, api_version;
  std::deque<std::string> arena;
  RecordReader reader(old.text);
  bool ok = reader.Read(kind, api_version, arena,
                        [&](std::string_view key, const RecordReader::Entry& e) {
                          index.Files[std::string(key)] = FileData{e.size, e.mtime};
                        });
  if (!ok) return NewFileIndex();
  index.Kind = kind;
  index.APIVersion = api_version;
  return index;
}

Status write(const std::string& path, const FileIndex& index) {
  std::string out = "{";
  bool comma = false;
  if (!index.Kind.empty()) {
    out += "\"kind\":";
    AppendJsonString(out, index.Kind);
    comma = true;
  }
  if (!index.APIVersion.empty()) {
    if (comma) out += ',';
    out += "\"apiVersion\":";
    AppendJsonString(out, index.APIVersion);
    comma = true;
  }
  if (comma) out += ',';
  out += "\"Files\":{";
  AppendFileEntries(out, index.Files);
  out += "}}";
  return WriteText(path, out);
}

struct IndexerRet::State {
  std::string index_path;
  std::deque<ScanDir> dirs;
  bool changed = false;

  std::vector<std::pair<std::string, FileData>> Entries() const {
    std::vector<std::pair<std::string, FileData>> files;
    std::string rel;
    auto collect = [&](std::string_view path, const ScanEntry& e) -> Status {
      files.emplace_back(std::string(path), FileData{e.size, e.mtime});
      return {};
    };
    if (!dirs.empty()) (void)WalkScan(dirs, 0, rel, collect);
    return files;
  }
};

IndexerRet::IndexerRet() : state_(std::make_unique<State>()) {}
IndexerRet::~IndexerRet() = default;
IndexerRet::IndexerRet(IndexerRet&&) noexcept = default;
IndexerRet& IndexerRet::operator=(IndexerRet&&) noexcept = default;

Status IndexerRet::Commit() const {
  if (!state_ || !NeedsCommit()) return {};
  auto files = state_->Entries();
  return WriteText(state_->index_path, Serialize(files));
}

FileIndex IndexerRet::NewIndex() const {
  FileIndex index = NewFileIndex();
  if (!state_) return index;
  for (auto& [path, data] : state_->Entries()) index.Files.emplace(std::move(path), data);
  return index;
}

Result<IndexerRet> RunIndexer(const std::string& directory,
                              const std::vector<std::string>& ignoreRules) {
  auto index_path = resolveIndexFilePath(directory);
  if (!index_path) return std::unexpected(index_path.error());
  auto ignore_file = CheckGitIgnoreFile(directory);
  if (!ignore_file) return std::unexpected(ignore_file.error());
  if (auto s = AddZevoFileIndex(*ignore_file); !s) return std::unexpected(s.error());

  OldIndex old;
  if (auto s = ReadOld(*index_path, old); !s) return std::unexpected(s.error());

  IndexerRet ret;
  ret.state_->index_path = *index_path;
  const std::string root = filepath::Clean(directory);
  ret.state_->dirs = Scanner(root, ignoreRules).Run();

  const bool trace = klog::V(4);
  auto compare = [&](std::string_view rel, const ScanEntry& entry) -> Status {
    auto it = old.files.find(rel);
    enum { kSame, kAdded, kModified, kResized } why = kSame;
    if (it == old.files.end()) {
      why = kAdded;
    } else {
      it->second.seen = true;
      if (it->second.mtime != entry.mtime) {
        why = kModified;
      } else if (it->second.size != entry.size) {
        why = kResized;
      }
    }
    if (why == kSame) return {};
    ret.FilesChanged.push_back(JoinWalk(root, rel));
    if (trace) {
      const std::string& path = ret.FilesChanged.back();
      if (why == kAdded) klog::Infof(4, "file added: {}", path);
      if (why == kModified) klog::Infof(4, "last modified date changed: {}", path);
      if (why == kResized) klog::Infof(4, "size changed: {}", path);
    }
    return {};
  };
  std::string rel;
  if (auto s = WalkScan(ret.state_->dirs, 0, rel, compare); !s) return std::unexpected(s.error());

  for (const auto& [path, value] : old.files) {
    if (value.seen) continue;
    klog::Infof(4, "Deleting file: {}", path);
    auto abs = GetAbsPath(filepath::Join({directory, path}));
    if (!abs) {
      return WrapFail(abs.error(),
                      fmt::format("unable to retrieve absolute path of file {}", path));
    }
    ret.FilesDeleted.push_back(std::move(*abs));
  }
  return ret;
}

Status DeleteIndexFile(const std::string& path) {
  auto index_path = resolveIndexFilePath(path);
  if (!index_path) {
    if (tfs::IsNotExist(index_path.error())) return {};
    return std::unexpected(index_path.error());
  }
  return DeletePath(*index_path);
}

Result<std::string> CheckGitIgnoreFile(const std::string& directory) {
  tfs::DefaultFs fs;
  return checkGitIgnoreFile(directory, fs);
}

Result<std::string> checkGitIgnoreFile(const std::string& directory, tfs::Filesystem& fs) {
  if (auto st = fs.Stat(directory); !st) return std::unexpected(st.error());
  std::string ignore_file = filepath::Join({directory, ".gitignore"});
  auto st = fs.Stat(ignore_file);
  if (!st && tfs::IsNotExist(st.error())) {
    auto file = fs.OpenFile(ignore_file, O_WRONLY | O_CREAT, 0600);
    if (!file) return WrapFail(file.error(), "failed to create .gitignore file");
    if (auto closed = (*file)->Close(); !closed)
      return WrapFail(closed.error(), "failed to create .gitignore file");
  }
  return ignore_file;
}

Status AddZevoFileIndex(const std::string& ignore_file) {
  tfs::DefaultFs fs;
  return addZevoFileIndex(ignore_file, fs);
}

Status addZevoFileIndex(const std::string& ignore_file, tfs::Filesystem& fs) {
  auto file = fs.OpenFile(ignore_file, O_RDWR | O_APPEND, 0);
  if (!file) return WrapFail(file.error(), "failed to open .gitignore file");
  struct Closer {
    tfs::File& f;
    ~Closer() { (void)f.Close(); }
  } closer{**file};
  auto text = fs.ReadFile(ignore_file);
  if (!text) return WrapFail(text.error(), "failed reading data from .gitignore file");
  const std::string entry = IndexEntry();
  if (text->find(entry) != std::string::npos) return {};
  if (auto n = (*file)->WriteString("\n" + entry); !n) {
    return WrapFail(n.error(), fmt::format("failed to Add {} to .gitignore file", fileIndexName));
  }
  return {};
}

}  // namespace zevo::util
