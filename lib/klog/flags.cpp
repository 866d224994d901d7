/*
 * Connects command-line flags to the logger. The verbosity and module flags hold no state: setting
 * them calls into the logger and printing them reads it back, so they also show changes made
 * elsewhere. The other flags only keep their value, in the value object or in storage that lives
 * as long as the process. InitFlags ties them all to a flag set.
 */
#include "lib/klog/flags.h"

#include <charconv>
#include <memory>

#include "lib/klog/klog.h"

namespace zevo::klog {
namespace {

class LevelValue : public cli::Value {
 public:
  Status Set(std::string_view text) override {
    // Any whole number is a level, as with the usual logger: "-v 10" is
    // accepted even though levels above 9 log nothing more.
    int level = 0;
    // The level goes to the int overload, which has no 0 to 9 limit, unlike the one taking text. A
    // failed parse returns before the level is touched.
    if (auto st = cli::ParseInt(text, level); !st) return st;
    SetVerbosity(level);
    return {};
  }
  std::string String() const override { return std::to_string(Verbosity()); }
  std::string Type() const override { return "Level"; }
};

class ModuleValue : public cli::Value {
 public:
  Status Set(std::string_view text) override {
    // SetVModule reports only success or failure, so the message is made here; on failure the old
    // table stays in force.
    if (!SetVModule(text)) return Fail("syntax error: expect comma-separated list of filename=N");
    return {};
  }
  std::string String() const override { return VModule(); }
  std::string Type() const override { return "moduleSpec"; }
};

// Takes a severity by name in any letter case or by number, and stores the number: "warning" and
// "1" both give 1.
class SeverityValue : public cli::Value {
 public:
  Status Set(std::string_view text) override {
    static const char* const kNames[] = {"INFO", "WARNING", "ERROR", "FATAL"};
    for (int i = 0; i < 4; ++i) {
      std::string upper(text);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper == kNames[i]) {
        level_ = i;
        return {};
      }
    }
    int n = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The parse must reach the end of the text, so "2x" fails although its first digit is a
    // number.
    if (ec != std::errc() || ptr != text.data() + text.size() || n < 0 || n > 3) {
      return Fail("strconv.ParseInt: parsing " + gofmt::Quote(text) + ": invalid syntax");
    }
    level_ = n;
    return {};
  }
  std::string String() const override { return std::to_string(level_); }
  std::string Type() const override { return "severity"; }

 private:
  // Starts at ERROR in the numbering of kNames.
  int level_ = 2;
};

class TraceLocationValue : public cli::Value {
 public:
  Status Set(std::string_view text) override {
    if (text.empty()) {
      location_.clear();
      return {};
    }
    // The last colon splits, so the file part may hold colons itself: "a:b.go:12" splits before
    // 12.
    auto colon = text.rfind(':');
    int line = 0;
    if (colon == std::string_view::npos || colon == 0 ||
        std::from_chars(text.data() + colon + 1, text.data() + text.size(), line).ptr !=
            text.data() + text.size()) {
      return Fail("syntax error: expect file.go:234");
    }
    location_ = std::string(text);
    return {};
  }
  std::string String() const override { return location_.empty() ? ":0" : location_; }
  std::string Type() const override { return "traceLocation"; }

 private:
  std::string location_;
};

// Storage for the boolean and text flags, alive for the whole process.
struct Storage {
  bool logtostderr = false;
  bool alsologtostderr = false;
  std::string log_dir;
};

}  // namespace

void InitFlags(cli::FlagSet& set) {
  // Created on the first call and never freed, since flags are bound to pointers into it. Later
  // calls bind to the same object, while the value objects are made anew for each set.
  static Storage* storage = new Storage();
  set.Var(std::make_shared<LevelValue>(), "v", "", "number for the log level verbosity");
  set.Var(std::make_shared<ModuleValue>(), "vmodule", "",
          "comma-separated list of pattern=N settings for file-filtered logging");
  set.BoolVar(&storage->logtostderr, "logtostderr", false,
              "log to standard error instead of files");
  set.BoolVar(&storage->alsologtostderr, "alsologtostderr", false,
              "log to standard error as well as files");
  set.Var(std::make_shared<SeverityValue>(), "stderrthreshold", "",
          "logs at or above this threshold go to stderr");
  set.Var(std::make_shared<TraceLocationValue>(), "log_backtrace_at", "",
          "when logging hits line file:N, emit a stack trace");
  set.StringVar(&storage->log_dir, "log_dir", "",
                "If non-empty, write log files in this directory");
}

}  // namespace zevo::klog
