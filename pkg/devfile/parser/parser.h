// Reading a devfile: version detection, schema check and decoding.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.h"
#include "pkg/devfile/parser/context/context.h"
#include "pkg/devfile/parser/data/interface.h"

namespace zevo::devfile::parser {

// A parsed devfile. Copies share the decoded data, which is not changed
// after parsing.
struct DevfileObj {
  context::DevfileCtx Ctx{""};
  std::shared_ptr<data::DevfileData> Data;

  // Writes `Data` as JSON indented by two spaces to "zevo-devfile.json", or
  // as YAML to "zevo-devfile.yaml", mode 0644, through the context's file system.
  Status WriteJsonDevfile() const;
  Status WriteYamlDevfile() const;
};

// Reads the devfile at `path`, checks it against its version's schema and
// decodes it; no semantic checks. After an error the object is partly filled.
Result<DevfileObj> Parse(const std::string& path);

// The same over a given file system (tests).
Result<DevfileObj> ParseWithFs(const std::string& path,
                               std::shared_ptr<testingutil::filesystem::Filesystem> fs);

}  // namespace zevo::devfile::parser
