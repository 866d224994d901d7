#include "pkg/zevo/cli/project/delete_summary.h"

#include "lib/klog/klog.h"
#include "pkg/component/component.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/log/log.h"
#include "pkg/service/service.h"
#include "pkg/storage/storage.h"
#include "pkg/url/url.h"
#include "pkg/zevo/util/cmdutil.h"

namespace zevo::cli::project {

Status PrintApplicationDeleteInfo(hvclient::Client& client, const std::string& appName,
                                  const std::string& projectName,
                                  const DeleteSummaryHeadings& headings) {
  auto components = ::zevo::component::List(&client, appName, nullptr);
  if (!components) return WrapFail(components.error(), "failed to get Component list");
  if (!components->Items.empty()) {
    log::Info("This application has following components that will be deleted");
    for (const auto& listed : components->Items) {
      const std::string& name = listed.ObjectMeta.Name;
      auto described = ::zevo::component::GetComponent(client, name, appName, projectName);
      if (!described) return WrapFail(described.error(), "unable to get component description");
      log::Info("component named", name);
      if (!described->Spec.URL.empty()) {
        auto urls = ::zevo::url::ListPushed(client, name, appName);
        if (!urls) return WrapFail(urls.error(), "Could not get url list");
        log::Info("This component has following urls that will be deleted with component");
        for (const auto& u : urls->Items) {
          log::Info("URL named", u.ObjectMeta.Name, "with host", u.Spec.Host, "having protocol",
                    u.Spec.Protocol, "at port", u.Spec.Port);
        }
      }
      auto storage = ::zevo::storage::List(client, name, appName);
      cmdutil::LogErrorAndExit(storage);
      if (!storage->Items.empty()) {
        log::Info(headings.storage);
        for (const std::string& storage_name : described->Spec.Storage) {
          auto item = storage->Get(storage_name);
          log::Info("Storage named", item.ObjectMeta.Name, "of size", item.Spec.Size);
        }
      }
    }
  }
  auto services = ::zevo::service::List(client, appName);
  if (!services) {
    log::Info("No services / could not get services");
    klog::Infof(4, "{}", services.error().What());
    return {};
  }
  if (!services->Items.empty()) {
    log::Info(headings.services);
    for (const auto& svc : services->Items) {
      log::Info("service named", svc.ObjectMeta.Name, "of type", svc.Spec.Type);
    }
  }
  return {};
}

}  // namespace zevo::cli::project
