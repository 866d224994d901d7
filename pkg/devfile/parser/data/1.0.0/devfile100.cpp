/*
 * Maps the version 1.0.0 devfile record to and from JSON through tables of fields. Small readers
 * check one JSON value each and on a mismatch return an error holding the dotted path. Key, Record
 * and Records bind such a reader to a struct member, and the tables combine them from the
 * innermost records up to kDevfile. Decode and Encode both run that top table, so the reading and
 * the writing of a key are defined by one row. The getters return copies, so callers cannot change
 * the record through them.
 */
#include "pkg/devfile/parser/data/1.0.0/devfile100.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "lib/base/strings.h"
#include "lib/jsonfields/json_fields.h"

namespace zevo::devfile::parser::data::version100 {
namespace {

using nlohmann::json;
using Ordered = nlohmann::ordered_json;
using jsonfields::Omit;
namespace c = common;

// The value of `key` in `object`: the exact key, else the last key equal to
// it but for letter case; null when absent.
const json* FindKey(const json& object, std::string_view key) {
  if (const json* exact = jsonfields::ExactKey(object, key)) return exact;
  const json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    // No break here: later matches overwrite earlier ones. The object iterates in byte order of
    // its keys, so with "NAME" and "Name" for "name" the second is used, wherever they stood in
    // the text.
    if (EqualFold(it.key(), key)) found = &it.value();
  }
  return found;
}

template <class R>
using Field = jsonfields::Field<R, json, Ordered>;

// Every record's table finds its keys as FindKey does and writes its keys in
// row order.
template <class R>
struct Table : jsonfields::Table<R, json, Ordered> {
  Table(std::initializer_list<Field<R>> rows)
      : jsonfields::Table<R, json, Ordered>(rows, FindKey) {}
};

const char* TypeName(const json& value) {
  if (value.is_number()) return "number";
  return value.type_name();
}

// A number is quoted with its value, other values only by their type: 5 for a string gives "cannot
// decode number 5 into field apiVersion of type string", while true is reported as just "boolean".
Error Mismatch(const json& value, std::string_view path, std::string_view want) {
  return Errorf("cannot decode {}{} into field {} of type {}", TypeName(value),
                value.is_number() ? " " + value.dump() : std::string(), path, want);
}

Status Str(const json& v, const std::string& path, std::string& out) {
  if (!v.is_string()) return std::unexpected(Mismatch(v, path, "string"));
  out = v.get<std::string>();
  return {};
}

// Takes each of the three ways the JSON library stores a number, and anything that fits none of
// the branches falls through to the one error at the end: 1.5, 2147483648 and "80" all end there.
Status Int32(const json& v, const std::string& path, std::int32_t& out) {
  if (v.is_number_float()) {
    // A whole number written with a fraction (8080.0) is the integer it names.
    double d = v.get<double>();
    // The range is tested before the cast, since converting a double outside the target's range is
    // undefined.
    if (std::trunc(d) == d && d >= std::numeric_limits<std::int32_t>::min() &&
        d <= std::numeric_limits<std::int32_t>::max()) {
      out = static_cast<std::int32_t>(d);
      return {};
    }
  }
  if (v.is_number_integer()) {
    // Unsigned values count as integers too and need their own comparison: read as signed 64-bit,
    // 18446744073709551615 would turn into -1 and pass the test below.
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

Status Bool(const json& v, const std::string& path, bool& out) {
  if (!v.is_boolean()) return std::unexpected(Mismatch(v, path, "bool"));
  out = v.get<bool>();
  return {};
}

// Reads the elements with `read`, extending the path with the index, as in projects.1. The first
// failure ends the reading, with the elements before it already in `out`.
template <class T, class F>
Status List(const json& v, const std::string& path, std::vector<T>& out, F read) {
  if (!v.is_array()) return std::unexpected(Mismatch(v, path, "list"));
  out.clear();
  for (std::size_t i = 0; i < v.size(); ++i) {
    T item{};
    // A null element keeps its place as a default item, so a list of null and one record still
    // gives two items.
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
    // Unlike in a list, a null entry is dropped: {"x": null} adds nothing.
    if (it->is_null()) continue;
    std::string value;
    if (auto s = Str(*it, path + "." + it.key(), value); !s) return s;
    out[it.key()] = std::move(value);
  }
  return {};
}

// A field read by `read` and written as the JSON of its value; an optional
// one only when set.
template <class R, class T, class Read>
Field<R> Key(std::string_view key, T R::*member, Read read, Omit omit = Omit::kNever) {
  return jsonfields::Bind<json, Ordered>(key, member, std::move(read), omit);
}

// Reads a record of its own through `table`; a value that is no object fails
// naming the record's `type`.
template <class E>
auto RecordOf(const Table<E>& table, const char* type) {
  // The table is held by reference, so it must outlive the reader; the tables here live at
  // namespace scope, and each stands above the tables that use it.
  return [&table, type](const json& v, const std::string& path, E& out) -> Status {
    if (!v.is_object()) return std::unexpected(Mismatch(v, path, type));
    return table.Read(v, out, path);
  };
}

template <class R, class E>
Field<R> Record(std::string_view key, E R::*member, const Table<E>& table, const char* type,
                Omit omit = Omit::kNever) {
  return jsonfields::Bind<json, Ordered>(
      key, member, RecordOf(table, type), [&table](const E& e) { return table.Write(e); }, omit);
}

// A list of records, each read and written through `table`.
template <class R, class E>
Field<R> Records(std::string_view key, std::vector<E> R::*member, const Table<E>& table,
                 const char* type, Omit omit = Omit::kEmpty) {
  return jsonfields::Bind<json, Ordered>(
      key, member,
      [read = RecordOf(table, type)](const json& v, const std::string& path, std::vector<E>& out) {
        return List(v, path, out, read);
      },
      [&table](const std::vector<E>& items) {
        Ordered list = Ordered::array();
        for (const E& e : items) list.push_back(table.Write(e));
        return list;
      },
      omit);
}

using Metadata = c::DevfileMetadata;
const Table<Metadata> kMetadata{Key("generateName", &Metadata::GenerateName, Str),
                                Key("name", &Metadata::Name, Str)};

using Source = c::DevfileProjectSource;
const Table<Source> kSource{Key("type", &Source::Type, Str),
                            Key("location", &Source::Location, Str),
                            Key("branch", &Source::Branch, Str),
                            Key("commitId", &Source::CommitId, Str),
                            Key("sparseCheckoutDir", &Source::SparseCheckoutDir, Str),
                            Key("startPoint", &Source::StartPoint, Str),
                            Key("tag", &Source::Tag, Str)};

using Project = c::DevfileProject;
const Table<Project> kProject{Key("clonePath", &Project::ClonePath, Str),
                              Key("name", &Project::Name, Str),
                              Record("source", &Project::Source, kSource, "DevfileProjectSource")};

using Volume = c::DockerimageVolume;
const Table<Volume> kVolume{Key("name", &Volume::Name, Str),
                            Key("containerPath", &Volume::ContainerPath, Str)};

using Env = c::DockerimageEnv;
const Table<Env> kEnv{Key("name", &Env::Name, Str), Key("value", &Env::Value, Str)};

using Endpoint = c::DockerimageEndpoint;
const Table<Endpoint> kEndpoint{Key("name", &Endpoint::Name, Str),
                                Key("port", &Endpoint::Port, Int32)};

using Plugin = c::DevfileComponentVelkPlugin;
const Table<Plugin> kPlugin{Key("id", &Plugin::Id, Str), Key("reference", &Plugin::Reference, Str),
                            Key("registryUrl", &Plugin::RegistryUrl, Str)};

using Dockerimage = c::DevfileComponentDockerimage;
const Table<Dockerimage> kDockerimage{
    Key("image", &Dockerimage::Image, Str),
    Key("memoryLimit", &Dockerimage::MemoryLimit, Str),
    Key("command", &Dockerimage::Command, StrList, Omit::kEmpty),
    Key("args", &Dockerimage::Args, StrList, Omit::kEmpty),
    Records("volumes", &Dockerimage::Volumes, kVolume, "DockerimageVolume"),
    Records("env", &Dockerimage::Env, kEnv, "DockerimageEnv"),
    Records("endpoints", &Dockerimage::Endpoints, kEndpoint, "DockerimageEndpoint")};

// The keys of both kinds of component stand in the component's own object.
using Component = c::DevfileComponent;
// Embed puts the rows of both tables at this level, so an error in the plugin part reads
// components.0.registryUrl with no step between. Neither part is tied to the value of "type" here.
const Table<Component> kComponent{Key("alias", &Component::Alias, Str),
                                  Key("mountSources", &Component::MountSources, Bool, Omit::kEmpty),
                                  Key("type", &Component::Type, Str),
                                  jsonfields::Embed(&Component::VelkPlugin, kPlugin),
                                  jsonfields::Embed(&Component::Dockerimage, kDockerimage)};

using Action = c::DevfileCommandAction;
const Table<Action> kAction{Key("command", &Action::Command, Str),
                            Key("component", &Action::Component, Str),
                            Key("reference", &Action::Reference, Str),
                            Key("referenceContent", &Action::ReferenceContent, Str),
                            Key("type", &Action::Type, Str),
                            Key("workdir", &Action::Workdir, Str)};

using PreviewUrl = c::DevfileCommandPreviewUrl;
const Table<PreviewUrl> kPreviewUrl{Key("port", &PreviewUrl::Port, Int32),
                                    Key("path", &PreviewUrl::Path, Str)};

using Command = c::DevfileCommand;
// The name is read under "Name", so "name" fills it through the letter-case match, "Name" wins
// when both are present, and errors say commands.0.Name. Actions are written even when empty,
// unlike the other lists.
const Table<Command> kCommand{
    Records("actions", &Command::Actions, kAction, "DevfileCommandAction", Omit::kNever),
    Key("attributes", &Command::Attributes, StrMap, Omit::kEmpty),
    // Written as "name" so that a written devfile passes the schema again.
    jsonfields::WrittenAs("name", Key("Name", &Command::Name, Str)),
    Record("previewUrl", &Command::PreviewUrl, kPreviewUrl, "DevfileCommandPreviewUrl",
           Omit::kEmpty)};

// Row order is the order of the written keys. The first two are written always and the rest vanish
// when empty, so {} becomes {"apiVersion":"","metadata":{}}.
const Table<Devfile100> kDevfile{
    Key("apiVersion", &Devfile100::apiVersion, Str),
    Record("metadata", &Devfile100::Metadata, kMetadata, "DevfileMetadata"),
    Records("projects", &Devfile100::Projects, kProject, "DevfileProject"),
    Key("attributes", &Devfile100::attributes, StrMap, Omit::kEmpty),
    Records("components", &Devfile100::Components, kComponent, "DevfileComponent"),
    Records("commands", &Devfile100::Commands, kCommand, "DevfileCommand")};

}  // namespace

// Goes by whether an alias is set, not by its text, so a component whose alias is "" is included.
std::vector<c::DevfileComponent> Devfile100::GetAliasedComponents() const {
  std::vector<c::DevfileComponent> aliased;
  for (const auto& component : Components) {
    if (component.Alias) aliased.push_back(component);
  }
  return aliased;
}

// Lower-cases the names in a copy; Commands keeps the spelling, which Encode writes back. A lookup
// by name must therefore use lower case: "Build" is returned as "build".
std::vector<c::DevfileCommand> Devfile100::GetCommands() const {
  std::vector<c::DevfileCommand> commands = Commands;
  for (auto& command : commands) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(command.Name.begin(), command.Name.end(), command.Name.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  }
  return commands;
}

std::vector<c::DevfileComponent> Devfile100::GetComponents() const { return Components; }

std::vector<c::DevfileProject> Devfile100::GetProjects() const { return Projects; }

// A null document fails here, though a null field is simply left unset. No path is passed for the
// root, so nested errors begin with the field's own key.
Status Devfile100::Decode(const json& document) {
  if (!document.is_object()) return std::unexpected(Mismatch(document, "(root)", "Devfile100"));
  return kDevfile.Read(document, *this);
}

Ordered Devfile100::Encode() const { return kDevfile.Write(*this); }

}  // namespace zevo::devfile::parser::data::version100
