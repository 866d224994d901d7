// fakecluster: serves the loopback fake cluster until SIGINT or SIGTERM, so
// that zevo (or kubectl) can be tried by hand against it.
//
//   fakecluster [--http] [--port N] [--dir DIR] [--fixture FILE]...
//               [--token TOKEN[=USER]]... [--unauthenticated] [--namespace NS]
//               [--watch-timeout SECONDS] [--no-halvoreen] [--container-dir DIR]...
//
// Each --container-dir replaces the default directories that every fake
// container's image has ("/tmp"); a classic component's container also gets
// the source directory its setup step makes, without any flag.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace fc = zevo::testingutil::fakecluster;

namespace {

int Usage(const char* problem) {
  if (problem) std::cerr << "fakecluster: " << problem << "\n";
  std::cerr << "usage: fakecluster [--http] [--port N] [--dir DIR] [--fixture FILE]...\n"
               "                   [--token TOKEN[=USER]]... [--unauthenticated] [--namespace NS]\n"
               "                   [--watch-timeout SECONDS] [--no-halvoreen]\n"
               "                   [--container-dir DIR]...\n";
  return 2;
}

bool ParseInt(const std::string& text, long min, long max, long& out) {
  try {
    std::size_t used = 0;
    out = std::stol(text, &used);
    return used == text.size() && out >= min && out <= max;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  fc::Options options;
  std::vector<std::string> fixtures;
  bool tokens_given = false;
  bool dirs_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    long n = 0;
    if (arg == "--http") {
      options.tls = false;
    } else if (arg == "--unauthenticated") {
      options.unauthenticated = true;
    } else if (arg == "--no-halvoreen") {
      options.halvoreen_version.clear();
    } else if (arg == "--port") {
      if (!value(v) || !ParseInt(v, 0, 65535, n)) return Usage("--port needs a number 0-65535");
      options.port = static_cast<int>(n);
    } else if (arg == "--dir") {
      if (!value(v)) return Usage("--dir needs a directory");
      options.work_dir = v;
    } else if (arg == "--fixture") {
      if (!value(v)) return Usage("--fixture needs a file");
      fixtures.push_back(v);
    } else if (arg == "--container-dir") {
      if (!value(v) || !v.starts_with('/')) return Usage("--container-dir needs an absolute path");
      if (!dirs_given) options.container_dirs.clear();
      dirs_given = true;
      options.container_dirs.push_back(v);
    } else if (arg == "--namespace") {
      if (!value(v)) return Usage("--namespace needs a name");
      options.namespace_name = v;
    } else if (arg == "--watch-timeout") {
      if (!value(v) || !ParseInt(v, 1, 86400, n)) return Usage("--watch-timeout needs seconds");
      options.watch_timeout = std::chrono::seconds(n);
    } else if (arg == "--token") {
      if (!value(v)) return Usage("--token needs a token");
      if (!tokens_given) options.tokens.clear();
      tokens_given = true;
      auto eq = v.find('=');
      std::string token = v.substr(0, eq);
      std::string user = eq == std::string::npos ? "developer" : v.substr(eq + 1);
      if (token.empty()) return Usage("--token needs a token");
      options.tokens[token] = user;
      if (options.kubeconfig_token.empty()) options.kubeconfig_token = token;
    } else if (arg == "-h" || arg == "--help") {
      Usage(nullptr);
      return 0;
    } else {
      return Usage(("unknown argument " + arg).c_str());
    }
  }

  // Signals are taken by sigwait below; block them before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  fc::FakeCluster cluster(options);
  if (auto started = cluster.Start(); !started) {
    std::cerr << "fakecluster: " << started.error().What() << "\n";
    return 1;
  }
  for (const auto& f : fixtures) {
    if (auto seeded = cluster.SeedFile(f); !seeded) {
      std::cerr << "fakecluster: " << f << ": " << seeded.error().What() << "\n";
      cluster.Stop();
      return 1;
    }
  }
  std::cout << "fakecluster serving on " << cluster.BaseUrl() << "\n"
            << "kubeconfig: " << cluster.KubeconfigPath().string() << "\n";
  if (!cluster.CaPath().empty()) std::cout << "ca: " << cluster.CaPath().string() << "\n";
  std::cout.flush();

  int received = 0;
  sigwait(&signals, &received);
  std::cout << "fakecluster stopping\n";
  std::cout.flush();
  cluster.Stop();
  return 0;
}
