/*
 * Builds the storage command group with its create, delete and list subcommands. Each builder ties
 * flags to the fields of an options object, whose Complete has to run first because it sets the
 * context that the later steps dereference. Create and delete work on the component's local
 * configuration and tell the user to push afterwards, while list also passes the cluster client
 * along to get each entry's state.
 */
#include "pkg/zevo/cli/storage/storage.h"

#include <fmt/format.h>

#include "lib/term/tabwriter.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/log/log.h"
#include "pkg/machineoutput/machineoutput.h"
#include "pkg/util/util.h"
#include "pkg/zevo/util/cmdutil.h"
#include "pkg/zevo/util/completion/completion.h"

namespace zevo::cli::storage {
namespace {

namespace domain = ::zevo::storage;
using genericclioptions::OrExit;
using genericclioptions::TryNewContext;

// Takes the full command name so that the leaf command and the group's help can share one example
// text.
std::string CreateExample(const std::string& full_name) {
  return "# Create storage of size 1Gb to a component\n" + full_name +
         " mystorage --path=/opt/app-root/src/storage/ --size=1Gi";
}
std::string DeleteExample(const std::string& full_name) {
  return "# Delete storage mystorage from the currently active component\n" + full_name +
         " mystorage";
}
std::string ListExample(const std::string& full_name) {
  return "# List all storage attached or mounted to the current component and\n"
         "# all unattached or unmounted storage in the current application\n" +
         full_name;
}

// The return type has no room for an error, so OrExit deals with a context that can't be built;
// Complete doesn't pass such a failure on as a Status.
std::unique_ptr<genericclioptions::Context> NewContext(Command& cmd) {
  return OrExit(TryNewContext(cmd, {}));
}

// The flag writes to bind when the command line is parsed, after the builder has returned, so the
// target must live as long as the command.
void AddContextFlagWithCompletion(Command& cmd, std::string* bind) {
  genericclioptions::AddContextFlag(cmd, bind);
  completion::RegisterCommandFlagHandler(cmd, "context", completion::FileCompletionHandler);
}

}  // namespace

// ---- create ----

Status StorageCreateOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  context = NewContext(cmd);
  if (!args.empty()) {
    storageName = args[0];
  } else {
    // Without an argument the name is made from the component's name, a dash and a random suffix,
    // "web-" plus the suffix for a component "web". The component is looked up only in this case;
    // a given name doesn't need it.
    storageName = OrExit(context->TryComponent()) + "-" + ::zevo::util::GenerateRandomString(4);
  }
  return {};
}

Status StorageCreateOptions::Validate() {
  // What the next push would refuse is refused now, while it is one entry.
  if (Status valid = domain::ValidateEntry(storageName, storageSize, storagePath); !valid) {
    return valid;
  }
  // The check above sees nothing but the new values. This one goes to the component's local
  // configuration, so it can compare the name and path with what is already there.
  return context->LocalConfigInfo->ValidateStorage(storageName, storagePath);
}

Status StorageCreateOptions::Run() {
  auto& lci = *context->LocalConfigInfo;
  auto created = lci.StorageCreate(storageName, storageSize, storagePath);
  if (!created) return std::unexpected(created.error());
  // The JSON branch returns early so that the messages for people aren't mixed into
  // machine-readable output. It reports the entry as StorageCreate returned it, not the option
  // fields.
  if (log::IsJSON()) {
    machineoutput::OutputSuccess(
        domain::GetMachineReadableFormat(created->Name, created->Size, created->Path).ToJson());
    return {};
  }
  log::Successf("Added storage {} to {}", storageName, lci.GetName());
  log::Italic("\nPlease use `zevo push` command to make the storage accessible to the component");
  return {};
}

std::unique_ptr<Command> NewCmdStorageCreate(const std::string& name,
                                             const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<StorageCreateOptions>(name);
  cmd->short_help = "Create storage and mount to a component";
  cmd->example = Examples(CreateExample(full_name));
  // The name is optional, in step with Complete, which makes one up when it is missing.
  cmd->args = MaximumNArgs(1);
  // Create and list carry this annotation, and their Run methods have a JSON branch; delete has
  // neither.
  cmd->annotations["machineoutput"] = "json";
  // Both flags have to be defined before they are marked as required below, as marking looks them
  // up by name. The casts there discard its result.
  cmd->Flags().StringVar(&o->storageSize, "size", "", "Size of storage to add");
  cmd->Flags().StringVar(&o->storagePath, "path", "", "Path to mount the storage on");
  (void)cmd->Flags().MarkRequired("size");
  (void)cmd->Flags().MarkRequired("path");
  AddContextFlagWithCompletion(*cmd, &o->componentContext);
  return cmd;
}

// ---- delete ----

Status StorageDeleteOptions::Complete(const std::string&, Command& cmd, const Args& args) {
  context = NewContext(cmd);
  // Relies on the ExactArgs(1) set in NewCmdStorageDelete; with no argument, at() would throw.
  storageName = args.at(0);
  return {};
}

Status StorageDeleteOptions::Validate() {
  // Stops an unknown name here, before Run looks up its mount path and asks the user to confirm.
  if (!context->LocalConfigInfo->StorageExists(storageName)) {
    return Failf("the storage {} does not exists in the application {}", storageName,
                 context->Application);
  }
  return {};
}

Status StorageDeleteOptions::Run() {
  auto& lci = *context->LocalConfigInfo;
  // Read before the deletion, while the entry still exists, because the question names the path.
  const std::string mount_path = lci.GetMountPath(storageName);
  // With --force the first operand is false, so no question is asked. A refusal is returned as an
  // error before anything is changed.
  if (!storageForceDeleteFlag &&
      !log::Proceed(fmt::format("Are you sure you want to delete the storage {} mounted to {} in "
                                "{} component",
                                storageName, mount_path, lci.GetName()))) {
    return Fail("aborting deletion of storage: " + storageName);
  }
  // The cause is wrapped in a new message, so the user sees which operation failed as well as why.
  if (auto st = lci.StorageDelete(storageName); !st) {
    return Fail("failed to delete storage, cause " + st.error().What());
  }
  log::Infof("Deleted storage {} from {}", storageName, lci.GetName());
  log::Italic("\nPlease use `zevo push` command to delete the storage from the cluster");
  return {};
}

std::unique_ptr<Command> NewCmdStorageDelete(const std::string& name,
                                             const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<StorageDeleteOptions>(name);
  cmd->short_help = "Delete storage from component";
  cmd->example = Examples(DeleteExample(full_name));
  // Exactly one name is required: unlike create, delete has no default to fall back on.
  cmd->args = ExactArgs(1);
  cmd->Flags().BoolVarP(&o->storageForceDeleteFlag, "force", "f", false,
                        "Delete storage without prompting");
  AddContextFlagWithCompletion(*cmd, &o->componentContext);
  completion::RegisterCommandHandler(*cmd, completion::StorageDeleteCompletionHandler);
  return cmd;
}

// ---- list ----

Status StorageListOptions::Complete(const std::string&, Command& cmd, const Args&) {
  context = NewContext(cmd);
  return {};
}

Status StorageListOptions::Run() {
  // The listing is made for one component, so its name must be known before the query; OrExit
  // handles the case where it isn't.
  const std::string component = OrExit(context->TryComponent());
  auto list = domain::ListStorageWithState(*context->Client, *context->LocalConfigInfo, component,
                                           context->Application);
  if (!list) return std::unexpected(list.error());
  // JSON output is chosen before printStorage, so an empty list is also written as JSON and not as
  // the "no storage" sentence.
  if (log::IsJSON()) {
    machineoutput::OutputSuccess(list->ToJson());
    return {};
  }
  printStorage(*list, context->LocalConfigInfo->GetName());
  return {};
}

std::unique_ptr<Command> NewCmdStorageList(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<StorageListOptions>(name);
  cmd->short_help = "List storage attached to a component";
  cmd->example = Examples(ListExample(full_name));
  cmd->args = MaximumNArgs(1);
  cmd->annotations["machineoutput"] = "json";
  AddContextFlagWithCompletion(*cmd, &o->componentContext);
  return cmd;
}

// Prints the sentence for an empty list, or a heading and a table. Both ways end with a blank
// line.
void printStorage(const domain::StorageList& list, const std::string& componentName) {
  if (list.Items.empty()) {
    log::Infof("The component '{}' has no storage attached", componentName);
  } else {
    auto w = cmdutil::StdoutTable();
    // Tabs separate the cells. The rows are held back until Flush, as the column widths depend on
    // all of them.
    w.Write("NAME \t SIZE \t PATH \t STATE\n");
    for (const auto& s : list.Items) {
      w.Write(s.ObjectMeta.Name + " \t " + s.Spec.Size + " \t " + s.Spec.Path + " \t " + s.Status +
              "\n");
    }
    // The heading goes out before the buffered rows, so it stands above them.
    log::Infof("The component '{}' has the following storage attached:", componentName);
    w.Flush();
  }
  cmdutil::WriteOut("\n");
}

// ---- group ----

std::unique_ptr<Command> NewCmdStorage(const std::string& name, const std::string& full_name) {
  // The full names are worked out once because the group's examples and the subcommands both need
  // them, and the two must agree.
  const std::string create_name = cmdutil::GetFullName(full_name, "create");
  const std::string delete_name = cmdutil::GetFullName(full_name, "delete");
  const std::string list_name = cmdutil::GetFullName(full_name, "list");

  auto cmd = std::make_unique<Command>(name);
  cmd->short_help = "Perform storage operations";
  cmd->long_help = "Perform storage operations";
  cmd->example = Examples(CreateExample(create_name) + "\n\n" + DeleteExample(delete_name) +
                          "\n\n" + ListExample(list_name));
  cmd->annotations["command"] = "main";
  cmd->SetUsageTemplate(cmdutil::CmdUsageTemplate);
  // Each subcommand is handed over as a temporary unique_ptr, so the group owns it and returning
  // cmd passes on the whole tree.
  cmd->AddCommand(NewCmdStorageCreate("create", create_name));
  cmd->AddCommand(NewCmdStorageDelete("delete", delete_name));
  cmd->AddCommand(NewCmdStorageList("list", list_name));
  return cmd;
}

}  // namespace zevo::cli::storage
