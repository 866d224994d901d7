// `catalog list components` and `catalog list services`: what the cluster
// (and, in experimental mode, the devfile registries and the installed
// operators) offers to deploy.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/cli/command.h"
#include "lib/term/tabwriter.h"
#include "pkg/catalog/catalog.h"
#include "pkg/zevo/genericclioptions/context.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::cli::catalog::list {

NewCommandFunc NewCmdCatalogList, NewCmdCatalogListComponents, NewCmdCatalogListServices;
// The filled-in example of the group (its two commands').
std::string ListExample(const std::string& full_name);

class ListComponentsOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  bool listAllDevfileComponents = false;  // --all
  ::zevo::catalog::ComponentTypeList catalogList;
  ::zevo::catalog::DevfileComponentTypeList catalogDevfileList;
  std::unique_ptr<genericclioptions::Context> context;

 private:
  void printCatalogList(term::TabWriter& w, const std::vector<::zevo::catalog::ComponentType>& list,
                        const std::string& supported) const;
  void printDevfileCatalogList(term::TabWriter& w,
                               const std::vector<::zevo::catalog::DevfileComponentType>& list,
                               const std::string& supported) const;
};

class ListServicesOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  ::zevo::catalog::ServiceTypeList services;
  std::vector<nlohmann::json> csvs;
  std::unique_ptr<genericclioptions::Context> context;
  bool experimentalMode = false;  // as Complete found it
};

}  // namespace zevo::cli::catalog::list
