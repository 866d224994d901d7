// A levelled diagnostic logger writing to standard error. Lines at level N are
// written when the verbosity (-v) is at least N, or when a -vmodule pattern
// for the calling file allows it.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zevo::klog {

// Sets the global verbosity; false (and no change) for a value outside 0..9
// or not a number.
bool SetVerbosity(std::string_view text);
void SetVerbosity(int level);
int Verbosity();

// Sets per-file levels from "pattern=N,pattern2=M" (patterns match the file
// name without extension, with * and ?). False on a malformed spec.
bool SetVModule(std::string_view spec);
std::string VModule();

// Whether a line at `level` from `where` would be written.
bool V(int level, const std::source_location& where = std::source_location::current());

// Writes one line (a newline is added when missing) to standard error.
void Write(int level, const std::source_location& where, std::string_view text);

// Logs at `level`: klog::Infof(4, "reading {}", path). Formats only when the
// line will be written; outside text belongs in the arguments.
template <class... Args>
struct Infof {
  Infof(int level, fmt::format_string<Args...> format, Args&&... args,
        const std::source_location& where = std::source_location::current()) {
    if (V(level, where)) Write(level, where, fmt::format(format, std::forward<Args>(args)...));
  }
};
template <class... Args>
Infof(int, fmt::format_string<Args...>, Args&&...) -> Infof<Args...>;

// The levels Write takes for lines written whatever the verbosity.
inline constexpr int kErrorLevel = -1;
inline constexpr int kWarningLevel = -2;

// Always-written error and warning lines (headed "E" and "W").
template <class... Args>
void Errorf(fmt::format_string<Args...> format, Args&&... args) {
  Write(kErrorLevel, std::source_location::current(),
        fmt::format(format, std::forward<Args>(args)...));
}
// Headed by the caller's file and line, as Infof is.
template <class... Args>
struct Warningf {
  Warningf(fmt::format_string<Args...> format, Args&&... args,
           const std::source_location& where = std::source_location::current()) {
    Write(kWarningLevel, where, fmt::format(format, std::forward<Args>(args)...));
  }
};
template <class... Args>
Warningf(fmt::format_string<Args...>, Args&&...) -> Warningf<Args...>;

}  // namespace zevo::klog
