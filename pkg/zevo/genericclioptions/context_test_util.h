// Shared by the context tests: command trees that carry the flags a context
// reads, the files of a component folder, and the check of a refusal.
#pragma once

#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/cli/command.h"
#include "pkg/zevo/genericclioptions/context.h"

namespace zevo::genericclioptions::testing {

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The local configuration of the component folder `dir`, its
// ComponentSettings lines `settings`.
inline void WriteLocalConfig(const std::filesystem::path& dir, const std::string& settings) {
  WriteFile(
      dir / ".zevo" / "config.yaml",
      "kind: LocalConfig\napiversion: zevo.halvoreen.io/v1alpha1\nComponentSettings:\n" + settings);
}

// A command tree "zevo <words...>" whose leaf carries the flags the context
// reads. Only the leaf is returned; the tree lives as long as this.
class Tree {
 public:
  Tree() : root_(std::make_unique<cli::Command>("zevo")) {}
  cli::Command& Leaf(const std::vector<std::string>& words) {
    cli::Command* at = root_.get();
    for (const auto& word : words) {
      cli::Command* next = nullptr;
      for (cli::Command* child : at->Commands()) {
        if (child->Name() == word) next = child;
      }
      if (next == nullptr) next = &at->AddCommand(std::make_unique<cli::Command>(word));
      at = next;
    }
    if (at->Flags().Lookup("context") == nullptr) {
      AddContextFlag(*at);
      for (const char* name : {"app", "project", "component", "output"}) {
        at->Flags().Var(cli::StringValue(&texts_.emplace_back()), name, "", "");
      }
    }
    return *at;
  }
  cli::Command& Root() { return *root_; }

 private:
  std::unique_ptr<cli::Command> root_;
  std::list<std::string> texts_;
};

// Checks that no context was made, with no line of the command's own to
// print, and, unless `failure` is empty, with the text `failure`.
inline void ExpectRefused(const ContextResult<std::unique_ptr<Context>>& ctx,
                          const std::string& failure) {
  ASSERT_FALSE(ctx);
  EXPECT_FALSE(ctx.error().error_line);
  if (!failure.empty()) {
    EXPECT_EQ(ctx.error().error.What(), failure);
  }
}

}  // namespace zevo::genericclioptions::testing
