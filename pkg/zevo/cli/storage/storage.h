// The `storage` command group: the persistent storage of a classic component
// as entries of its local configuration. `create` and `delete` edit only the
// configuration (the next push brings the cluster in line); `list` shows the
// entries merged with the storage the cluster mounts, each with its state.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "pkg/storage/storage.h"
#include "pkg/zevo/genericclioptions/context.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::cli::storage {

inline constexpr std::string_view RecommendedCommandName = "storage";

// Each constructor takes the command's name and its full path ("zevo storage list").
NewCommandFunc NewCmdStorage, NewCmdStorageCreate, NewCmdStorageDelete, NewCmdStorageList;

class StorageCreateOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::string storageName;
  std::string storageSize;       // --size
  std::string storagePath;       // --path
  std::string componentContext;  // --context
  std::unique_ptr<genericclioptions::Context> context;
};

class StorageDeleteOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::string storageName;
  bool storageForceDeleteFlag = false;  // --force
  std::string componentContext;         // --context
  std::unique_ptr<genericclioptions::Context> context;
};

class StorageListOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Run() override;

  std::string componentContext;  // --context
  std::unique_ptr<genericclioptions::Context> context;
};

// The text view of `storage list`: a heading above a NAME/SIZE/PATH/STATE
// table (or a line saying there is none), then an empty line.
void printStorage(const ::zevo::storage::StorageList& list, const std::string& componentName);

}  // namespace zevo::cli::storage
