#include "pkg/project/project.h"

#include "pkg/hvclient/hvclient.h"
#include "pkg/log/log.h"

namespace zevo::project {

nlohmann::ordered_json ToJson(const Project& project) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  machineoutput::PutTypeMeta(doc, project.TypeMeta);
  doc["metadata"] = machineoutput::ObjectMetaJson(project.ObjectMeta);
  doc["spec"] = nlohmann::ordered_json::object();
  doc["status"] = {{"active", project.Active}};
  return doc;
}

nlohmann::ordered_json ToJson(const ProjectList& list) {
  return machineoutput::ListDocument(list.TypeMeta, list.Items, machineoutput::EmptyItems::kNull,
                                     [](const Project& p) { return ToJson(p); });
}

Status SetCurrent(hvclient::Client& client, const std::string& project_name) {
  if (auto st = client.SetCurrentProject(project_name); !st) {
    return WrapFail(st.error(), "unable to set current project to" + project_name);
  }
  return {};
}

Status Create(hvclient::Client& client, const std::string& project_name, bool wait) {
  if (project_name.empty()) return Fail("no project name given");
  if (auto st = client.CreateNewProject(project_name, wait); !st) {
    return WrapFail(st.error(), "unable to create new project");
  }
  if (wait) {
    if (auto st = client.WaitForServiceAccountInNamespace(project_name, "default"); !st) {
      return WrapFail(st.error(), "unable to wait for service account");
    }
  }
  return {};
}

Status Delete(hvclient::Client& client, const std::string& project_name, std::stop_token stop) {
  auto spinner = log::Spinnerf("Deleting project {}", project_name);
  if (auto st = client.DeleteProject(project_name, stop); !st) {
    spinner->End(false);
    return WrapFail(st.error(), "unable to delete project");
  }
  spinner->End(true);
  return {};
}

Result<ProjectList> List(hvclient::Client& client) {
  std::string current = client.GetCurrentProjectName();
  auto names = client.GetProjectNames();
  if (!names) return WrapFail(names.error(), "cannot get all the projects");
  std::vector<Project> projects;
  for (const std::string& name : *names) {
    projects.push_back(GetMachineReadableFormat(name, name == current));
  }
  return getMachineReadableFormatForList(std::move(projects));
}

Result<bool> Exists(hvclient::Client& client, const std::string& project_name) {
  auto project = client.GetProject(project_name);
  if (!project) return std::unexpected(project.error());
  return project->has_value();
}

std::string GetCurrent(const hvclient::Client& client) { return client.GetCurrentProjectName(); }

Project GetMachineReadableFormat(const std::string& project_name, bool active) {
  Project p;
  p.ObjectMeta = {project_name, project_name};
  p.Active = active;
  return p;
}

ProjectList getMachineReadableFormatForList(std::vector<Project> projects) {
  ProjectList list;
  list.Items = std::move(projects);
  return list;
}

void MachineReadableSuccessOutput(const std::string& project_name, const std::string& message) {
  machineoutput::OutputSuccess(
      machineoutput::GenericSuccess("Project", machineoutput::kAPIVersion, message,
                                    machineoutput::ObjectMetaJson({project_name, project_name})));
}

}  // namespace zevo::project
