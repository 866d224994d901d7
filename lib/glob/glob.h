// Shell-style glob patterns matched against whole texts.
//
//   *        any run of characters, "/" included (no separator is special)
//   ?        any one character
//   [abc]    one of the listed characters; [a-z] one in the range
//   [!abc]   one character not listed; [!a-z] one outside the range
//   {a,b*}   one of the comma-separated alternatives (they may nest)
//
// Characters are Unicode code points of UTF-8 text. A bracket holds either one
// range or one list. "]", "}" and "," outside their constructs are ordinary
// characters; there is no escape character. An unclosed "[" or "{" or a
// malformed bracket is an error.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace zevo::glob {

class Glob {
 public:
  static Result<Glob> Compile(std::string_view pattern);

  // Whether the pattern matches all of `text`. Linear in the text's length.
  bool Match(std::string_view text) const;

  const std::string& pattern() const { return pattern_; }

  struct State;

 private:
  std::string pattern_;
  std::shared_ptr<const std::vector<State>> states_;
  int start_ = 0;
};

// Compiles and matches in one step.
Result<bool> Match(std::string_view pattern, std::string_view text);

// A pattern that matches exactly `text`: each of "*?[{" goes in a bracket of
// its own (there is no escape character).
std::string Escape(std::string_view text);

}  // namespace zevo::glob
