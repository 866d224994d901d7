/*
 * Lists what can be deployed, as component types or as services. In both commands Complete does
 * all the fetching and drops hidden entries, Validate fails if nothing is left, and Run turns the
 * stored lists into JSON or tables without asking the cluster again. Experimental mode adds a
 * second source to each command, devfile components or cluster service versions, and lets Complete
 * go on when one of certain sources fails. Run must follow Complete, which fills the context and
 * the lists.
 */
#include "pkg/zevo/cli/catalog/list/list.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lib/base/terminal_text.h"
#include "lib/klog/klog.h"
#include "pkg/experimental/experimental.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/kclient/kclient.h"
#include "pkg/log/log.h"
#include "pkg/machineoutput/machineoutput.h"
#include "pkg/zevo/cli/catalog/util/util.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cli::catalog::list {
namespace {

namespace domain = ::zevo::catalog;
using experimental::IsExperimentalModeEnabled;
using genericclioptions::OrExit;
using genericclioptions::TryNewContext;

std::string ComponentsExample(const std::string& full_name) {
  return "# Get the supported components\n" + full_name;
}
std::string ServicesExample(const std::string& full_name) {
  return "# Get the supported services from service catalog\n" + full_name;
}

}  // namespace

// Takes the path of the list group and adds "components" and "services" itself, so both the
// catalog command and this group's constructor can pass the same kind of path.
std::string ListExample(const std::string& full_name) {
  return fmt::format(
      "{}\n\n{}\n",
      FillName(Examples(ComponentsExample("%[1]s")), cmdutil::GetFullName(full_name, "components")),
      FillName(Examples(ServicesExample("%[1]s")), cmdutil::GetFullName(full_name, "services")));
}

// ---- components ----

Status ListComponentsOptions::Complete(const std::string&, Command& cmd, const Args&) {
  context = OrExit(TryNewContext(cmd, {}));
  const bool experimental = IsExperimentalModeEnabled();
  auto images = domain::ListComponents(*context->Client);
  // A failed image listing ends the command in normal mode. In experimental mode it is replaced by
  // an empty list, so devfile components can still be shown without a usable cluster.
  if (images) {
    catalogList = std::move(*images);
  } else if (!experimental) {
    return std::unexpected(images.error());
  } else {
    klog::Infof(4, "Please log in to an Halvoreen cluster to list Halvoreen/q7b components");
    catalogList = domain::ComponentTypeList{.TypeMeta = {}};
  }
  if (experimental) {
    // The devfile listing gets no such leniency: its failure is returned even when the image
    // listing succeeded.
    auto devfiles = domain::ListDevfileComponents();
    if (!devfiles) return std::unexpected(devfiles.error());
    catalogDevfileList = std::move(*devfiles);
  }
  // Filtering comes before Validate on purpose of the count there: an image whose tags are all
  // hidden no longer counts as deployable.
  catalogList.Items = util::FilterHiddenComponents(catalogList.Items);
  return {};
}

Status ListComponentsOptions::Validate() {
  // One non-empty source is enough. Outside experimental mode the devfile list stays empty, so the
  // image list alone decides.
  if (catalogList.Items.empty() && catalogDevfileList.Items.empty()) {
    return Fail("no deployable components found");
  }
  return {};
}

Status ListComponentsOptions::Run() {
  if (log::IsJSON()) {
    // The loop takes each image by reference because SupportedTags must be stored in catalogList
    // itself, which is serialized right after.
    for (auto& image : catalogList.Items) {
      image.Spec.SupportedTags = domain::SliceSupportedTags(image).first;
    }
    machineoutput::OutputSuccess(domain::ToJson(catalogList));
    return {};
  }
  std::vector<domain::ComponentType> supported, unsupported;
  for (const auto& image : catalogList.Items) {
    // An image is split by tag, not judged as a whole. With tags 8, 10 and 6, of which 8 and 10
    // are supported, it appears twice: once with "8,10" under YES and once with "6" under NO. Each
    // copy has NonHiddenTags overwritten with its share, as that is the field the printer reads;
    // catalogList stays unchanged.
    auto [yes, no] = domain::SliceSupportedTags(image);
    if (!yes.empty()) {
      auto copy = image;
      copy.Spec.NonHiddenTags = yes;
      supported.push_back(std::move(copy));
    }
    if (!no.empty()) {
      auto copy = image;
      copy.Spec.NonHiddenTags = no;
      unsupported.push_back(std::move(copy));
    }
  }
  std::vector<domain::DevfileComponentType> devfile_supported, devfile_unsupported;
  for (const auto& entry : catalogDevfileList.Items) {
    (entry.Support ? devfile_supported : devfile_unsupported).push_back(entry);
  }
  auto w = cmdutil::StdoutTable();
  if (!supported.empty() || !unsupported.empty()) {
    w.Write("Zevo Halvoreen Components:\n");
    w.Write("NAME \t PROJECT \t TAGS \t SUPPORTED\n");
    printCatalogList(w, supported, "YES");
    printCatalogList(w, unsupported, "NO");
    w.Write("\n");
  }
  // Unsupported devfile entries count only with --all, so the heading is not printed above an
  // empty table when they are all there is.
  if (!devfile_supported.empty() || (listAllDevfileComponents && !devfile_unsupported.empty())) {
    w.Write("Zevo Devfile Components:\n");
    w.Write("NAME \t DESCRIPTION \t SUPPORTED\n");
    printDevfileCatalogList(w, devfile_supported, "YES");
    if (listAllDevfileComponents) printDevfileCatalogList(w, devfile_unsupported, "NO");
    w.Write("\n");
  }
  w.Flush();
  return {};
}

// Marks with "(*)" an image of the current project that shares its name with one from another
// project. With "nodejs" in both "demo" and "shared" and "demo" as the current project, the rows
// read "nodejs (*)" for demo and "nodejs" for shared. The comparison stays within the list passed
// in. It reads context->Project, so Complete must have run.
void ListComponentsOptions::printCatalogList(term::TabWriter& w,
                                             const std::vector<domain::ComponentType>& list,
                                             const std::string& supported) const {
  for (const auto& image : list) {
    std::string name = image.ObjectMeta.Name;
    if (image.ObjectMeta.Namespace == context->Project) {
      for (const auto& other : list) {
        if (other.ObjectMeta.Name == image.ObjectMeta.Name &&
            other.ObjectMeta.Namespace != image.ObjectMeta.Namespace) {
          name = fmt::format("{} (*)", name);
          break;
        }
      }
    }
    w.Write(name + " \t " + image.ObjectMeta.Namespace + " \t " +
            fmt::to_string(fmt::join(image.Spec.NonHiddenTags, ",")) + " \t " + supported + "\n");
  }
}

void ListComponentsOptions::printDevfileCatalogList(
    term::TabWriter& w, const std::vector<domain::DevfileComponentType>& list,
    const std::string& supported) const {
  for (const auto& entry : list) {
    // The registry's text: escaped and cut, so that one entry cannot fill
    // the screen or rewrite it.
    w.Write(EscapeTerminalText(entry.Name) + " \t " + EscapeTerminalText(entry.Description) +
            " \t " + supported + "\n");
  }
}

std::unique_ptr<Command> NewCmdCatalogListComponents(const std::string& name,
                                                     const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<ListComponentsOptions>(name);
  cmd->short_help = "List all components";
  cmd->long_help = "List all available component types from Halvoreen's Image Builder";
  cmd->example = FillName(Examples(ComponentsExample("%[1]s")), full_name);
  cmd->annotations["machineoutput"] = "json";
  // The flag is bound to the field's address, so parsing writes straight into the options object
  // that Run later reads.
  cmd->Flags().BoolVarP(&o->listAllDevfileComponents, "all", "a", false,
                        "List both supported and unsupported devfile components.");
  return cmd;
}

// ---- services ----

Status ListServicesOptions::Complete(const std::string&, Command& cmd, const Args&) {
  context = OrExit(TryNewContext(cmd, {}));
  // The mode is stored so that Validate and Run follow the same choice as this fetch, rather than
  // asking again.
  experimentalMode = IsExperimentalModeEnabled();
  if (experimentalMode) {
    auto listed = context->KClient->GetClusterServiceVersionList();
    if (listed) csvs = std::move(*listed);
    auto classes = domain::ListServices(*context->Client);
    if (classes) services = std::move(*classes);
    // Both sources are tried before either failure is judged. If one answers, the other's error is
    // dropped and its list stays empty; if both fail, the message carries the error of the service
    // class listing.
    if (!listed && !classes) {
      return Failf(
          "unable to list services because neither Service Catalog nor Brindlemark is enabled "
          "in your cluster: {}",
          classes.error().What());
    }
    // Gives services a defined empty list, so the filter below and the later steps need no special
    // case for a failed listing.
    if (!classes) services = domain::ServiceTypeList{.TypeMeta = {}};
  } else {
    auto classes = domain::ListServices(*context->Client);
    if (!classes) {
      return Failf(
          "unable to list services because Service Catalog is not enabled in your "
          "cluster: {}",
          classes.error().What());
    }
    services = std::move(*classes);
  }
  // Applies in both modes. Operators in csvs are not filtered.
  services = util::FilterHiddenServices(services);
  return {};
}

Status ListServicesOptions::Validate() {
  if (experimentalMode) {
    if (services.Items.empty() && csvs.empty())
      return Fail("no deployable services/operators found");
  } else if (services.Items.empty()) {
    return Fail("no deployable services found");
  }
  return {};
}

Status ListServicesOptions::Run() {
  if (log::IsJSON()) {
    machineoutput::OutputSuccess(domain::ToJson(services));
    return {};
  }
  // Each table is printed only if it has rows. Validate has made sure that at least one of them
  // does.
  if (experimentalMode && !csvs.empty()) util::DisplayClusterServiceVersions(csvs);
  if (!services.Items.empty()) util::DisplayServices(services);
  return {};
}

std::unique_ptr<Command> NewCmdCatalogListServices(const std::string& name,
                                                   const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<ListServicesOptions>(name);
  cmd->short_help = "Lists all available services";
  cmd->example = FillName(Examples(ServicesExample("%[1]s")), full_name);
  cmd->args = ExactArgs(0);
  cmd->annotations["machineoutput"] = "json";
  return cmd;
}

// ---- group ----

std::unique_ptr<Command> NewCmdCatalogList(const std::string& name, const std::string& full_name) {
  auto cmd = std::make_unique<Command>(name);
  cmd->short_help = "List all available component & service types.";
  cmd->long_help = "List all available component and service types from Halvoreen";
  cmd->example = ListExample(full_name);
  cmd->AddCommand(
      NewCmdCatalogListComponents("components", cmdutil::GetFullName(full_name, "components")));
  cmd->AddCommand(
      NewCmdCatalogListServices("services", cmdutil::GetFullName(full_name, "services")));
  return cmd;
}

}  // namespace zevo::cli::catalog::list
