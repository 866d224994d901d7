#include <regex>

#include "lib/base/strings.h"
#include "pkg/cmd/util/term/term.h"
#include "pkg/hv/lib/tokencmd/tokencmd.h"
#include "pkg/log/log.h"

namespace zevo::hv::lib::tokencmd {
namespace {

const std::vector<std::regex>& BasicRegexes() {
  static const std::vector<std::regex> patterns = {
      std::regex(R"re(^\s*basic\s+realm\s*=\s*"(.*?)"\s*(,|$))re", std::regex::icase),
      std::regex(R"re(^\s*basic\s+realm\s*=\s*(.*?)\s*(,|$))re", std::regex::icase),
      std::regex(R"re(^\s*basic(?:\s+|$))re", std::regex::icase),
  };
  return patterns;
}

}  // namespace

std::optional<std::string> BasicRealm(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!EqualFold(name, "WWW-Authenticate")) continue;
    for (const auto& pattern : BasicRegexes()) {
      std::smatch match;
      if (std::regex_search(value, match, pattern, std::regex_constants::match_continuous)) {
        return match.size() > 2 ? match[1].str() : std::string();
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
  if (username.find(':') != std::string::npos) {
    return Failf("username {} is invalid for basic auth", username);
  }
  handled_ = true;
  return ChallengeAnswer{{{"Authorization", "Basic " + Base64Encode(username + ":" + password)}},
                         true};
}

}  // namespace zevo::hv::lib::tokencmd
