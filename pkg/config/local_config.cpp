/*
 * Reads, changes and writes a component's local settings file. Tables of rows say how each field
 * is decoded, encoded, tested, cleared and set from a user's value, and the loading, saving and
 * by-name methods walk those tables. A LocalConfigInfo is loaded once from its path; its setters
 * change the settings in memory and then write the whole document back. Getters turn absent values
 * into defaults, so only IsSet tells an absent value from an empty one. The free functions at the
 * end parse source types and environment variables.
 */
#include "pkg/config/local_config.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "lib/base/strings.h"
#include "lib/klog/klog.h"
#include "lib/neturl/neturl.h"
#include "pkg/config/field_table.h"

namespace zevo::config {
namespace {

namespace tfs = testingutil::filesystem;

Error UnknownParameter(std::string_view parameter) {
  return Errorf("unknown parameter :'{}' is not a parameter in local zevo config", parameter);
}

Result<std::string> GetLocalConfigFile(const std::string& context_dir) {
  return ComponentSettingsPath("LOCALZEVOCONFIG", context_dir, ".zevo/config.yaml");
}

// The scheme of `text` read as a URL (lower case, "" when none), or an error
// when the text is no URL at all.
Result<std::string> UrlScheme(std::string_view text) {
  // Control characters (below 0x20, and 0x7f) are refused first. The cast to unsigned char keeps
  // bytes above 0x7f from turning negative and being caught by the comparison.
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return Fail("invalid control character in URL");
  }
  auto split = neturl::SplitScheme(text);
  if (!split) return std::unexpected(split.error());
  std::string scheme = std::move(split->scheme);
  std::string_view rest = split->rest;
  // Percent escapes must be complete.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') continue;
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // An escape needs two hex digits after the percent sign. In "50%" the sign is at index 2 of 3,
    // so 2 + 2 >= 3 and the text is refused; "a%20b" passes.
    if (i + 2 >= rest.size() || !hex(rest[i + 1]) || !hex(rest[i + 2])) {
      return Fail("invalid URL escape");
    }
  }
  // Without a scheme, a colon before the first slash is ambiguous. A rest of "1a:b" is refused,
  // while in "dir/a:b" the slash at 3 comes before the colon at 5 and the text passes.
  if (scheme.empty()) {
    auto slash = rest.find('/');
    auto colon = rest.find(':');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }
  return scheme;
}

}  // namespace

// ---- EnvVarList ----

std::vector<std::string> EnvVarList::ToStringSlice() const {
  std::vector<std::string> out;
  // Nothing is escaped. A value that contains "=" still reads back whole, because
  // NewEnvVarFromString splits at the first one.
  for (const auto& e : *this) out.push_back(e.Name + "=" + e.Value);
  return out;
}

// Variables keep the position where their name first appeared and take the value that came last.
// {A=1, B=2} merged with {B=3, C=4} gives A=1, B=3, C=4. Duplicates within one list are folded in
// the same way.
EnvVarList EnvVarList::Merge(const EnvVarList& other) const {
  EnvVarList out;
  // Maps a name to its index in `out`. An index stays valid when push_back reallocates, which a
  // pointer to the element would not.
  std::map<std::string, std::size_t> at;
  auto add = [&](const EnvVar& e) {
    if (auto it = at.find(e.Name); it != at.end()) {
      out[it->second].Value = e.Value;
    } else {
      at[e.Name] = out.size();
      out.push_back(e);
    }
  };
  for (const auto& e : *this) add(e);
  for (const auto& e : other) add(e);
  return out;
}

// ---- the field tables ----

namespace {

using CS = ComponentSettings;
using Setter = std::function<Status(CS&, std::string_view, const ConfigValue&)>;

// A parameter that takes a text: `set` gets the text.
Setter FromText(std::function<Status(CS&, std::string_view, const std::string&)> set) {
  return [set = std::move(set)](CS& cs, std::string_view p, const ConfigValue& value) -> Status {
    // get_if gives null when the value holds another alternative, such as a storage or URL entry,
    // so a mismatch becomes an error instead of an exception.
    const auto* text = std::get_if<std::string>(&value);
    if (text == nullptr) return Failf("unable to set {}: the value must be a text", p);
    return set(cs, p, *text);
  };
}

// A parameter whose text is stored as it is, in each of `Members`.
template <auto... Members>
Setter Text() {
  // The fold assigns the same text to each member in turn. This is how "Memory" sets MinMemory and
  // MaxMemory in one call.
  return FromText([](CS& cs, std::string_view, const std::string& text) {
    ((cs.*Members = text), ...);
    return Status{};
  });
}

// A parameter whose value is an entry appended to the list in `Member`; an
// entry has several parts that one text cannot carry.
template <auto Member, class Entry>
Setter AppendEntry(std::string_view what) {
  // The closure keeps `what` as a view and lives as long as the static settings table, so callers
  // must pass text of static lifetime, such as a literal.
  return [what](CS& cs, std::string_view p, const ConfigValue& value) -> Status {
    if (const auto* text = std::get_if<std::string>(&value)) {
      return WrapFail(Errorf("{} entries are added with the \"zevo {}\" commands, not as a "
                             "configuration value",
                             p, p),
                      fmt::format("unable to set {} to {}", p, *text));
    }
    const auto* entry = std::get_if<Entry>(&value);
    if (entry == nullptr) return Failf("unable to set {}: the value must be a {}", p, what);
    // The list is optional and may be absent, so it is created before the first entry goes in.
    // Duplicates are not checked here.
    if (!(cs.*Member)) (cs.*Member).emplace();
    (cs.*Member)->push_back(*entry);
    return {};
  };
}

// The minimum and maximum bound as one parameter: set when both are there and
// equal, set and cleared together.
template <auto Min, auto Max>
FieldValue<CS> BothBounds() {
  // With no decode or encode the row is not a key of the file; only the two bounds are stored.
  // With a minimum of "100Mi" and a maximum of "200Mi" the parameter counts as not set, though
  // each bound does.
  return {.is_set = [](const CS& cs) { return cs.*Min && cs.*Max && *(cs.*Min) == *(cs.*Max); },
          .clear =
              [](CS& cs) {
                (cs.*Min).reset();
                (cs.*Max).reset();
              }};
}

const FieldTable<ComponentStorageSettings>& StorageFields() {
  using E = ComponentStorageSettings;
  // Static because SettingsFields keeps a reference to this table in its row closures. The same
  // holds for the other entry tables below.
  static const FieldTable<E> kTable("ComponentStorageSettings",
                                    {
                                        {.name = "Name", .value = Stored<&E::Name>()},
                                        {.name = "Size", .value = Stored<&E::Size>()},
                                        {.name = "Path", .value = Stored<&E::Path>()},
                                    });
  return kTable;
}

const FieldTable<EnvVar>& EnvVarFields() {
  // Name and value are written even when empty, so a variable deliberately set to "" keeps its
  // Value key in the file.
  static const FieldTable<EnvVar> kTable(
      "EnvVar", {
                    {.name = "Name", .value = Stored<&EnvVar::Name>(Omit::kNever)},
                    {.name = "Value", .value = Stored<&EnvVar::Value>(Omit::kNever)},
                });
  return kTable;
}

const FieldTable<ConfigURL>& URLFields() {
  // A port of 0 and a false Secure flag are left out of the file and read back as the defaults of
  // a fresh record.
  static const FieldTable<ConfigURL> kTable(
      "ConfigURL", {
                       {.name = "Name", .value = Stored<&ConfigURL::Name>()},
                       {.name = "Port", .value = Stored<&ConfigURL::Port>()},
                       {.name = "Secure", .value = Stored<&ConfigURL::Secure>()},
                   });
  return kTable;
}

// The settings in file order, with the parameters of the "config" commands.
const FieldTable<CS, ConfigValue>& SettingsFields() {
  // Row order is the key order of the written file, so moving a row rearranges users' files. A row
  // with a description is a user parameter and needs a `set`, because SetConfiguration calls it
  // without testing for one.
  static const FieldTable<CS, ConfigValue> kTable(
      "ComponentSettings",
      {
          {.name = "Type",
           .value = Stored<&CS::Type>(),
           .description = "The type of component",
           .set = Text<&CS::Type>()},
          {.name = "SourceLocation",
           .value = Stored<&CS::SourceLocation>(),
           .description = "The path indicates the location of binary file or git source",
           .set = Text<&CS::SourceLocation>()},
          {.name = "Ref",
           .value = Stored<&CS::Ref>(),
           .description = "Git ref to use for creating component from git source",
           .set = Text<&CS::Ref>()},
          {.name = "SourceType",
           .value = Stored<&CS::SourceType>(),
           .description = "Type of component source - git/binary/local",
           .set = FromText([](CS& cs, std::string_view p, const std::string& text) -> Status {
             // The text is checked before it is stored, so an unsupported type leaves the earlier
             // setting in place. What is stored is the lower-case form.
             auto type = GetSrcType(text);
             if (!type)
               return WrapFail(type.error(), fmt::format("unable to set {} to {}", p, text));
             cs.SourceType = *type;
             return {};
           })},
          {.name = "Ports",
           .value = Stored<&CS::Ports>(),
           .description = "Ports to be opened in the component",
           .set = FromText([](CS& cs, std::string_view, const std::string& text) {
             // The new list replaces the old one: "8080,9090" gives two ports whatever was set
             // before.
             cs.Ports = SplitString(text, ',');
             return Status{};
           })},
          {.name = "Application",
           .value = Stored<&CS::Application>(),
           .description =
               "Application is the name of application the component needs to be part of",
           .set = Text<&CS::Application>()},
          {.name = "Project",
           .value = Stored<&CS::Project>(),
           .description = "Project is the name of the project the component is part of",
           .set = Text<&CS::Project>()},
          {.name = "Name",
           .value = Stored<&CS::Name>(),
           .description = "The name of the component",
           .set = Text<&CS::Name>()},
          {.name = "MinMemory",
           .value = Stored<&CS::MinMemory>(),
           .description = "The minimum memory a component is provided",
           .set = Text<&CS::MinMemory>()},
          {.name = "MaxMemory",
           .value = Stored<&CS::MaxMemory>(),
           .description = "The maximum memory a component can consume",
           .set = Text<&CS::MaxMemory>()},
          {.name = "Memory",
           .value = BothBounds<&CS::MinMemory, &CS::MaxMemory>(),
           .description = "The minimum and maximum memory a component can consume",
           .set = Text<&CS::MinMemory, &CS::MaxMemory>()},
          {.name = "DebugPort",
           .value = Stored<&CS::DebugPort>(),
           .description = "The port on which the debugger will listen on the component",
           .set = FromText([](CS& cs, std::string_view, const std::string& text) -> Status {
             auto port = ParseInt(text);
             if (!port) return std::unexpected(port.error());
             cs.DebugPort = *port;
             return {};
           })},
          {.name = "Storage",
           .value = StoredRecords<&CS::Storage>(StorageFields()),
           .description = "Storage of the component",
           .set = AppendEntry<&CS::Storage, ComponentStorageSettings>("storage entry")},
          {.name = "Ignore",
           .value = Stored<&CS::Ignore>(),
           .description = "Consider the .zevoignore file for push and watch",
           .set = FromText([](CS& cs, std::string_view p, const std::string& text) -> Status {
             // Lower-cased before parsing, so that spellings such as "TRUE" and "True" are read
             // alike.
             auto flag = ParseBool(ToLower(text));
             if (!flag)
               return WrapFail(flag.error(), fmt::format("unable to set {} to {}", p, text));
             cs.Ignore = *flag;
             return {};
           })},
          {.name = "MinCPU",
           .value = Stored<&CS::MinCPU>(),
           .description = "The minimum CPU a component can consume",
           .set = Text<&CS::MinCPU>()},
          {.name = "MaxCPU",
           .value = Stored<&CS::MaxCPU>(),
           .description = "The maximum CPU a component can consume",
           .set = Text<&CS::MaxCPU>()},
          {.name = "CPU",
           .value = BothBounds<&CS::MinCPU, &CS::MaxCPU>(),
           .description = "The minimum and maximum CPU a component can consume",
           .set = Text<&CS::MinCPU, &CS::MaxCPU>()},
          // An empty list counts as absent and is not written.
          {.name = "Envs", .value = StoredRecords<&CS::Envs>(EnvVarFields(), Omit::kAbsentOrEmpty)},
          {.name = "URL",
           .key = "Url",
           .value = StoredRecords<&CS::URL>(URLFields()),
           .description = "URL to access the component",
           .set = AppendEntry<&CS::URL, ConfigURL>("URL entry")},
      });
  return kTable;
}

const FieldTable<LocalConfig>& DocumentFields() {
  // Kind and API version lie one level down, in typeMeta, but are written as top-level keys, even
  // when empty. The settings mapping is left out when none of its fields is written.
  static const FieldTable<LocalConfig> kTable(
      "LocalConfig",
      {
          {.name = "kind", .value = Stored<&LocalConfig::typeMeta, &TypeMeta::Kind>(Omit::kNever)},
          {.name = "apiversion",
           .value = Stored<&LocalConfig::typeMeta, &TypeMeta::APIVersion>(Omit::kNever)},
          {.name = "ComponentSettings",
           .value = StoredRecord<&LocalConfig::componentSettings>(SettingsFields())},
      });
  return kTable;
}

}  // namespace

// ---- LocalConfig ----

LocalConfig::LocalConfig()
    : typeMeta{std::string(kLocalConfigKind), std::string(kLocalConfigAPIVersion)} {}

// An absent type gives "", the same as one set to the empty text. The other text getters behave in
// this way too; code that must tell the two apart asks IsSet.
std::string LocalConfig::GetType() const { return componentSettings.Type.value_or(""); }
std::string LocalConfig::GetSourceLocation() const {
  return componentSettings.SourceLocation.value_or("");
}
std::string LocalConfig::GetRef() const { return componentSettings.Ref.value_or(""); }
SrcType LocalConfig::GetSourceType() const { return componentSettings.SourceType.value_or(""); }
std::vector<std::string> LocalConfig::GetPorts() const {
  return componentSettings.Ports.value_or(std::vector<std::string>{});
}
std::string LocalConfig::GetApplication() const {
  return componentSettings.Application.value_or("");
}
std::string LocalConfig::GetProject() const { return componentSettings.Project.value_or(""); }
std::string LocalConfig::GetName() const { return componentSettings.Name.value_or(""); }
std::string LocalConfig::GetMinMemory() const { return componentSettings.MinMemory.value_or(""); }
std::string LocalConfig::GetMaxMemory() const { return componentSettings.MaxMemory.value_or(""); }
int64_t LocalConfig::GetDebugPort() const {
  // The fallback is not stored, so an unset debug port stays out of the file and IsSet still
  // reports it as unset.
  return componentSettings.DebugPort.value_or(kDefaultDebugPort);
}
bool LocalConfig::GetIgnore() const { return componentSettings.Ignore.value_or(false); }
std::string LocalConfig::GetMinCPU() const { return componentSettings.MinCPU.value_or(""); }
std::string LocalConfig::GetMaxCPU() const { return componentSettings.MaxCPU.value_or(""); }
std::vector<ConfigURL> LocalConfig::GetURL() const {
  return componentSettings.URL.value_or(std::vector<ConfigURL>{});
}
std::vector<ComponentStorageSettings> LocalConfig::GetStorage() const {
  return componentSettings.Storage.value_or(std::vector<ComponentStorageSettings>{});
}
EnvVarList LocalConfig::GetEnvs() const { return componentSettings.Envs.value_or(EnvVarList{}); }

Status LocalConfig::Decode(const YamlNode& node, const YamlDecoder& decoder) {
  // Keys missing from the file leave the fields untouched, so a document without a kind or API
  // version keeps the ones the constructor filled in.
  return DocumentFields().Decode(*this, node, decoder);
}

YamlValue LocalConfig::Encode() const { return DocumentFields().Encode(*this); }

// ---- LocalConfigInfo ----

Result<LocalConfigInfo> LocalConfigInfo::NewLocalConfigInfo(const std::string& context_dir) {
  return newLocalConfigInfo(context_dir, std::make_shared<tfs::DefaultFs>());
}

Result<LocalConfigInfo> LocalConfigInfo::New() { return NewLocalConfigInfo(""); }

// Loads the settings for a directory. A file that does not exist is no error: the result has
// default settings and configFileExists_ false, ready for a first write. The file system handed in
// serves Stat and the delete methods, while reading and writing go by file name through
// GetFromFile and WriteToFile.
Result<LocalConfigInfo> LocalConfigInfo::newLocalConfigInfo(const std::string& context_dir,
                                                            std::shared_ptr<Filesystem> fs) {
  auto path = GetLocalConfigFile(context_dir);
  if (!path) return WrapFail(path.error(), "unable to get zevo config file");
  LocalConfigInfo info;
  info.Filename_ = *path;
  info.fs_ = std::move(fs);
  auto st = info.fs_->Stat(info.Filename_);
  // Only "does not exist" ends the load early. Another Stat failure goes on to the read, whose own
  // error is then returned.
  if (!st && tfs::IsNotExist(st.error())) {
    info.configFileExists_ = false;
    return info;
  }
  LocalConfig doc;
  // Decoding goes into a separate document, and its parts are copied over only after the whole
  // file has been read.
  if (auto s = GetFromFile(doc, info.Filename_); !s) return std::unexpected(s.error());
  info.typeMeta = doc.typeMeta;
  info.componentSettings = doc.componentSettings;
  return info;
}

// Copies the two stored parts into a plain document, so the file name, the file system and the
// exists flag do not take part in what is written.
Status LocalConfigInfo::writeToFile() const {
  LocalConfig doc;
  doc.typeMeta = typeMeta;
  doc.componentSettings = componentSettings;
  return WriteToFile(doc, Filename_);
}

Status LocalConfigInfo::SetComponentSettings(const ComponentSettings& settings) {
  // Replaces all settings at once, without merging. As in the other setters, memory changes before
  // the write and is not put back if the write fails.
  componentSettings = settings;
  return writeToFile();
}

EnvVarList LocalConfigInfo::GetEnvVars() const { return GetEnvs(); }

Status LocalConfigInfo::SetEnvVars(const EnvVarList& envs) {
  componentSettings.Envs = envs;
  return writeToFile();
}

// Looks up the parameter, lets its row store the value, then writes the file. A value the row
// refuses returns before the write, so the file stays as it was. An unknown name is reported as
// the caller spelled it, while the row's own errors use the lower-case form.
Status LocalConfigInfo::SetConfiguration(std::string_view parameter, const ConfigValue& value) {
  const std::string p = ToLower(parameter);
  const auto* row = SettingsFields().Parameter(p);
  if (row == nullptr) return std::unexpected(UnknownParameter(parameter));
  if (auto s = row->set(componentSettings, p, value); !s) return s;
  return writeToFile();
}

bool LocalConfigInfo::IsSet(std::string_view parameter) const {
  // Looks at field names, not just parameters, so it also answers for "envs", which
  // SetConfiguration does not accept. An unknown name gives false rather than an error.
  return SettingsFields().IsSet(componentSettings, ToLower(parameter));
}

Status LocalConfigInfo::DeleteConfiguration(std::string_view parameter) {
  const std::string p = ToLower(parameter);
  // Clear would accept a field that is no parameter, such as "envs". This check limits deletion to
  // the parameters SetConfiguration knows.
  if (SettingsFields().Parameter(p) == nullptr) return std::unexpected(UnknownParameter(parameter));
  if (auto s = SettingsFields().Clear(componentSettings, p); !s) return s;
  return writeToFile();
}

Status LocalConfigInfo::DeleteURL(std::string_view name) {
  // A name that matches nothing is not an error, and the file is written either way. Removing the
  // last URL leaves a present but empty list, so IsSet("url") stays true; DeleteConfiguration is
  // what makes it absent.
  if (auto& urls = componentSettings.URL) {
    std::erase_if(*urls, [&](const ConfigURL& u) { return u.Name == name; });
  }
  return writeToFile();
}

Status LocalConfigInfo::DeleteFromConfigurationList(std::string_view parameter,
                                                    std::string_view name) {
  const std::string p = ToLower(parameter);
  // Storage is the one list handled here; URLs go through DeleteURL. Other names get the unknown
  // parameter error, even those that exist as plain settings.
  if (p != "storage") {
    return std::unexpected(UnknownParameter(parameter));
  }
  if (auto& storage = componentSettings.Storage) {
    std::erase_if(*storage, [&](const ComponentStorageSettings& s) { return s.Name == name; });
  }
  return writeToFile();
}

// Appends through SetConfiguration, so the entry is saved before it is returned. Clashes are not
// looked for; a caller that wants unique names and paths calls ValidateStorage first.
Result<ComponentStorageSettings> LocalConfigInfo::StorageCreate(const std::string& name,
                                                                const std::string& size,
                                                                const std::string& path) {
  ComponentStorageSettings entry{name, size, path};
  if (auto s = SetConfiguration("storage", entry); !s) return std::unexpected(s.error());
  return entry;
}

bool LocalConfigInfo::StorageExists(std::string_view name) const {
  for (const auto& s : GetStorage()) {
    if (s.Name == name) return true;
  }
  return false;
}

Result<std::vector<ComponentStorageSettings>> LocalConfigInfo::StorageList() const {
  return GetStorage();
}

// Entries are checked in file order, the name before the path, and the first clash is reported.
// Paths are compared as plain text, so "/data" and "/data/" count as different.
Status LocalConfigInfo::ValidateStorage(std::string_view name, std::string_view path) const {
  for (const auto& s : GetStorage()) {
    if (s.Name == name) return Failf("there already is a storage with the name {}", name);
    if (s.Path == path) return Failf("there already is a storage mounted at {}", path);
  }
  return {};
}

Status LocalConfigInfo::StorageDelete(std::string_view name) {
  // The delete below says nothing about a name it does not find, so the missing storage has to be
  // reported here.
  if (!StorageExists(name)) return Failf("storage named {} doesn't exists", name);
  return DeleteFromConfigurationList("storage", name);
}

std::string LocalConfigInfo::GetMountPath(std::string_view name) const {
  std::string path;
  for (const auto& s : GetStorage()) {
    // The loop does not stop at a match: if two entries share a name, the path of the later one is
    // returned. An unknown name gives "".
    if (s.Name == name) path = s.Path;
  }
  return path;
}

// Resolves the source location against the component directory, the parent of ".zevo". With the
// file at "/work/web/.zevo/config.yaml" and the location "src", the base becomes "/work/web/" and
// the joined text "/work/web//src" goes through CleanPath.
Result<std::string> LocalConfigInfo::GetOSSourcePath() const {
  const std::string location = GetSourceLocation();
  const std::string type = GetSourceType();
  std::string base = std::filesystem::path(Filename_).parent_path().string();
  // Drops the five characters of ".zevo". A settings file that lies elsewhere keeps its own
  // directory as the base.
  if (base.ends_with(".zevo")) base.resize(base.size() - 5);
  // Nothing left (".zevo/config.yaml", the component directory given as
  // "."): the working directory, never the root.
  if (base.empty()) base = ".";
  if (location.empty()) return Fail("Blank source location, does the .zevo directory exist?");
  // A git location is a repository URL, so it is returned untouched before the URL check below,
  // which would refuse http and https.
  if (type == GIT) {
    klog::Infof(4, "Git source type detected, not correcting SourcePath location");
    return location;
  }
  auto scheme = UrlScheme(location);
  // Plain paths have an empty scheme and pass. Web URLs end in the error below, and so does text
  // that UrlScheme cannot read, such as "50%".
  if (scheme && *scheme != "https" && *scheme != "http") {
    std::string joined = tfs::CleanPath(base + "/" + location);
    // A relative settings path gives a relative result, which is completed with the working
    // directory. The error_code form of current_path reports failure through the returned result
    // instead of throwing.
    if (!joined.starts_with("/")) {
      std::error_code ec;
      auto cwd = std::filesystem::current_path(ec);
      if (ec) return Failf("getwd: {}", ec.message());
      joined = tfs::CleanPath(cwd.string() + "/" + joined);
    }
    return joined;
  }
  return Failf("URL {} passed even though source type is: {}", location, type);
}

Status LocalConfigInfo::DeleteConfigFile() { return config::DeleteSettingsFile(*fs_, Filename_); }

Status LocalConfigInfo::DeleteConfigDirIfEmpty() {
  return config::DeleteSettingsDirIfEmpty(*fs_, Filename_, "config");
}

// ---- free functions ----

Result<SrcType> GetSrcType(std::string_view text) {
  std::string lower = ToLower(text);
  // The lower-case form is returned, not the user's spelling, because other code compares source
  // types exactly against these constants.
  if (lower == GIT || lower == LOCAL || lower == BINARY) return lower;
  return Failf("Unsupported component source type: {}", text);
}

std::vector<std::string> GetLocallySupportedParameters() {
  return SettingsFields().ParameterNames();
}

std::string FormatLocallySupportedParameters() {
  return SettingsFields().FormatParameters("Available Local Parameters");
}

Result<EnvVar> NewEnvVarFromString(std::string_view text) {
  // Splits at the first "=", so "A=b=c" gives the name "A" and the value "b=c". Spaces around both
  // parts are trimmed: " A = 1 " gives "A" and "1". An empty value is accepted, a missing "=" is
  // not.
  auto eq = text.find('=');
  if (eq == std::string_view::npos) return Fail("invalid environment variable format");
  return EnvVar{std::string(TrimSpace(text.substr(0, eq))),
                std::string(TrimSpace(text.substr(eq + 1)))};
}

// The first malformed text fails the whole call. Repeated names are kept as separate entries in
// order; Merge is what folds them.
Result<EnvVarList> NewEnvVarListFromSlice(const std::vector<std::string>& texts) {
  EnvVarList list;
  for (const auto& t : texts) {
    auto e = NewEnvVarFromString(t);
    if (!e) return std::unexpected(e.error());
    list.push_back(*e);
  }
  return list;
}

Result<EnvVarList> RemoveEnvVarsFromList(const EnvVarList& list,
                                         const std::vector<std::string>& names) {
  // All names are checked before anything is removed, so one unknown name fails the call instead
  // of giving a partly reduced list.
  for (const auto& name : names) {
    bool found =
        std::any_of(list.begin(), list.end(), [&](const EnvVar& e) { return e.Name == name; });
    if (!found) return Failf("unable to find environment variable {} in the component", name);
  }
  EnvVarList out;
  for (const auto& e : list) {
    // Drops each entry whose name is listed, including repeats of the same name, and keeps the
    // rest in order. The input list is not changed.
    if (std::find(names.begin(), names.end(), e.Name) == names.end()) out.push_back(e);
  }
  return out;
}

}  // namespace zevo::config
