// A test fixture for the client: a loopback fake cluster, a client built from
// the kubeconfig the cluster wrote, and a private preference file, so that no
// test reads the user's own settings or reaches past 127.0.0.1.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/fsutil/files.h"
#include "lib/klog/klog.h"
#include "lib/scratch/scoped_env.h"
#include "lib/scratch/scratch_dir.h"
#include "lib/stream/stream.h"
#include "pkg/hvclient/hvclient.h"
#include "pkg/testingutil/fakecluster/fake_cluster.h"

namespace zevo::hvclient::testing {

namespace fc = zevo::testingutil::fakecluster;

// The matchers the cluster tests share, so that a test brings in the fixture
// and them with one `using namespace hvclient::testing;`.
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

inline constexpr const char* kNs = "myproject";

inline std::string ReadText(const std::filesystem::path& path) {
  return fsutil::ReadFile(path.string()).value_or("");
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Everything written to standard error (diagnostics and warnings) while alive.
class CaptureStderr {
 public:
  CaptureStderr() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~CaptureStderr() { Release(); }
  // Restores standard error and returns what was written.
  std::string Release() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
      std::rewind(file_);
      std::stringstream text;
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.write(buffer, n);
      std::fclose(file_);
      text_ = text.str();
    }
    return text_;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

// Collects what is written, counting the writes, for another thread to wait on.
class SharedWriter : public stream::Writer {
 public:
  Status Write(std::string_view data) override {
    std::lock_guard lock(mutex_);
    text_ += data;
    ++writes_;
    changed_.notify_all();
    return {};
  }
  // Whether `part` was written within 20 seconds.
  bool WaitFor(std::string_view part) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return text_.find(part) != std::string::npos; });
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  int Writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  int writes_ = 0;
};

// A fault for requests of `method` whose path holds `path`.
struct FaultOn {
  FaultOn(std::string method, std::string path, int code) {
    fault.method = std::move(method);
    fault.path_contains = std::move(path);
    fault.code = code;
  }
  FaultOn& Query(std::string part) {
    fault.query_contains = std::move(part);
    return *this;
  }
  FaultOn& Message(std::string text) {
    fault.message = std::move(text);
    return *this;
  }
  FaultOn& Times(int times) {
    fault.times = times;
    return *this;
  }
  operator fc::Fault() const { return fault; }  // NOLINT: used in place of the record
  fc::Fault fault;
};

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testingutil::FreshTestDir("hvclient-test");
    env_.Set("GLOBALZEVOCONFIG", home_ / "preference.yaml");
    env_.Unset("KUBERNETES_SERVICE_HOST");
    if (!manual_start_) StartCluster(options_);
  }
  void TearDown() override {
    client_.reset();
    if (cluster_) cluster_->Stop();
    klog::SetVerbosity(0);
    std::filesystem::remove_all(home_);
  }

  void StartCluster(fc::Options options = {}) {
    options.namespace_name = kNs;
    // Kept by Stop(), so that a client can still read its kubeconfig.
    if (options.work_dir.empty()) options.work_dir = home_ / "cluster";
    cluster_ = std::make_unique<fc::FakeCluster>(std::move(options));
    auto started = cluster_->Start();
    ASSERT_TRUE(started) << started.error().What();
    auto client = Client::NewForConfig(ClientConfigFor(cluster_->KubeconfigPath().string()));
    ASSERT_TRUE(client) << client.error().What();
    client_.emplace(std::move(*client));
  }

  // Loading rules that read only `path`, with no in-cluster fallback.
  static kube::ClientConfig ClientConfigFor(const std::string& path) {
    kube::LoadingRules rules;
    rules.precedence = {path};
    rules.in_cluster_fallback = false;
    return kube::ClientConfig(rules);
  }

  // Rewrites the cluster's kubeconfig through `edit` and builds the client again.
  void EditKubeconfig(const std::function<void(kube::Config&)>& edit) {
    auto path = cluster_->KubeconfigPath().string();
    auto config = kube::LoadFile(path);
    ASSERT_TRUE(config) << config.error().What();
    edit(*config);
    auto written = kube::WriteFile(*config, path);
    ASSERT_TRUE(written) << written.error().What();
    auto client = Client::NewForConfig(ClientConfigFor(path));
    ASSERT_TRUE(client) << client.error().What();
    client_.emplace(std::move(*client));
  }

  // Puts a claim `name` of 1Gi with `labels` into kNs; the claim as stored
  // (an empty one, and a test failure, when the fake refused it).
  PersistentVolumeClaim PutClaim(const std::string& name,
                                 const std::map<std::string, std::string>& labels = {}) {
    nlohmann::json claim = {{"apiVersion", "v1"},
                            {"kind", "PersistentVolumeClaim"},
                            {"metadata", {{"name", name}, {"namespace", kNs}}},
                            {"spec",
                             {{"accessModes", {"ReadWriteOnce"}},
                              {"resources", {{"requests", {{"storage", "1Gi"}}}}}}}};
    if (!labels.empty()) claim["metadata"]["labels"] = labels;
    auto put = cluster_->Put(claim);
    EXPECT_TRUE(put) << put.error().What();
    return PersistentVolumeClaim(put ? *put : nlohmann::json());
  }

  // Requests the fake received whose path holds `part`.
  int CountRequests(const std::string& method, const std::string& part,
                    const std::string& query_part = "") const {
    int count = 0;
    for (const auto& request : cluster_->Requests()) {
      if (request.method == method && request.path.find(part) != std::string::npos &&
          request.query.find(query_part) != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

  bool manual_start_ = false;
  // What SetUp starts the cluster with, unless manual_start_ is set.
  fc::Options options_;
  std::filesystem::path home_;
  std::unique_ptr<fc::FakeCluster> cluster_;
  std::optional<Client> client_;
  testingutil::ScopedEnv env_;
};

}  // namespace zevo::hvclient::testing
