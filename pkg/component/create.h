// Creating a classic component from the local configuration: checking the
// configuration beforehand, proposing a default name, and turning the record
// into cluster objects on the first push (CreateComponent). The objects
// themselves are made by the platform client from a CreateArgs record.
#pragma once

#include <string>

#include "lib/base/error.h"
#include "lib/stream/stream.h"
#include "pkg/component/types.h"
#include "pkg/config/local_config.h"
#include "pkg/storage/storage.h"

namespace zevo::hvclient {
class Client;
struct CreateArgs;
}  // namespace zevo::hvclient

namespace zevo::component {

// The debug port variable every component's container gets.
inline constexpr std::string_view kDebugPortEnv = "DEBUG_PORT";

// The name part a source suggests: a git URL's last segment without ".git",
// a directory's base name, a binary's base name without its extension, the
// working directory's base name for any other type; lower-cased,
// DNS-1123-cleaned and trimmed.
Result<std::string> GetComponentDir(const std::string& path, const config::SrcType& srcType);

// componentType + "-" + prefix (the preference NamePrefix, else the source's
// name part cut to 12 characters) + "-" + 4 random letters, unused among
// `existingComponents`. "unable to generate random component name".
Result<std::string> GetDefaultComponentName(const std::string& componentPath,
                                            const config::SrcType& componentPathType,
                                            const std::string& componentType,
                                            const ComponentList& existingComponents);

// Creates a git component's objects through the client (NewAppQ7B) with the
// component's labels, the builder image's type labels and the repository
// annotation. "unable to create git component %s".
Status CreateFromGit(hvclient::Client& client, const hvclient::CreateArgs& args);

// Creates a local or binary component's objects (BootstrapSupervisoredQ7B)
// and, when args.Wait, waits for its pod to run; the client's error unchanged.
Status CreateFromPath(hvclient::Client& client, const hvclient::CreateArgs& args);

// Creates the component `componentConfig` describes: its configured storage
// first, then its objects; a git component is then built and deployed (the
// build's log to `stdout`). Local and binary sources are copied by the first
// push, URLs made by ApplyConfig. Nothing is rolled back on failure. Errors
// name the component, its type and source, never environment values.
Status CreateComponent(hvclient::Client& client, const config::LocalConfigInfo& componentConfig,
                       const std::string& contextDir, stream::Writer& stdout);

// "missing mandatory parameters: name ..." naming every unset (absent, not
// merely empty) field of name, application, project, source type, source
// location and type.
Status CheckComponentMandatoryParams(const config::ComponentSettings& componentSettings);

// The checks of create and push, stopping at the first failure: mandatory
// fields, the builder image and tag in the catalog, the name, a local source
// that is a directory, a binary not above the context directory.
Status ValidateComponentCreateRequest(const hvclient::Client& client,
                                      const config::ComponentSettings& componentSettings,
                                      const std::string& contextDir);

// The configured storage as records, in configuration order; the list's own
// kind and metadata stay empty.
storage::StorageList getStorageFromConfig(const config::LocalConfigInfo& localConfig);

// Appends DEBUG_PORT with the configured debug port (5858 when unset), after
// the configured variables; a configured variable of that name stays the
// only one.
void addDebugPortToEnv(config::EnvVarList& envVarList, const config::LocalConfigInfo& localConfig);

}  // namespace zevo::component
