/*
 * Answers HTTP Basic challenges from the cluster's OAuth server. BasicRealm scans the
 * WWW-Authenticate headers for a Basic challenge; CanHandle rests on it, and HandleChallenge turns
 * stored or prompted credentials into an Authorization header. The prompted_ and handled_ flags
 * hold a handler to one attempt.
 */
#include <re2/re2.h>

#include "lib/base/strings.h"
#include "pkg/cmd/util/term/term.h"
#include "pkg/hv/lib/tokencmd/tokencmd.h"
#include "pkg/log/log.h"

namespace zevo::hv::lib::tokencmd {
namespace {

// Matched by RE2, in time linear in the header's length: the header comes
// from the server, and std::regex recurses once per character of it.
struct BasicPattern {
  const char* text;
  bool captures_realm;
};
// Order matters: the quoted form comes first, since on realm="a, b" the unquoted pattern would
// stop at the comma and capture the opening quote too. The last one accepts Basic with no realm
// after it.
constexpr BasicPattern kBasicPatterns[] = {
    {R"re(^\s*basic\s+realm\s*=\s*"(.*?)"\s*(,|$))re", true},
    {R"re(^\s*basic\s+realm\s*=\s*(.*?)\s*(,|$))re", true},
    {R"re(^\s*basic(?:\s+|$))re", false},
};

const std::vector<std::unique_ptr<const RE2>>& BasicRegexes() {
  // Compiled once, on first use, and not destroyed at exit, so the reference handed out stays
  // valid.
  static const auto* regexes = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);  // bytes, as the header is
    options.set_case_sensitive(false);
    auto* compiled = new std::vector<std::unique_ptr<const RE2>>();
    for (const auto& pattern : kBasicPatterns) {
      compiled->push_back(std::make_unique<const RE2>(pattern.text, options));
    }
    return compiled;
  }();
  return *regexes;
}

}  // namespace

std::optional<std::string> BasicRealm(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!EqualFold(name, "WWW-Authenticate")) continue;
    for (std::size_t i = 0; i < BasicRegexes().size(); ++i) {
      std::string realm;
      const RE2& regex = *BasicRegexes()[i];
      // RE2 fails a match that is given more outputs than the pattern has groups, so the last
      // pattern must run without &realm; its realm is empty.
      if (kBasicPatterns[i].captures_realm ? RE2::PartialMatch(value, regex, &realm)
                                           : RE2::PartialMatch(value, regex)) {
        return realm;
      }
    }
  }
  return std::nullopt;
}

bool BasicChallengeHandler::CanHandle(const Headers& headers) {
  return BasicRealm(headers).has_value();
}

Status BasicChallengeHandler::CompleteChallenge(const std::string&, const Headers&) { return {}; }
Status BasicChallengeHandler::Release() { return {}; }

Result<ChallengeAnswer> BasicChallengeHandler::HandleChallenge(const std::string&,
                                                               const Headers& headers) {
  // A second challenge means the first answer was refused; with no retry asked for, RequestToken
  // gives up.
  if (prompted_ || handled_) return ChallengeAnswer{};
  std::string username = Username;
  std::string password = Password;
  if ((username.empty() || password.empty()) && Reader != nullptr) {
    log::StdoutWriter standard;
    stream::Writer* out = Writer != nullptr ? Writer : &standard;
    std::string realm = BasicRealm(headers).value_or("");
    (void)out->Write(realm.empty()
                         ? fmt::format("Authentication required for {}\n", Host)
                         : fmt::format("Authentication required for {} ({})\n", Host, realm));
    if (!username.empty()) {
      (void)out->Write(fmt::format("Username: {}\n", username));
    } else {
      username = cmd::util::term::PromptForString(Reader, Writer, "Username: ");
    }
    if (password.empty()) {
      password = cmd::util::term::PromptForPasswordString(Reader, Writer, "Password: ");
    }
    prompted_ = true;
  }
  if (username.empty() && password.empty()) return ChallengeAnswer{};
  // The first colon ends the username: a:b with password pw would be read as user a, password
  // b:pw.
  if (username.find(':') != std::string::npos) {
    return Failf("username {} is invalid for basic auth", username);
  }
  handled_ = true;
  // User a with password b gives "Basic YTpi".
  return ChallengeAnswer{{{"Authorization", "Basic " + Base64Encode(username + ":" + password)}},
                         true};
}

}  // namespace zevo::hv::lib::tokencmd
