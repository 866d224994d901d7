#include "pkg/cmd/util/term/term.h"

#include <unistd.h>

#include <cctype>

#include "lib/base/strings.h"
#include "lib/term/prompt.h"
#include "lib/term/term.h"
#include "pkg/log/log.h"

namespace zevo::cmd::util::term {
namespace {

void Print(stream::Writer* writer, std::string_view text) {
  log::StdoutWriter standard;
  (void)(writer != nullptr ? writer : &standard)->Write(text);
}

// One line up to and including its line feed, every trailing CR and LF
// removed. The stdio buffer of the reader keeps what follows for the next
// question.
std::string ReadLine(std::FILE* reader) {
  std::string line;
  int c = 0;
  while ((c = std::getc(reader)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The next word: blanks and line ends skipped, then everything up to the
// next blank, which stays unread.
std::string ReadWord(std::FILE* reader) {
  int c = 0;
  while ((c = std::getc(reader)) != EOF && std::isspace(c)) {
  }
  std::string word;
  while (c != EOF && !std::isspace(c)) {
    word.push_back(static_cast<char>(c));
    c = std::getc(reader);
  }
  if (c != EOF) std::ungetc(c, reader);
  return word;
}

std::string ReadInput(std::FILE* reader) {
  if (reader == nullptr) return "";
  return IsTerminalReader(reader) ? ReadLine(reader) : ReadWord(reader);
}

}  // namespace

bool IsTerminalReader(std::FILE* reader) {
  return reader != nullptr && zevo::term::IsTerminal(reader);
}

std::string PromptForString(std::FILE* reader, stream::Writer* writer, const std::string& prompt) {
  Print(writer, prompt);
  return ReadInput(reader);
}

std::string PromptForPasswordString(std::FILE* reader, stream::Writer* writer,
                                    const std::string& prompt) {
  if (!IsTerminalReader(reader)) return PromptForString(reader, writer, prompt);
  std::string answer;
  {
    zevo::term::EchoOff quiet(fileno(reader));
    if (!quiet.Saved()) return PromptForString(reader, writer, prompt);
    Print(writer, prompt);
    answer = ReadLine(reader);
  }
  Print(writer, "\n");
  return answer;
}

bool PromptForBool(std::FILE* reader, stream::Writer* writer, const std::string& prompt) {
  while (true) {
    std::string answer = AsciiLower(PromptForString(reader, writer, prompt));
    if (answer == "1" || answer == "t" || answer == "true" || answer == "y" || answer == "yes") {
      return true;
    }
    if (answer == "0" || answer == "f" || answer == "false" || answer == "n" || answer == "no") {
      return false;
    }
    // Asking an input that has ended again would never stop.
    if (reader == nullptr || std::feof(reader) || std::ferror(reader)) return false;
    Print(nullptr, "Please enter 'yes' or 'no'.\n");
  }
}

std::string PromptForStringWithDefault(std::FILE* reader, stream::Writer* writer,
                                       const std::string& default_value,
                                       const std::string& prompt) {
  std::string answer = PromptForString(reader, writer, prompt);
  return answer.empty() ? default_value : answer;
}

}  // namespace zevo::cmd::util::term
