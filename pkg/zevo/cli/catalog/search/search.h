// `catalog search component` and `catalog search service`: the builder images
// and service classes whose name contains a term.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/cli/command.h"
#include "pkg/catalog/catalog.h"
#include "pkg/zevo/genericclioptions/context.h"
#include "pkg/zevo/genericclioptions/runnable.h"

namespace zevo::cli::catalog::search {

// Declares the command constructors and the two options classes behind them. Each class carries
// its state from Complete, which stores the term and the matches, through Validate, which rejects
// an empty result, to Run, which prints it.
NewCommandFunc NewCmdCatalogSearch, NewCmdCatalogSearchComponent, NewCmdCatalogSearchService;
std::string SearchExample(const std::string& full_name);

class SearchComponentOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::string searchTerm;
  // Matches are plain names, while the service search below keeps whole catalog entries because
  // its table also shows plans.
  std::vector<std::string> components;
  std::unique_ptr<genericclioptions::Context> context;
};

class SearchServiceOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override;
  Status Validate() override;
  Status Run() override;

  std::string searchTerm;
  ::zevo::catalog::ServiceTypeList services;
  std::unique_ptr<genericclioptions::Context> context;
};

}  // namespace zevo::cli::catalog::search
