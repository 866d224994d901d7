#include "pkg/devfile/parser/data/1.0.0/devfile100.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "lib/base/strings.h"

namespace zevo::devfile::parser::data::version100 {
namespace {

using nlohmann::json;
using Ordered = nlohmann::ordered_json;
namespace c = common;

const char* TypeName(const json& value) {
  if (value.is_number()) return "number";
  return value.type_name();
}

// Walks one JSON object; each Field call finds the value of a record field.
class Object {
 public:
  Object(const json& value, std::string path) : value_(value), path_(std::move(path)) {}

  // The value of `key`: the exact key, else the last key equal to it but for
  // letter case; null when absent.
  const json* Find(std::string_view key) const {
    auto exact = value_.find(std::string(key));
    if (exact != value_.end()) return &*exact;
    const json* found = nullptr;
    for (auto it = value_.begin(); it != value_.end(); ++it) {
      if (EqualFold(it.key(), key)) found = &it.value();
    }
    return found;
  }

  std::string Path(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

  const std::string& path() const { return path_; }

 private:
  const json& value_;
  std::string path_;
};

Error Mismatch(const json& value, std::string_view path, std::string_view want) {
  return Errorf("cannot decode {}{} into field {} of type {}", TypeName(value),
                value.is_number() ? " " + value.dump() : std::string(), path, want);
}

Status Str(const json& v, const std::string& path, std::string& out) {
  if (!v.is_string()) return std::unexpected(Mismatch(v, path, "string"));
  out = v.get<std::string>();
  return {};
}

Status Int32(const json& v, const std::string& path, std::int32_t& out) {
  if (v.is_number_float()) {
    // A whole number written with a fraction (8080.0) is the integer it names.
    double d = v.get<double>();
    if (std::trunc(d) == d && d >= std::numeric_limits<std::int32_t>::min() &&
        d <= std::numeric_limits<std::int32_t>::max()) {
      out = static_cast<std::int32_t>(d);
      return {};
    }
  }
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        out = static_cast<std::int32_t>(u);
        return {};
      }
    } else {
      auto i = v.get<std::int64_t>();
      if (i >= std::numeric_limits<std::int32_t>::min() &&
          i <= std::numeric_limits<std::int32_t>::max()) {
        out = static_cast<std::int32_t>(i);
        return {};
      }
    }
  }
  return std::unexpected(Mismatch(v, path, "int32"));
}

// Sets an optional field when the key is present and not null.
template <class T, class F>
Status Opt(const Object& obj, std::string_view key, std::optional<T>& out, F read) {
  const json* v = obj.Find(key);
  if (v == nullptr || v->is_null()) return {};
  T value{};
  if (auto s = read(*v, obj.Path(key), value); !s) return s;
  out = std::move(value);
  return {};
}

template <class T, class F>
Status Plain(const Object& obj, std::string_view key, T& out, F read) {
  const json* v = obj.Find(key);
  if (v == nullptr || v->is_null()) return {};
  return read(*v, obj.Path(key), out);
}

Status Bool(const json& v, const std::string& path, bool& out) {
  if (!v.is_boolean()) return std::unexpected(Mismatch(v, path, "bool"));
  out = v.get<bool>();
  return {};
}

template <class T, class F>
Status List(const json& v, const std::string& path, std::vector<T>& out, F read) {
  if (!v.is_array()) return std::unexpected(Mismatch(v, path, "list"));
  out.clear();
  for (std::size_t i = 0; i < v.size(); ++i) {
    T item{};
    if (!v[i].is_null()) {
      if (auto s = read(v[i], path + "." + std::to_string(i), item); !s) return s;
    }
    out.push_back(std::move(item));
  }
  return {};
}

Status StrList(const json& v, const std::string& path, std::vector<std::string>& out) {
  return List(v, path, out, Str);
}

Status StrMap(const json& v, const std::string& path, std::map<std::string, std::string>& out) {
  if (!v.is_object()) return std::unexpected(Mismatch(v, path, "map"));
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it->is_null()) continue;
    std::string value;
    if (auto s = Str(*it, path + "." + it.key(), value); !s) return s;
    out[it.key()] = std::move(value);
  }
  return {};
}

#define ZEVO_TRY(expr)         \
  do {                         \
    if (auto s = (expr); !s) { \
      return s;                \
    }                          \
  } while (0)

Status CheckObject(const json& v, const std::string& path, const char* type) {
  if (!v.is_object()) return std::unexpected(Mismatch(v, path, type));
  return {};
}

Status Metadata(const json& v, const std::string& path, c::DevfileMetadata& out) {
  ZEVO_TRY(CheckObject(v, path, "DevfileMetadata"));
  Object o(v, path);
  ZEVO_TRY(Opt(o, "generateName", out.GenerateName, Str));
  ZEVO_TRY(Opt(o, "name", out.Name, Str));
  return {};
}

Status Source(const json& v, const std::string& path, c::DevfileProjectSource& out) {
  ZEVO_TRY(CheckObject(v, path, "DevfileProjectSource"));
  Object o(v, path);
  ZEVO_TRY(Plain(o, "type", out.Type, Str));
  ZEVO_TRY(Plain(o, "location", out.Location, Str));
  ZEVO_TRY(Opt(o, "branch", out.Branch, Str));
  ZEVO_TRY(Opt(o, "commitId", out.CommitId, Str));
  ZEVO_TRY(Opt(o, "sparseCheckoutDir", out.SparseCheckoutDir, Str));
  ZEVO_TRY(Opt(o, "startPoint", out.StartPoint, Str));
  ZEVO_TRY(Opt(o, "tag", out.Tag, Str));
  return {};
}

Status Project(const json& v, const std::string& path, c::DevfileProject& out) {
  ZEVO_TRY(CheckObject(v, path, "DevfileProject"));
  Object o(v, path);
  ZEVO_TRY(Opt(o, "clonePath", out.ClonePath, Str));
  ZEVO_TRY(Plain(o, "name", out.Name, Str));
  ZEVO_TRY(Plain(o, "source", out.Source, Source));
  return {};
}

Status Volume(const json& v, const std::string& path, c::DockerimageVolume& out) {
  ZEVO_TRY(CheckObject(v, path, "DockerimageVolume"));
  Object o(v, path);
  ZEVO_TRY(Opt(o, "name", out.Name, Str));
  ZEVO_TRY(Opt(o, "containerPath", out.ContainerPath, Str));
  return {};
}

Status Env(const json& v, const std::string& path, c::DockerimageEnv& out) {
  ZEVO_TRY(CheckObject(v, path, "DockerimageEnv"));
  Object o(v, path);
  ZEVO_TRY(Opt(o, "name", out.Name, Str));
  ZEVO_TRY(Opt(o, "value", out.Value, Str));
  return {};
}

Status Endpoint(const json& v, const std::string& path, c::DockerimageEndpoint& out) {
  ZEVO_TRY(CheckObject(v, path, "DockerimageEndpoint"));
  Object o(v, path);
  ZEVO_TRY(Opt(o, "name", out.Name, Str));
  ZEVO_TRY(Opt(o, "port", out.Port, Int32));
  return {};
}

template <class T, class F>
auto ListOf(F read) {
  return [read](const json& v, const std::string& path, std::vector<T>& out) {
    return List(v, path, out, read);
  };
}

Status Component(const json& v, const std::string& path, c::DevfileComponent& out) {
  ZEVO_TRY(CheckObject(v, path, "DevfileComponent"));
  Object o(v, path);
  ZEVO_TRY(Opt(o, "alias", out.Alias, Str));
  ZEVO_TRY(Plain(o, "mountSources", out.MountSources, Bool));
  ZEVO_TRY(Plain(o, "type", out.Type, Str));
  ZEVO_TRY(Opt(o, "id", out.VelkPlugin.Id, Str));
  ZEVO_TRY(Opt(o, "reference", out.VelkPlugin.Reference, Str));
  ZEVO_TRY(Opt(o, "registryUrl", out.VelkPlugin.RegistryUrl, Str));
  auto& d = out.Dockerimage;
  ZEVO_TRY(Opt(o, "image", d.Image, Str));
  ZEVO_TRY(Opt(o, "memoryLimit", d.MemoryLimit, Str));
  ZEVO_TRY(Plain(o, "command", d.Command, StrList));
  ZEVO_TRY(Plain(o, "args", d.Args, StrList));
  ZEVO_TRY(Plain(o, "volumes", d.Volumes, ListOf<c::DockerimageVolume>(Volume)));
  ZEVO_TRY(Plain(o, "env", d.Env, ListOf<c::DockerimageEnv>(Env)));
  ZEVO_TRY(Plain(o, "endpoints", d.Endpoints, ListOf<c::DockerimageEndpoint>(Endpoint)));
  return {};
}

Status Action(const json& v, const std::string& path, c::DevfileCommandAction& out) {
  ZEVO_TRY(CheckObject(v, path, "DevfileCommandAction"));
  Object o(v, path);
  ZEVO_TRY(Opt(o, "command", out.Command, Str));
  ZEVO_TRY(Opt(o, "component", out.Component, Str));
  ZEVO_TRY(Opt(o, "reference", out.Reference, Str));
  ZEVO_TRY(Opt(o, "referenceContent", out.ReferenceContent, Str));
  ZEVO_TRY(Opt(o, "type", out.Type, Str));
  ZEVO_TRY(Opt(o, "workdir", out.Workdir, Str));
  return {};
}

Status PreviewUrl(const json& v, const std::string& path, c::DevfileCommandPreviewUrl& out) {
  ZEVO_TRY(CheckObject(v, path, "DevfileCommandPreviewUrl"));
  Object o(v, path);
  ZEVO_TRY(Opt(o, "port", out.Port, Int32));
  ZEVO_TRY(Opt(o, "path", out.Path, Str));
  return {};
}

Status Command(const json& v, const std::string& path, c::DevfileCommand& out) {
  ZEVO_TRY(CheckObject(v, path, "DevfileCommand"));
  Object o(v, path);
  ZEVO_TRY(Plain(o, "actions", out.Actions, ListOf<c::DevfileCommandAction>(Action)));
  ZEVO_TRY(Plain(o, "attributes", out.Attributes, StrMap));
  ZEVO_TRY(Plain(o, "Name", out.Name, Str));
  ZEVO_TRY(Plain(o, "previewUrl", out.PreviewUrl, PreviewUrl));
  return {};
}

void Put(Ordered& o, const char* key, const std::optional<std::string>& v) {
  if (v) o[key] = *v;
}
void Put(Ordered& o, const char* key, const std::optional<std::int32_t>& v) {
  if (v) o[key] = *v;
}
void PutList(Ordered& o, const char* key, const std::vector<std::string>& v) {
  if (!v.empty()) o[key] = v;
}
void PutMap(Ordered& o, const char* key, const std::map<std::string, std::string>& v) {
  if (!v.empty()) o[key] = v;
}

}  // namespace

std::vector<c::DevfileComponent> Devfile100::GetAliasedComponents() const {
  std::vector<c::DevfileComponent> aliased;
  for (const auto& component : Components) {
    if (component.Alias) aliased.push_back(component);
  }
  return aliased;
}

std::vector<c::DevfileCommand> Devfile100::GetCommands() const {
  std::vector<c::DevfileCommand> commands = Commands;
  for (auto& command : commands) {
    std::transform(command.Name.begin(), command.Name.end(), command.Name.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  }
  return commands;
}

std::vector<c::DevfileComponent> Devfile100::GetComponents() const { return Components; }

std::vector<c::DevfileProject> Devfile100::GetProjects() const { return Projects; }

Status Devfile100::Decode(const json& document) {
  if (!document.is_object()) return std::unexpected(Mismatch(document, "(root)", "Devfile100"));
  Object o(document, "");
  ZEVO_TRY(Plain(o, "apiVersion", apiVersion, Str));
  ZEVO_TRY(Plain(o, "metadata", Metadata, version100::Metadata));
  ZEVO_TRY(Plain(o, "projects", Projects, ListOf<c::DevfileProject>(Project)));
  ZEVO_TRY(Plain(o, "attributes", attributes, StrMap));
  ZEVO_TRY(Plain(o, "components", Components, ListOf<c::DevfileComponent>(Component)));
  ZEVO_TRY(Plain(o, "commands", Commands, ListOf<c::DevfileCommand>(Command)));
  return {};
}

Ordered Devfile100::Encode() const {
  Ordered doc = Ordered::object();
  doc["apiVersion"] = apiVersion;
  Ordered metadata = Ordered::object();
  Put(metadata, "generateName", Metadata.GenerateName);
  Put(metadata, "name", Metadata.Name);
  doc["metadata"] = metadata;
  if (!Projects.empty()) {
    Ordered& projects = doc["projects"] = Ordered::array();
    for (const auto& p : Projects) {
      Ordered project = Ordered::object();
      Put(project, "clonePath", p.ClonePath);
      project["name"] = p.Name;
      Ordered source = Ordered::object();
      source["type"] = p.Source.Type;
      source["location"] = p.Source.Location;
      Put(source, "branch", p.Source.Branch);
      Put(source, "commitId", p.Source.CommitId);
      Put(source, "sparseCheckoutDir", p.Source.SparseCheckoutDir);
      Put(source, "startPoint", p.Source.StartPoint);
      Put(source, "tag", p.Source.Tag);
      project["source"] = source;
      projects.push_back(project);
    }
  }
  PutMap(doc, "attributes", attributes);
  if (!Components.empty()) {
    Ordered& components = doc["components"] = Ordered::array();
    for (const auto& comp : Components) {
      Ordered o = Ordered::object();
      Put(o, "alias", comp.Alias);
      if (comp.MountSources) o["mountSources"] = true;
      o["type"] = comp.Type;
      Put(o, "id", comp.VelkPlugin.Id);
      Put(o, "reference", comp.VelkPlugin.Reference);
      Put(o, "registryUrl", comp.VelkPlugin.RegistryUrl);
      const auto& d = comp.Dockerimage;
      Put(o, "image", d.Image);
      Put(o, "memoryLimit", d.MemoryLimit);
      PutList(o, "command", d.Command);
      PutList(o, "args", d.Args);
      if (!d.Volumes.empty()) {
        Ordered& list = o["volumes"] = Ordered::array();
        for (const auto& v : d.Volumes) {
          Ordered e = Ordered::object();
          Put(e, "name", v.Name);
          Put(e, "containerPath", v.ContainerPath);
          list.push_back(e);
        }
      }
      if (!d.Env.empty()) {
        Ordered& list = o["env"] = Ordered::array();
        for (const auto& v : d.Env) {
          Ordered e = Ordered::object();
          Put(e, "name", v.Name);
          Put(e, "value", v.Value);
          list.push_back(e);
        }
      }
      if (!d.Endpoints.empty()) {
        Ordered& list = o["endpoints"] = Ordered::array();
        for (const auto& v : d.Endpoints) {
          Ordered e = Ordered::object();
          Put(e, "name", v.Name);
          Put(e, "port", v.Port);
          list.push_back(e);
        }
      }
      components.push_back(o);
    }
  }
  if (!Commands.empty()) {
    Ordered& commands = doc["commands"] = Ordered::array();
    for (const auto& cmd : Commands) {
      Ordered o = Ordered::object();
      Ordered& actions = o["actions"] = Ordered::array();
      for (const auto& a : cmd.Actions) {
        Ordered e = Ordered::object();
        Put(e, "command", a.Command);
        Put(e, "component", a.Component);
        Put(e, "reference", a.Reference);
        Put(e, "referenceContent", a.ReferenceContent);
        Put(e, "type", a.Type);
        Put(e, "workdir", a.Workdir);
        actions.push_back(e);
      }
      PutMap(o, "attributes", cmd.Attributes);
      // Written as "name" so that a written devfile passes the schema again.
      o["name"] = cmd.Name;
      if (cmd.PreviewUrl.Port || cmd.PreviewUrl.Path) {
        Ordered preview = Ordered::object();
        Put(preview, "port", cmd.PreviewUrl.Port);
        Put(preview, "path", cmd.PreviewUrl.Path);
        o["previewUrl"] = preview;
      }
      commands.push_back(o);
    }
  }
  return doc;
}

}  // namespace zevo::devfile::parser::data::version100
