/*
 * Converts the API's structures to and from JSON through one table per type, which binds each key
 * to a member. The JSON library finds the to_json and from_json functions near the end by the
 * argument's namespace, and each hands over to its table. Nested structures and lists of them come
 * back through the same functions, so a container's details are read level by level. Keys whose
 * JSON form differs from the member have their own readers. FiltersJSON stands apart and builds
 * its text directly.
 */
#include "lib/docker/types.h"

#include "lib/jsonfields/json_fields.h"

namespace zevo::docker {
namespace {

using jsonfields::Bind;
using jsonfields::Omit;
using jsonfields::ReadOnly;
using jsonfields::Value;
using nlohmann::json;
template <class R>
using Table = jsonfields::Table<R>;

// Written fields leave out empty texts and lists (Omit::kEmpty), as the
// engine's own client does, so that an unset field keeps the engine's
// default. Reading is lenient: a missing or null key keeps the field's
// default, a value of another type throws the JSON library's type error.

template <class R, class T, class Read>
jsonfields::Field<R> Reading(std::string_view key, T R::*member, Read read,
                             Omit omit = Omit::kEmpty) {
  // For a member whose JSON needs a reader of its own. No writer is given here, whereas
  // ExposedPorts passes Bind both.
  return Bind<json, json>(key, member, std::move(read), omit);
}

// The engine reports a command given as one text as that text.
Status CommandOrText(const json& value, const std::string&, std::vector<std::string>& out) {
  // The text becomes a single element and is not split at blanks: "ls -l" gives one entry, while
  // ["ls", "-l"] gives two. Anything that is neither text nor a list makes get_to throw.
  if (value.is_string()) {
    out = {value.get<std::string>()};
  } else {
    value.get_to(out);
  }
  return {};
}

// The exposed ports are the keys of an object whose values are empty objects.
Status PortKeys(const json& value, const std::string&, PortSet& out) {
  // Emptied first, so that reading into a used object replaces its ports instead of adding to
  // them.
  out.clear();
  if (value.is_object()) {
    // The library keeps object keys sorted as text, so "443/tcp" comes before "80/tcp" whatever
    // order the engine sent.
    for (const auto& [port, unused] : value.items()) out.push_back(port);
  }
  return {};
}
// The reverse of PortKeys: the list {"80/tcp"} becomes {"80/tcp": {}}. A port listed twice ends up
// as one key.
json PortObject(const PortSet& ports) {
  // Starts as an object because a default json value is null, and an empty set would then be
  // written as null.
  json object = json::object();
  for (const auto& port : ports) object[port] = json::object();
  return object;
}

// A port whose bindings are null has none.
Status PortBindings(const json& value, const std::string&, PortMap& out) {
  out.clear();
  if (!value.is_object()) return {};
  for (const auto& [port, bindings] : value.items()) {
    // Creates the entry before looking at the bindings, so {"80/tcp": null} still leaves the key
    // "80/tcp", with an empty list.
    auto& list = out[port];
    if (bindings.is_array()) bindings.get_to(list);
  }
  return {};
}

// Used in both directions. PortBindings above reads its lists through this table, one element at a
// time.
const Table<PortBinding> kPortBinding{Value("HostIp", &PortBinding::HostIp),
                                      Value("HostPort", &PortBinding::HostPort)};

// The last row names Mount's own ReadOnly member. It has nothing to do with the ReadOnly binder
// that the next table uses.
const Table<Mount> kMount{Value("Type", &Mount::Type, Omit::kEmpty),
                          Value("Source", &Mount::Source, Omit::kEmpty),
                          Value("Target", &Mount::Target, Omit::kEmpty),
                          Value("ReadOnly", &Mount::ReadOnly, Omit::kEmpty)};

// The ReadOnly binder serves types that only arrive from the engine; this one accordingly has a
// from_json below but no to_json.
const Table<MountPoint> kMountPoint{
    ReadOnly("Type", &MountPoint::Type),     ReadOnly("Name", &MountPoint::Name),
    ReadOnly("Source", &MountPoint::Source), ReadOnly("Destination", &MountPoint::Destination),
    ReadOnly("Driver", &MountPoint::Driver), ReadOnly("Mode", &MountPoint::Mode),
    ReadOnly("RW", &MountPoint::RW)};

using CC = ContainerConfig;
// Works both ways, as the body of a create request and as the Config part of an inspected
// container. A key that needs different handling in one direction must therefore have a reader or
// writer of its own, as ExposedPorts, Cmd and Entrypoint do.
const Table<CC> kContainerConfig{
    Value("Hostname", &CC::Hostname, Omit::kEmpty),
    Value("User", &CC::User, Omit::kEmpty),
    Value("AttachStdin", &CC::AttachStdin),
    Value("AttachStdout", &CC::AttachStdout),
    Value("AttachStderr", &CC::AttachStderr),
    Bind<json, json>("ExposedPorts", &CC::ExposedPorts, PortKeys, PortObject, Omit::kEmpty),
    Value("Tty", &CC::Tty),
    Value("OpenStdin", &CC::OpenStdin),
    Value("Env", &CC::Env, Omit::kEmpty),
    Reading("Cmd", &CC::Cmd, CommandOrText),
    Value("Image", &CC::Image),
    Value("WorkingDir", &CC::WorkingDir, Omit::kEmpty),
    Reading("Entrypoint", &CC::Entrypoint, CommandOrText),
    Value("Labels", &CC::Labels, Omit::kEmpty)};

// Also read back, as part of an inspected container. The list under Mounts goes through kMount for
// each element.
const Table<HostConfig> kHostConfig{
    Value("Binds", &HostConfig::Binds, Omit::kEmpty),
    Value("NetworkMode", &HostConfig::NetworkMode, Omit::kEmpty),
    Reading("PortBindings", &HostConfig::PortBindings, PortBindings),
    Value("AutoRemove", &HostConfig::AutoRemove, Omit::kEmpty),
    Value("Privileged", &HostConfig::Privileged),
    Value("PublishAllPorts", &HostConfig::PublishAllPorts),
    Value("Mounts", &HostConfig::Mounts, Omit::kEmpty)};

const Table<NetworkingConfig> kNetworkingConfig{
    Value("EndpointsConfig", &NetworkingConfig::EndpointsConfig, Omit::kEmpty)};

const Table<ContainerCreateResponse> kContainerCreateResponse{
    ReadOnly("Id", &ContainerCreateResponse::ID),
    ReadOnly("Warnings", &ContainerCreateResponse::Warnings)};

// Mounts holds MountPoint entries, the form the engine reports, and not the Mount entries a
// HostConfig asks for.
const Table<Container> kContainer{
    ReadOnly("Id", &Container::ID),           ReadOnly("Names", &Container::Names),
    ReadOnly("Image", &Container::Image),     ReadOnly("ImageID", &Container::ImageID),
    ReadOnly("Command", &Container::Command), ReadOnly("Created", &Container::Created),
    ReadOnly("Labels", &Container::Labels),   ReadOnly("State", &Container::State),
    ReadOnly("Status", &Container::Status),   ReadOnly("Mounts", &Container::Mounts)};

using CS = ContainerState;
const Table<CS> kContainerState{ReadOnly("Status", &CS::Status),
                                ReadOnly("Running", &CS::Running),
                                ReadOnly("Paused", &CS::Paused),
                                ReadOnly("Restarting", &CS::Restarting),
                                ReadOnly("OOMKilled", &CS::OOMKilled),
                                ReadOnly("Dead", &CS::Dead),
                                ReadOnly("Pid", &CS::Pid),
                                ReadOnly("ExitCode", &CS::ExitCode),
                                ReadOnly("Error", &CS::Error),
                                ReadOnly("StartedAt", &CS::StartedAt),
                                ReadOnly("FinishedAt", &CS::FinishedAt)};

// State, Config, HostConfig and Mounts are structures themselves, read by their own from_json
// functions and tables. A key added to one of those tables thus shows up here without a change.
const Table<ContainerJSON> kContainerJSON{ReadOnly("Id", &ContainerJSON::ID),
                                          ReadOnly("Name", &ContainerJSON::Name),
                                          ReadOnly("Image", &ContainerJSON::Image),
                                          ReadOnly("Created", &ContainerJSON::Created),
                                          ReadOnly("State", &ContainerJSON::State),
                                          ReadOnly("Config", &ContainerJSON::Config),
                                          ReadOnly("HostConfig", &ContainerJSON::HostConfig),
                                          ReadOnly("Mounts", &ContainerJSON::Mounts)};

// The engine's error when waiting failed is an object with its message.
struct WaitError {
  std::string Message;
};
const Table<WaitError> kWaitError{ReadOnly("Message", &WaitError::Message)};

// Flattens the error object into one text: {"Error": {"Message": "gone"}} sets Error to "gone".
const Table<ContainerWaitResponse> kContainerWaitResponse{
    ReadOnly("StatusCode", &ContainerWaitResponse::StatusCode),
    {.key = "Error",
     .read = [](ContainerWaitResponse& v, const json& value, const std::string&) -> Status {
       // Starts from the present text, so an object without a Message leaves Error as it was.
       WaitError error{v.Error};
       (void)kWaitError.Read(value, error);
       v.Error = std::move(error.Message);
       return {};
     }}};

// Goes only towards the engine, so it has a to_json and no from_json. Cmd is not marked
// Omit::kEmpty, unlike Env beside it.
const Table<ExecConfig> kExecConfig{Value("User", &ExecConfig::User, Omit::kEmpty),
                                    Value("Privileged", &ExecConfig::Privileged),
                                    Value("Tty", &ExecConfig::Tty),
                                    Value("AttachStdin", &ExecConfig::AttachStdin),
                                    Value("AttachStderr", &ExecConfig::AttachStderr),
                                    Value("AttachStdout", &ExecConfig::AttachStdout),
                                    Value("Detach", &ExecConfig::Detach),
                                    Value("DetachKeys", &ExecConfig::DetachKeys, Omit::kEmpty),
                                    Value("Env", &ExecConfig::Env, Omit::kEmpty),
                                    Value("WorkingDir", &ExecConfig::WorkingDir, Omit::kEmpty),
                                    Value("Cmd", &ExecConfig::Cmd)};

const Table<ExecStartCheck> kExecStartCheck{Value("Detach", &ExecStartCheck::Detach),
                                            Value("Tty", &ExecStartCheck::Tty)};

// No exit code while the command runs: anything but a whole number is none.
const Table<ExecInspect> kExecInspect{
    ReadOnly("ID", &ExecInspect::ExecID),
    ReadOnly("ContainerID", &ExecInspect::ContainerID),
    ReadOnly("Running", &ExecInspect::Running),
    {.key = "ExitCode",
     .read = [](ExecInspect& v, const json& value, const std::string&) -> Status {
       // Cleared first, so that an object read a second time does not keep an earlier code. A
       // value such as "0" or 1.5 leaves it unset, which stays distinct from an exit code of 0.
       v.ExitCode.reset();
       if (value.is_number_integer()) v.ExitCode = value.get<int>();
       return {};
     }},
    ReadOnly("Pid", &ExecInspect::Pid)};

const Table<Volume> kVolume{ReadOnly("Name", &Volume::Name),
                            ReadOnly("Driver", &Volume::Driver),
                            ReadOnly("Mountpoint", &Volume::Mountpoint),
                            ReadOnly("CreatedAt", &Volume::CreatedAt),
                            ReadOnly("Labels", &Volume::Labels),
                            ReadOnly("Options", &Volume::Options),
                            ReadOnly("Scope", &Volume::Scope)};

// A separate type from Volume because the request names the driver's settings DriverOpts, while
// the engine reports them back as Options.
const Table<VolumeCreateBody> kVolumeCreateBody{
    Value("Name", &VolumeCreateBody::Name, Omit::kEmpty),
    Value("Driver", &VolumeCreateBody::Driver, Omit::kEmpty),
    Value("DriverOpts", &VolumeCreateBody::DriverOpts, Omit::kEmpty),
    Value("Labels", &VolumeCreateBody::Labels, Omit::kEmpty)};

// Each element of Volumes is read through kVolume.
const Table<VolumeListResponse> kVolumeListResponse{
    ReadOnly("Volumes", &VolumeListResponse::Volumes),
    ReadOnly("Warnings", &VolumeListResponse::Warnings)};

const Table<ImageSummary> kImageSummary{ReadOnly("Id", &ImageSummary::ID),
                                        ReadOnly("ParentId", &ImageSummary::ParentID),
                                        ReadOnly("RepoTags", &ImageSummary::RepoTags),
                                        ReadOnly("RepoDigests", &ImageSummary::RepoDigests),
                                        ReadOnly("Created", &ImageSummary::Created),
                                        ReadOnly("Size", &ImageSummary::Size),
                                        ReadOnly("Labels", &ImageSummary::Labels)};

// The registry's descriptor and platforms use the image specification's
// lower-case keys.
const Table<Descriptor> kDescriptor{ReadOnly("mediaType", &Descriptor::MediaType),
                                    ReadOnly("digest", &Descriptor::Digest),
                                    ReadOnly("size", &Descriptor::Size)};
const Table<Platform> kPlatform{ReadOnly("architecture", &Platform::Architecture),
                                ReadOnly("os", &Platform::OS),
                                ReadOnly("variant", &Platform::Variant)};

// Descriptor and Platform have no from_json here, so this table calls theirs directly and hands on
// both the path and the Status they return.
const Table<DistributionInspect> kDistributionInspect{
    {.key = "Descriptor",
     .read = [](DistributionInspect& v, const json& value,
                const std::string& path) { return kDescriptor.Read(value, v.Descriptor, path); }},
    {.key = "Platforms",
     .read = [](DistributionInspect& v, const json& value, const std::string& path) -> Status {
       // Cleared before the type check, so a null or any other value that is not a list gives no
       // platforms instead of stale ones.
       v.Platforms.clear();
       if (!value.is_array()) return {};
       for (const auto& item : value) {
         // The element is added first and filled in place. If reading it fails, it remains as the
         // last, partly read entry, and the items after it are not looked at.
         if (auto read = kPlatform.Read(item, v.Platforms.emplace_back(), path); !read) {
           return read;
         }
       }
       return {};
     }}};

// Reads and writes through a table; the readers here never fail but by
// throwing.
template <class R>
void ReadWith(const Table<R>& table, const json& j, R& v) {
  (void)table.Read(j, v);
}

}  // namespace

// These functions have to stay outside the unnamed namespace and in the namespace of their types,
// or the library's lookup would not find them. Assigning the table's result replaces whatever j
// held.
void to_json(json& j, const PortBinding& v) { j = kPortBinding.Write(v); }
// Fills an existing object, so a member whose key is absent keeps the value it had; a fresh object
// therefore gives the defaults.
void from_json(const json& j, PortBinding& v) { ReadWith(kPortBinding, j, v); }
void to_json(json& j, const Mount& v) { j = kMount.Write(v); }
void from_json(const json& j, Mount& v) { ReadWith(kMount, j, v); }
void from_json(const json& j, MountPoint& v) { ReadWith(kMountPoint, j, v); }
void to_json(json& j, const ContainerConfig& v) { j = kContainerConfig.Write(v); }
void from_json(const json& j, ContainerConfig& v) { ReadWith(kContainerConfig, j, v); }
void to_json(json& j, const HostConfig& v) { j = kHostConfig.Write(v); }
void from_json(const json& j, HostConfig& v) { ReadWith(kHostConfig, j, v); }
void to_json(json& j, const NetworkingConfig& v) { j = kNetworkingConfig.Write(v); }
void from_json(const json& j, ContainerCreateResponse& v) {
  ReadWith(kContainerCreateResponse, j, v);
}
void from_json(const json& j, Container& v) { ReadWith(kContainer, j, v); }
void from_json(const json& j, ContainerState& v) { ReadWith(kContainerState, j, v); }
void from_json(const json& j, ContainerJSON& v) { ReadWith(kContainerJSON, j, v); }
void from_json(const json& j, ContainerWaitResponse& v) { ReadWith(kContainerWaitResponse, j, v); }
// ExecConfig and ExecStartCheck are requests and have only this direction; the state of an exec
// comes back as the separate ExecInspect.
void to_json(json& j, const ExecConfig& v) { j = kExecConfig.Write(v); }
void to_json(json& j, const ExecStartCheck& v) { j = kExecStartCheck.Write(v); }
void from_json(const json& j, ExecInspect& v) { ReadWith(kExecInspect, j, v); }
void from_json(const json& j, Volume& v) { ReadWith(kVolume, j, v); }
void to_json(json& j, const VolumeCreateBody& v) { j = kVolumeCreateBody.Write(v); }
void from_json(const json& j, VolumeListResponse& v) { ReadWith(kVolumeListResponse, j, v); }
void from_json(const json& j, ImageSummary& v) { ReadWith(kImageSummary, j, v); }
void from_json(const json& j, DistributionInspect& v) { ReadWith(kDistributionInspect, j, v); }

// Turns each filter's values into the keys of an object: the key "label" with the value "a=b"
// gives {"label":{"a=b":true}}. No filters at all give {}, and a key without values gives an empty
// object under that key.
std::string FiltersJSON(const Filters& filters) {
  json j = json::object();
  for (const auto& [key, values] : filters) {
    json set = json::object();
    // A value given twice sets the same key again and so appears once.
    for (const auto& value : values) set[value] = true;
    j[key] = std::move(set);
  }
  // Throws the library's type error if a key or value is not valid UTF-8.
  return j.dump();
}

}  // namespace zevo::docker
