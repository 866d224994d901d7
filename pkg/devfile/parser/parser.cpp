/*
 * Turns a devfile path into a decoded record and writes such a record back as JSON or YAML.
 * Parsing runs in a fixed order: the context loads the file, the schema check runs, the version
 * picks an empty record, and that record is filled from the content. The first step to fail ends
 * the parse with its error. Both writers start from the same encoding step and differ only in
 * output format and file name.
 */
#include "pkg/devfile/parser/parser.h"

#include <nlohmann/json.hpp>

#include "lib/yamljson/yamljson.h"
#include "pkg/devfile/parser/data/1.0.0/devfile100.h"
#include "pkg/devfile/parser/data/versions.h"

namespace zevo::devfile::parser {
namespace {

Result<nlohmann::ordered_json> Encode(const DevfileObj& obj) {
  // The cast gives null for an empty Data as well as for a record of another type, so either case
  // ends in the error below.
  if (auto* v100 = dynamic_cast<const data::version100::Devfile100*>(obj.Data.get())) {
    return v100->Encode();
  }
  return Fail("no devfile data to write");
}

}  // namespace

Result<DevfileObj> ParseWithFs(const std::string& path,
                               std::shared_ptr<testingutil::filesystem::Filesystem> fs) {
  DevfileObj obj{context::DevfileCtx(path, std::move(fs)), nullptr};
  // Has to run first: the schema check and the version lookup below work on what it loads.
  if (auto s = obj.Ctx.Populate(); !s) return std::unexpected(s.error());
  if (auto s = obj.Ctx.ValidateDevfileSchema(); !s) return std::unexpected(s.error());
  auto devfile_data = data::NewDevfileData(obj.Ctx.GetApiVersion());
  if (!devfile_data) return std::unexpected(devfile_data.error());
  obj.Data = *devfile_data;
  nlohmann::json doc;
  try {
    // The content is JSON at this point even when the file was YAML. Malformed text makes parse
    // throw, and the handler turns that into an ordinary error result.
    doc = nlohmann::json::parse(obj.Ctx.GetDevfileContent());
  } catch (const nlohmann::json::exception& e) {
    return WrapFail(Error(e.what()), "failed to decode devfile content");
  }
  if (auto* v100 = dynamic_cast<data::version100::Devfile100*>(obj.Data.get())) {
    // Values that satisfy the schema can still fail here, for example a previewUrl port of 80.5.
    if (auto s = v100->Decode(doc); !s)
      return WrapFail(s.error(), "failed to decode devfile content");
  }
  return obj;
}

Result<DevfileObj> Parse(const std::string& path) { return ParseWithFs(path, nullptr); }

Status DevfileObj::WriteJsonDevfile() const {
  auto json = Encode(*this);
  if (!json) return std::unexpected(json.error());
  // The name is relative, so with the real file system the file lands in the current directory.
  // The leading zero makes the mode octal: the owner may read and write, others only read.
  return Ctx.GetFs()->WriteFile("zevo-devfile.json", json->dump(2), 0644);
}

Status DevfileObj::WriteYamlDevfile() const {
  auto json = Encode(*this);
  if (!json) return std::unexpected(json.error());
  return Ctx.GetFs()->WriteFile("zevo-devfile.yaml", yamljson::FromJSON(*json), 0644);
}

}  // namespace zevo::devfile::parser
