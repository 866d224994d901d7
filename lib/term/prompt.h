// Interactive questions on a terminal: a selection among options and a line
// of input with a default and a validator. Both switch the terminal to raw
// mode for the question and restore it on every way out (answer, error,
// Ctrl-C, a terminating signal).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace zevo::term {

// Where a question reads keys and draws itself. The input must be a terminal:
// a question on anything else fails with NotATerminalError().
struct PromptStreams {
  int in = 0;   // standard input
  int out = 1;  // standard output
};

// The error of a question whose input is not a terminal: of kind
// ErrorKind::kNotATerminal.
Error NotATerminalError();
// The error of a question whose input ended before an answer (Ctrl-D): of
// kind ErrorKind::kEndOfInput.
Error EndOfInputError();
// Ctrl-C gives InterruptError() of confirm.h.

// A key as the decoder sees it.
enum class KeyKind {
  kText,
  kUp,
  kDown,
  kLeft,
  kRight,
  kEnter,
  kBackspace,
  kInterrupt,
  kEnd,
  kOther
};
struct Key {
  KeyKind kind = KeyKind::kOther;
  std::string text;  // the printable text of a kText key
};

// Decodes the next key of a byte stream: arrows (ESC [ A..D and ESC O A..D),
// Enter (CR or LF), Backspace (DEL or ^H), Ctrl-C, Ctrl-D and end of input as
// kEnd, a printable character (a whole UTF-8 sequence) as kText; anything else
// is kOther. `next` gives one byte, or nullopt at the end of the stream.
Key DecodeKey(const std::function<std::optional<char>()>& next);

// Checks an answer: an error's innermost message is shown and the question
// asked again.
using Validator = std::function<Status(const std::string& answer)>;

// A validator refusing an empty answer with "Value is required".
Validator Required();

// Extra lines shown below the options while a selection is open: given the
// index of the highlighted entry within the visible page and the entries of
// that page; an empty text shows nothing.
using SelectRenderHook =
    std::function<std::string(int index_in_page, const std::vector<std::string>& page)>;

struct SelectQuestion {
  std::string message{};
  std::vector<std::string> options{};
  std::string default_option{};  // highlighted first when it is one of the options
  int page_size = 7;
  Validator validator{};           // optional
  SelectRenderHook render_hook{};  // optional
};

// Shows the options a page at a time; arrows move, typed text filters the
// options (case-insensitive substring), Backspace edits the filter, Enter
// answers with the highlighted option. Returns the chosen option.
Result<std::string> Select(const SelectQuestion& question, PromptStreams streams = {});

struct InputQuestion {
  std::string message{};
  std::string default_answer{};  // taken by an empty answer
  Validator validator{};         // optional
};

// Reads a line with simple editing (Backspace); an empty line takes the
// default. A refused answer shows the validator's message and asks again.
Result<std::string> Input(const InputQuestion& question, PromptStreams streams = {});

// Switches echo off on a terminal for the life of the guard (a password
// being typed); everything else, line editing and Ctrl-C included, stays as
// it was. The state is restored by the destructor and, before the process
// ends, by an interrupting or terminating signal (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT). Saving the state fails on anything but a terminal: Saved() is
// then false and nothing changed.
class EchoOff {
 public:
  explicit EchoOff(int fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  // Whether the terminal's state was saved (and so will be restored).
  bool Saved() const { return saved_ok_; }

 private:
  int fd_;
  bool saved_ok_ = false;
  struct State;
  State* state_ = nullptr;
};

}  // namespace zevo::term
