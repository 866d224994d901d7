#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "lib/cli/command.h"
#include "lib/interrupt/interrupt.h"
#include "lib/klog/klog.h"
#include "pkg/component/component.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/log/log.h"
#include "pkg/secret/secret.h"
#include "pkg/service/service.h"
#include "pkg/util/util.h"
#include "pkg/zevo/cli/application/flags.h"
#include "pkg/zevo/cli/component/component.h"
#include "pkg/zevo/cli/project/flags.h"
#include "pkg/zevo/genericclioptions/runnable.h"
#include "pkg/zevo/util/cmdutil.h"
#include "pkg/zevo/util/completion/completion.h"

namespace zevo::cli::component {
namespace {

namespace domain = ::zevo::component;
using genericclioptions::OrExit;

constexpr std::string_view kLinkLong = R"(Link component to a service or component

If the source component is not provided, the current active component is assumed.
In both use cases, link adds the appropriate secret to the environment of the source component.
The source component can then consume the entries of the secret as environment variables.

For example:

We have created a frontend application called 'frontend' using:
zevo create nodejs frontend

We've also created a backend application called 'backend' with port 8080 exposed:
zevo create nodejs backend --port 8080

We can now link the two applications:
zevo link backend --component frontend

Now the frontend has 2 ENV variables it can use:
COMPONENT_BACKEND_HOST=backend-app
COMPONENT_BACKEND_PORT=8080

If you wish to use a database, we can use the Service Catalog and link it to our backend:
zevo service create postgresql --plan dev -p db_user=luke -p db_password=secret
zevo link postgresql

Now backend has 2 ENV variables it can use:
DB_USER=luke
DB_PASSWORD=secret)";

constexpr std::string_view kUnlinkLong =
    "Unlink component or service from a component. \nFor this command to be successful, the "
    "service or component needs to have been linked prior to the invocation using 'zevo link'";

std::string LinkExamples(const std::string& full_name, std::string_view verb) {
  return fmt::format(
      "# {0} the current component to the 'my-postgresql' service\n"
      "{1} my-postgresql\n\n"
      "# {0} component 'nodejs' to the 'my-postgresql' service\n"
      "{1} my-postgresql --component nodejs\n\n"
      "# {0} current component to the 'backend' component (backend must have a single exposed "
      "port)\n"
      "{1} backend\n\n"
      "# {0} component 'nodejs' to the 'backend' component\n"
      "{1} backend --component nodejs\n\n"
      "# {0} current component to port 8080 of the 'backend' component (backend must have port "
      "8080 exposed)\n"
      "{1} backend --port 8080",
      verb, full_name);
}

void PrintPlain(const std::string& text) {
  if (log::IsJSON()) return;
  std::FILE* out = log::GetStdout();
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// What link and unlink share: finding the target and its secret, checking
// the target, the operation itself and the report of the secret's keys (its
// values are never shown).
class commonLinkOptions {
 public:
  // Adds or removes the secret among the component's environment sources.
  using Operation = Status (hvclient::Client::*)(const std::string& secret_name,
                                                 const std::string& component,
                                                 const std::string& application) const;

  explicit commonLinkOptions(Operation op) : operation(op) {}

  Status complete(const std::string& name, Command& cmd, const Args& args) {
    operationName = name;
    suppliedName = args.at(0);
    Context = OrExit(genericclioptions::TryNewContext(cmd, {.create_app_if_needed = true}));
    const hvclient::Client& client = *Context->Client;

    bool service_exists = false;
    if (auto svc = ::zevo::service::SvcExists(client, suppliedName, Context->Application); svc) {
      service_exists = *svc;
    } else {
      klog::Infof(4,
                  "Unable to determine if {} is a service. This most likely means the service "
                  "catalog is not installed. Proceesing to only use components",
                  suppliedName);
    }
    auto component_exists = domain::Exists(client, suppliedName, Context->Application);
    if (!component_exists) {
      return Fail(fmt::format("Unable to determine if component exists:\n{}",
                              component_exists.error().What()));
    }
    if (!service_exists && !*component_exists) {
      return Fail(fmt::format(
          "Neither a service nor a component named {} could be located. Please create one of the "
          "two before attempting to use 'zevo {}'",
          suppliedName, operationName));
    }
    isTargetAService = service_exists;
    if (service_exists && *component_exists) {
      klog::Infof(4,
                  "Both a service and component with name {} - assuming a(n) {} to the service is "
                  "required",
                  suppliedName, operationName);
    }
    if (isTargetAService) {
      secretName = suppliedName;
      return {};
    }
    auto chosen =
        ::zevo::secret::DetermineSecretName(client, suppliedName, Context->Application, port);
    if (!chosen) return std::unexpected(chosen.error());
    secretName = *chosen;
    return {};
  }

  Status validate(bool wait_for_target) {
    if (!isTargetAService) return {};
    const hvclient::Client& client = *Context->Client;
    if (!client.GetServiceBinding(secretName, Context->Project)) {
      return Fail(fmt::format(
          "The service was not created via zevo. Please delete the service and recreate it using "
          "'zevo service create {}'",
          secretName));
    }
    if (wait_for_target) {
      log::Progressf("Waiting for secret of service {} to come up", secretName);
      // Bounded by the client; Ctrl-C ends the wait early.
      interrupt::InterruptScope interrupt;
      auto provisioned = client.WaitAndGetSecret(secretName, Context->Project, interrupt.Token());
      if (!provisioned) return std::unexpected(provisioned.error());
      return {};
    }
    if (!client.GetSecret(secretName, Context->Project)) {
      return Fail(fmt::format(
          "The service {} created by 'zevo service create' is being provisioned. You may have to "
          "wait a few seconds until Halvoreen fully provisions it before executing 'zevo {}'.",
          secretName, operationName));
    }
    return {};
  }

  Status run() {
    const std::string component = OrExit(Context->TryComponent());
    if (auto done = ((*Context->Client).*operation)(secretName, component, Context->Application);
        !done) {
      return done;
    }

    const std::string kind = isTargetAService ? "Service" : "Component";
    if (operationName == "link") {
      log::Successf("{} {} has been successfully linked to the component {}\n", kind, suppliedName,
                    component);
    } else if (operationName == "unlink") {
      log::Successf("{} {} has been successfully unlinked from the component {}\n", kind,
                    suppliedName, component);
    } else {
      return Fail(fmt::format("unknown operation {}", operationName));
    }

    auto target_secret = Context->Client->GetSecret(secretName, Context->Project);
    if (!target_secret) return std::unexpected(target_secret.error());
    const auto data = target_secret->Data();
    if (!data.empty()) {
      if (operationName == "link") {
        log::Infof("The below secret environment variables were added to the '{}' component:\n",
                   component);
      } else {
        log::Infof("The below secret environment variables were removed from the '{}' component:\n",
                   component);
      }
      for (const auto& [key, value] : data) PrintPlain(fmt::format("· {}\n", key));
      if (operationName == "link") {
        log::Italicf(
            "\nYou can now access the environment variables from within the component pod, for "
            "example:\n${} is now available as a variable within component {}",
            data.begin()->first, component);
      }
    } else {
      log::Infof("There are no secret environment variables to expose within the {} service",
                 suppliedName);
    }

    if (wait) return waitForLinkToComplete(component);
    return {};
  }

  bool wait = false;
  std::string port;
  std::string secretName;
  bool isTargetAService = false;
  std::string suppliedName;
  Operation operation;
  std::string operationName;
  std::unique_ptr<genericclioptions::Context> Context;

 private:
  // The component's pod is seen Pending, then Running; each wait has the
  // client's bound, and Ctrl-C ends it early.
  Status waitForLinkToComplete(const std::string& component) {
    auto name = util::NamespaceHalvoreenObject(component, Context->Application);
    if (!name) return std::unexpected(name.error());
    const std::string selector = "deploymentconfig=" + *name;
    interrupt::InterruptScope interrupt;
    if (auto pod = Context->Client->WaitAndGetPod(
            selector, "Pending", "Waiting for component to redeploy", interrupt.Token());
        !pod) {
      return std::unexpected(pod.error());
    }
    if (auto pod = Context->Client->WaitAndGetPod(
            selector, "Running", "Waiting for component to start", interrupt.Token());
        !pod) {
      return std::unexpected(pod.error());
    }
    return {};
  }
};

class LinkOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override {
    return common.complete(name, cmd, args);
  }

  Status Validate() override {
    if (auto valid = common.validate(waitForTarget); !valid) return valid;
    const std::string component = OrExit(common.Context->TryComponent());
    auto linked = domain::GetComponentLinkedSecretNames(*common.Context->Client, component,
                                                        common.Context->Application);
    if (!linked) return std::unexpected(linked.error());
    for (const auto& name : *linked) {
      if (name == common.secretName) {
        return Fail(fmt::format("Component {} has previously been linked to {} {}", component,
                                common.isTargetAService ? "service" : "component",
                                common.suppliedName));
      }
    }
    return {};
  }

  Status Run() override { return common.run(); }

  bool waitForTarget = false;
  std::string componentContext;
  commonLinkOptions common{&hvclient::Client::LinkSecret};
};

class UnlinkOptions : public genericclioptions::Runnable {
 public:
  Status Complete(const std::string& name, Command& cmd, const Args& args) override {
    return common.complete(name, cmd, args);
  }

  Status Validate() override { return common.validate(false); }

  Status Run() override { return common.run(); }

  std::string componentContext;
  commonLinkOptions common{&hvclient::Client::UnlinkSecret};
};

// What both commands set alike.
void SetUpLinkCommand(Command& cmd, const std::string& name, std::string* context) {
  cmd.use = fmt::format(
      "{0} <service> --component [component] OR {0} <component> --component "
      "[component]",
      name);
  cmd.args = ExactArgs(1);
  cmd.annotations["command"] = "component";
  cmd.SetUsageTemplate(cmdutil::CmdUsageTemplate);
  project::AddProjectFlag(cmd);
  application::AddApplicationFlag(cmd);
  AddComponentFlag(cmd);
  genericclioptions::AddContextFlag(cmd, context);
}

}  // namespace

std::unique_ptr<Command> NewCmdLink(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<LinkOptions>(name);
  cmd->short_help = "Link component to a service or component";
  cmd->long_help = std::string(kLinkLong);
  cmd->example = Examples(LinkExamples(full_name, "Link"));
  cmd->PersistentFlags().StringVar(&o->common.port, "port", "",
                                   "Port of the backend to which to link");
  cmd->PersistentFlags().BoolVarP(&o->common.wait, "wait", "w", false,
                                  "If enabled the link will return only when the component is "
                                  "fully running after the link is created");
  cmd->PersistentFlags().BoolVar(&o->waitForTarget, "wait-for-target", false,
                                 "If enabled, the link command will wait for the service to be "
                                 "provisioned (has no effect when linking to a component)");
  SetUpLinkCommand(*cmd, name, &o->componentContext);
  completion::RegisterCommandHandler(*cmd, completion::LinkCompletionHandler);
  return cmd;
}

std::unique_ptr<Command> NewCmdUnlink(const std::string& name, const std::string& full_name) {
  auto [o, cmd] = genericclioptions::NewLeafCommand<UnlinkOptions>(name);
  cmd->short_help = "Unlink component to a service or component";
  cmd->long_help = std::string(kUnlinkLong);
  cmd->example = Examples(LinkExamples(full_name, "Unlink"));
  cmd->PersistentFlags().StringVar(&o->common.port, "port", "",
                                   "Port of the backend to which to unlink");
  cmd->PersistentFlags().BoolVarP(&o->common.wait, "wait", "w", false,
                                  "If enabled the link will return only when the component is "
                                  "fully running after the link is deleted");
  SetUpLinkCommand(*cmd, name, &o->componentContext);
  completion::RegisterCommandHandler(*cmd, completion::UnlinkCompletionHandler);
  return cmd;
}

}  // namespace zevo::cli::component
