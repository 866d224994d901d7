/*
 * Produces the record's JSON text and reads or replaces the file that holds it. A Writer opens the
 * "Files" object when constructed, Add appends entries to it, and Finish closes it; between these
 * calls the buffer may be drained, so a large record never has to be held whole.
 */
#include "pkg/util/file_index_record.h"

#include <sys/stat.h>

#include <cerrno>

#include "lib/fsutil/files.h"
#include "pkg/testingutil/filesystem/filesystem.h"

namespace zevo::util::index_record {

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Marks the first byte not yet copied: plain runs are appended in one go when an escape or the
  // end is reached.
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
      // Together with the loop's own step this passes the three-byte sequence: from i = 5, i
      // becomes 7, copying resumes at 8.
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

Writer::Writer(std::string_view kind, std::string_view api_version, std::size_t files_hint) {
  // Only a size hint: 3 files reserve 64 + 288 = 352 bytes, and the buffer grows if that is too
  // little.
  out_.reserve(64 + files_hint * 96);
  out_ += '{';
  bool comma = false;
  if (!kind.empty()) {
    out_ += "\"kind\":";
    AppendJsonString(out_, kind);
    comma = true;
  }
  if (!api_version.empty()) {
    if (comma) out_ += ',';
    out_ += "\"apiVersion\":";
    AppendJsonString(out_, api_version);
    comma = true;
  }
  if (comma) out_ += ',';
  out_ += "\"Files\":{";
}

EntryType TypeOfMode(unsigned mode) {
  if (S_ISREG(mode)) return EntryType::kFile;
  if (S_ISDIR(mode)) return EntryType::kDir;
  if (S_ISLNK(mode)) return EntryType::kSymlink;
  return EntryType::kOther;
}

void Writer::Add(std::string_view path, std::int64_t size, FileTime mtime, EntryType type) {
  // A flag of its own is needed, since an empty buffer may only mean that TakePending() has just
  // cleared it.
  if (!first_) out_ += ',';
  first_ = false;
  AppendJsonString(out_, path);
  out_ += R"(:{"Size":)";
  out_ += std::to_string(size);
  out_ += R"(,"LastModifiedDate":")";
  AppendFileTime(out_, mtime);
  out_ += '"';
  if (type != EntryType::kUnknown) {
    out_ += R"(,"Type":")";
    out_ += kEntryTypeNames[static_cast<std::size_t>(type)];
    out_ += '"';
  }
  out_ += '}';
}

// Callable only on an rvalue, because it moves the buffer out and leaves the writer spent. The
// first brace closes "Files", the last one the record, with the target between them.
std::string Writer::Finish(std::string_view target) && {
  out_ += '}';
  if (!target.empty()) {
    out_ += R"(,"Target":)";
    AppendJsonString(out_, target);
  }
  out_ += '}';
  return std::move(out_);
}

Result<std::string> ReadText(const std::string& path) {
  auto text = fsutil::ReadFile(path);
  if (text) return text;
  if (testingutil::filesystem::IsNotExist(text.error())) return std::string();
  // Only a missing record counts as none; anything else that exists but
  // cannot be read is an error.
  struct stat st;
  // Asks the system directly about the path, so a link whose target is gone also counts as no
  // record.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::string();
  return text;
}

Status WriteText(const std::string& path, std::string_view text) {
  // The record is rebuilt by a full indexing when lost, and written on every
  // push: it is not flushed to disk.
  return fsutil::WriteFileAtomic(path, text, 0600, fsutil::Durability::kNoSync);
}

Status WriteStreamed(
    const std::string& path,
    const std::function<Status(const std::function<Status(std::string_view)>&)>& produce) {
  return fsutil::WriteFileAtomicStreamed(path, produce, 0600, fsutil::Durability::kNoSync);
}

}  // namespace zevo::util::index_record
