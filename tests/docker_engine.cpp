/*
 * Finds out once, in the constructor, whether Docker and both test images can be used, and records
 * the reason if not. The other methods build on the docker path and image names found there, so
 * they are meant for an engine that is ready. Nearly all go through one call that returns standard
 * output, which Lines splits into IDs or names.
 */
#include "tests/docker_engine.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace zevo::testing {
namespace {

namespace stdfs = std::filesystem;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    // A last line without a newline still counts: "a\n\nb" gives "a" and "b".
    if (nl == std::string::npos) nl = text.size();
    if (nl > at) lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

bool DockerEngine::Required() { return Env("ZEVO_TEST_DOCKER") == "required"; }

DockerEngine::DockerEngine() {
  docker_ = FindProgram("docker");
  if (docker_.empty() || runner_.RunProgram(docker_, {"info"}).status != 0) {
    unavailable_ = "no Docker engine answers";
    return;
  }
  runtime_ = Env("ZEVO_TEST_RUNTIME_IMAGE");
  bootstrap_ = Env("ZEVO_TEST_BOOTSTRAP_IMAGE");
  std::string script_output;
  // The script runs only when an image name is missing and a registry is named. It gets its own
  // sandbox, with the variables it needs set explicitly.
  if ((runtime_.empty() || bootstrap_.empty()) && !Env("ZEVO_TEST_REGISTRY").empty()) {
    Sandbox script_env;
    script_env.SetEnv("ZEVO_TEST_REGISTRY", Env("ZEVO_TEST_REGISTRY"));
    script_env.SetEnv("TMPDIR", stdfs::temp_directory_path().string());
    auto r = script_env.RunProgram(
        "/bin/bash", {Env("ZEVO_SOURCE_DIR") + "/scripts/services/docker/devfile-images.sh"}, "",
        "", std::chrono::seconds(300));
    for (const auto& line : Lines(r.out)) {
      // 24 and 26 are the lengths of the two prefixes, so what remains is the image reference.
      if (line.starts_with("ZEVO_TEST_RUNTIME_IMAGE=")) runtime_ = line.substr(24);
      if (line.starts_with("ZEVO_TEST_BOOTSTRAP_IMAGE=")) bootstrap_ = line.substr(26);
    }
    script_output = ": " + r.out + r.err;
  }
  if (runtime_.empty() || bootstrap_.empty()) {
    unavailable_ = "the devfile test images are not available" + script_output;
  }
}

std::string DockerEngine::Docker(const std::vector<std::string>& args) const {
  // The exit status is dropped, so callers see a failure only through the output.
  return runner_.RunProgram(docker_, args, "", "", std::chrono::seconds(60)).out;
}

std::vector<std::string> DockerEngine::Containers(const std::string& name, bool all) const {
  std::vector<std::string> args = {"ps", "-q", "--filter", "label=component=" + name};
  // Inserted after "ps", giving "ps -a -q ...".
  if (all) args.insert(args.begin() + 1, "-a");
  return Lines(Docker(args));
}

std::vector<std::string> DockerEngine::Volumes(const std::string& name) const {
  return Lines(Docker({"volume", "ls", "-q", "--filter", "label=component=" + name}));
}

std::string DockerEngine::Container(const std::string& name) const {
  auto ids = Containers(name);
  return ids.size() == 1 ? ids[0] : "";
}

std::string DockerEngine::InContainer(const std::string& id, const std::string& script) const {
  return Docker({"exec", id, "/bin/sh", "-c", script});
}

std::string DockerEngine::NewBootstrapTag(const std::string& tag) const {
  // Cutting at the last colon keeps a registry port: "host:5000/boot:1" with tag "2" gives
  // "host:5000/boot:2".
  const std::string ref = bootstrap_.substr(0, bootstrap_.rfind(':')) + ":" + tag;
  Docker({"pull", "-q", bootstrap_});
  Docker({"tag", bootstrap_, ref});
  Docker({"push", "-q", ref});
  return ref;
}

void DockerEngine::RemoveBootstrapTag(const std::string& ref) const {
  const std::string version = ref.substr(ref.rfind(':') + 1);
  for (const auto& volume :
       Lines(Docker({"volume", "ls", "-q", "--filter", "label=type=supervisord", "--filter",
                     "label=version=" + version}))) {
    // Docker will not remove a volume that a container still uses, even a stopped one, so the
    // containers go first.
    for (const auto& id : Lines(Docker({"ps", "-aq", "--filter", "volume=" + volume}))) {
      Docker({"rm", "-f", id});
    }
    Docker({"volume", "rm", "-f", volume});
  }
  Docker({"rmi", ref});
}

void DockerEngine::RemoveComponent(const std::string& name) const {
  // Stopped containers are included, as they would hold on to the volumes removed next.
  for (const auto& id : Containers(name, true)) Docker({"rm", "-f", id});
  for (const auto& volume : Volumes(name)) Docker({"volume", "rm", "-f", volume});
}

}  // namespace zevo::testing
