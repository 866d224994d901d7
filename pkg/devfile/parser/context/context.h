// Where a devfile came from, its content as JSON, its version and schema.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "pkg/testingutil/filesystem/filesystem.h"

namespace zevo::devfile::parser::context {

inline constexpr std::string_view jsonPrefix = "{";

class DevfileCtx {
 public:
  // A context for the devfile at `path` read through `fs` (the real file
  // system when null).
  explicit DevfileCtx(std::string path,
                      std::shared_ptr<testingutil::filesystem::Filesystem> fs = nullptr);

  // Resolves the absolute path, reads and converts the content, finds the
  // apiVersion and the schema of a supported version.
  Status Populate();
  // Reads the file at the absolute path and stores it as JSON.
  Status SetDevfileContent();
  // Finds the top-level "apiVersion" of the stored content.
  Status SetDevfileAPIVersion();
  // Stores the schema text of the current apiVersion.
  Status SetDevfileJSONSchema();
  // Checks the content against the schema; every violation is listed.
  Status ValidateDevfileSchema();
  Status Validate() { return ValidateDevfileSchema(); }
  bool IsApiVersionSupported() const;

  const std::string& GetApiVersion() const { return apiVersion_; }
  const std::string& GetDevfileContent() const { return rawContent_; }
  const std::shared_ptr<testingutil::filesystem::Filesystem>& GetFs() const { return Fs_; }
  const std::string& GetAbsPath() const { return absPath_; }
  const std::string& GetRelPath() const { return relPath_; }

  // For tests and callers that hold the content already.
  void SetRawContent(std::string content) { rawContent_ = std::move(content); }

 private:
  std::string apiVersion_;
  std::string absPath_;
  std::string relPath_;
  std::string rawContent_;
  std::string jsonSchema_;
  std::shared_ptr<testingutil::filesystem::Filesystem> Fs_;
};

// The devfile's bytes as JSON: content that begins with "{" after leading
// white space is returned unchanged; anything else is read as YAML.
Result<std::string> YAMLToJSON(std::string_view data);

}  // namespace zevo::devfile::parser::context
