/*
 * Converts URL text to a URL struct and back, resolves references against a base, and reads and
 * writes form-encoded queries. Escape and Unescape do the byte work, and a Mode value tells them
 * which part of a URL the text belongs to. Parse cuts the text at its delimiters in a fixed order
 * (fragment, scheme, query, authority, path) and decodes a part only after it has been cut out, so
 * an escaped delimiter cannot split anything. String joins the fields again, escaping host, path
 * and fragment, while user info, opaque text and the query are carried as written.
 */
#include "lib/neturl/neturl.h"

#include <algorithm>

#include "lib/base/strings.h"

namespace zevo::neturl {
namespace {

enum class Mode { kPath, kPathSegment, kHost, kUserInfo, kQueryComponent, kFragment };

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// RFC 3986's sub-delims: "!" / "$" / "&" / "'" / "(" / ")" / "*" / "+" / "," / ";" / "=".
bool SubDelim(unsigned char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
         c == '+' || c == ',' || c == ';' || c == '=';
}

// True means the byte must be written as an escape. Unescape also calls this in host mode to
// refuse raw ASCII bytes that a host may not hold.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (Unreserved(c)) return false;
  // A host keeps its sub-delims, the port's colon, an IPv6 literal's brackets and
  // what a zone may carry.
  if (mode == Mode::kHost &&
      (SubDelim(c) || c == ':' || c == '[' || c == ']' || c == '<' || c == '>' || c == '"')) {
    return false;
  }
  switch (c) {
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::kPath:
          // A path keeps its slashes but not "?", which would start the query: "/a?b" as a decoded
          // path is written "/a%3Fb".
          return c == '?';
        case Mode::kPathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserInfo:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        case Mode::kHost:
          // Only "/", "?" and "@" get here in host mode, as the test above has let the others
          // through; each of them would end or split the authority.
          return true;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  // What is left is escaped, including blanks, "%" itself and bytes from 0x80 up. Leaving "%" bare
  // would make Unescape read it as the start of an escape.
  return true;
}

std::string Escape(std::string_view text, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes are taken as unsigned so that the shift below gives an index from 0 to 15; 0xC3
  // becomes "%C3".
  for (unsigned char c : text) {
    if (!ShouldEscape(c, mode)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so "%2541" gives "%41" and not "A". Fails on the first malformed escape.
Result<std::string> Unescape(std::string_view text, Mode mode) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // The length test comes first and keeps the two reads inside the text; "%4" at the end fails
      // here.
      if (i + 2 >= text.size() || Hex(text[i + 1]) < 0 || Hex(text[i + 2]) < 0) {
        // The message quotes at most three characters, fewer when the text ends early.
        std::string_view bad = text.substr(i, std::min<std::size_t>(3, text.size() - i));
        return Failf("invalid URL escape {}", gofmt::Quote(bad));
      }
      // "%2F" gives 2 * 16 + 15 = 47, the code of "/".
      out.push_back(static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2])));
      i += 2;
      continue;
    }
    // Only form encoding reads "+" as a blank; in a path, host or fragment it stays a plus.
    if (c == '+' && mode == Mode::kQueryComponent) {
      out.push_back(' ');
      continue;
    }
    // Raw bytes from 0x80 up are let through here, and String later writes them as escapes.
    if (mode == Mode::kHost && static_cast<unsigned char>(c) < 0x80 &&
        ShouldEscape(static_cast<unsigned char>(c), Mode::kHost)) {
      return Failf("invalid character {} in host name", gofmt::Quote(std::string_view(&c, 1)));
    }
    out.push_back(c);
  }
  return out;
}

// Takes the port with its colon. Both "" and ":" pass, and the number's size is not checked.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the port on the text as written and decodes afterwards, so an escaped colon is not taken
// for the port's.
Result<std::string> ParseHost(std::string_view host) {
  if (host.starts_with("[")) {
    auto close = host.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    // Only what follows the last bracket can be a port, so the colons inside "[::1]" are not
    // considered; "[::1]:6443" leaves ":6443".
    std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return Failf("invalid port {} after host", gofmt::Quote(colon_port));
    }
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return Failf("invalid port {} after host", gofmt::Quote(colon_port));
    }
  }
  return Unescape(host, Mode::kHost);
}

// "%" passes without its escape being decoded, since the text is stored as written. "@" passes
// because Parse splits at the last one: "a@b@h" has the user info "a@b".
bool ValidUserInfo(std::string_view text) {
  for (unsigned char c : text) {
    if (Unreserved(c) || SubDelim(c) || c == ':' || c == '%' || c == '@') continue;
    return false;
  }
  return true;
}

// "a/b/../c" -> "a/c", RFC 3986 section 5.2.4.
std::string RemoveDotSegments(const std::string& path) {
  if (path.empty()) return "";
  std::vector<std::string> out;
  std::size_t start = 0;
  bool trailing = false;
  std::vector<std::string> parts;
  while (true) {
    auto slash = path.find('/', start);
    // A leading slash yields an empty first part: "/a/b" becomes "", "a", "b".
    parts.push_back(
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    bool last = i + 1 == parts.size();
    if (part == ".") {
      trailing = last;
      continue;
    }
    if (part == "..") {
      // The first element is never popped. For a path with a leading slash it is the empty part,
      // so ".." cannot climb above the root: "/../up" gives "/up".
      if (out.size() > 1) out.pop_back();
      // A final dot segment names a directory, so the result keeps a closing slash: "/a/b/.."
      // gives "/a/".
      trailing = last;
      continue;
    }
    out.push_back(part);
    trailing = false;
  }
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) joined += '/';
    joined += out[i];
  }
  if (trailing) joined += '/';
  if (path.starts_with("/") && !joined.starts_with("/")) joined.insert(joined.begin(), '/');
  return joined;
}

}  // namespace

// The returned rest is a view into `text`, so the caller must keep that text alive while using it.
Result<SchemeSplit> SplitScheme(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme cannot begin with a digit or sign, so "1a:b" is returned whole with no scheme.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      return SchemeSplit{AsciiLower(text.substr(0, i)), text.substr(i + 1)};
    }
    break;
  }
  return SchemeSplit{std::string(), text};
}

std::string URL::Hostname() const {
  auto split = SplitHostPort(host);
  // SplitHostPort has already removed the brackets here. It fails when there is no port, and the
  // lines below then strip them: "[::1]" gives "::1".
  if (split) return split->first;
  std::string h = host;
  if (h.starts_with("[") && h.ends_with("]")) return h.substr(1, h.size() - 2);
  return h;
}

std::string URL::Port() const {
  auto colon = host.rfind(':');
  if (colon == std::string::npos) return "";
  if (host.starts_with("[")) {
    auto close = host.rfind(']');
    // The last colon lies inside the brackets, so it belongs to the address: "[::1]" has no port.
    if (close == std::string::npos || close > colon) return "";
  }
  std::string port = host.substr(colon + 1);
  if (!ValidOptionalPort(":" + port)) return "";
  return port;
}

// Opaque text takes precedence over user info, host and path. Query and fragment are added in
// either case.
std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || has_user_info) {
      // The slashes are left out when nothing would follow them, so a URL with only a scheme is
      // written "https:".
      if (!host.empty() || !path.empty() || has_user_info) out += "//";
      if (has_user_info) out += user_info + "@";
      out += Escape(host, Mode::kHost);
    }
    std::string escaped = Escape(path, Mode::kPath);
    // Without this slash host "h" and path "a" would run together as "ha".
    if (!escaped.empty() && escaped[0] != '/' && !host.empty()) out += '/';
    out += escaped;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + Escape(fragment, Mode::kFragment);
  return out;
}

std::string URL::RequestURI() const {
  std::string out = opaque.empty() ? Escape(path, Mode::kPath) : opaque;
  if (out.empty()) out = "/";
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  return out;
}

// Fills in the default port and lowers the case, so that two spellings of one origin compare equal
// as strings.
std::string URL::Origin() const {
  std::string port = Port();
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  std::string name = Hostname();
  // Hostname dropped the brackets; an address with colons needs them back to stay apart from the
  // port.
  if (name.find(':') != std::string::npos) name = "[" + name + "]";
  return AsciiLower(scheme) + "://" + AsciiLower(name) + ":" + port;
}

Result<URL> Parse(std::string_view text) {
  auto fail = [&](const std::string& reason) {
    return Failf("parse {}: {}", gofmt::Quote(text), reason);
  };
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
  }
  URL u;
  std::string_view rest = text;
  // The fragment goes first because it may itself hold "?", ":" or "/": "/p#a?b" has the fragment
  // "a?b" and no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    auto fragment = Unescape(rest.substr(hash + 1), Mode::kFragment);
    if (!fragment) return fail(fragment.error().Message());
    u.fragment = *fragment;
    rest = rest.substr(0, hash);
  }
  auto scheme = SplitScheme(rest);
  if (!scheme) return fail(scheme.error().Message());
  u.scheme = std::move(scheme->scheme);
  rest = scheme->rest;
  if (rest.ends_with("?") && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with("/")) {
    if (!u.scheme.empty()) {
      // "mailto:x" ends here with opaque "x"; host and path stay empty.
      u.opaque = std::string(rest);
      return u;
    }
    // A colon in the first segment would read as a scheme when written out. "./a:b" is accepted,
    // since its slash comes first.
    auto colon = rest.find(':');
    auto slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return fail("first path segment in URL cannot contain colon");
    }
  }
  if ((!u.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    auto slash = authority.find('/');
    // Must run before the next line cuts the path off `authority`.
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    std::string_view host_part = authority;
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      if (!ValidUserInfo(info)) return fail("net/url: invalid userinfo");
      u.user_info = std::string(info);
      u.has_user_info = true;
      host_part = authority.substr(at + 1);
    }
    auto host = ParseHost(host_part);
    if (!host) return fail(host.error().Message());
    u.host = *host;
  }
  auto path = Unescape(rest, Mode::kPath);
  if (!path) return fail(path.error().Message());
  u.path = *path;
  return u;
}

// Starts from a copy of `ref` and fills in from `base` what it lacks.
URL ResolveReference(const URL& base, const URL& ref) {
  URL out = ref;
  if (ref.scheme.empty()) out.scheme = base.scheme;
  if (!ref.scheme.empty() || !ref.host.empty() || ref.has_user_info) {
    out.path = RemoveDotSegments(ref.path);
    return out;
  }
  if (!ref.opaque.empty()) {
    out.user_info.clear();
    out.has_user_info = false;
    out.host.clear();
    out.path.clear();
    return out;
  }
  out.host = base.host;
  out.user_info = base.user_info;
  out.has_user_info = base.has_user_info;
  // Only a reference without path and query inherits the base's query. "?y=2" keeps the base's
  // path but brings its own query.
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    out.raw_query = base.raw_query;
    out.force_query = base.force_query;
    if (ref.fragment.empty()) out.fragment = base.fragment;
  }
  if (ref.path.empty()) {
    out.path = base.path;
  } else if (ref.path.starts_with("/")) {
    out.path = RemoveDotSegments(ref.path);
  } else {
    // Drops what follows the base's last slash: "/oauth/authorize" with "token" gives
    // "/oauth/token", and with "../up" it gives "/up".
    std::string dir = base.path.substr(
        0, base.path.rfind('/') == std::string::npos ? 0 : base.path.rfind('/') + 1);
    if (dir.empty() && !base.host.empty()) dir = "/";
    out.path = RemoveDotSegments(dir + ref.path);
  }
  return out;
}

// An absent key and an empty first value look the same here; Has tells them apart.
std::string Values::Get(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() || it->second.empty() ? "" : it->second.front();
}
bool Values::Has(std::string_view key) const { return values_.find(key) != values_.end(); }
// The pointer refers into the map and is null for an absent key. Adding other keys leaves it
// valid; deleting this key does not.
const std::vector<std::string>* Values::All(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}
// Replaces all earlier values of the key, where Add appends to them.
void Values::Set(const std::string& key, std::string value) { values_[key] = {std::move(value)}; }
void Values::Add(const std::string& key, std::string value) {
  values_[key].push_back(std::move(value));
}
void Values::Del(std::string_view key) {
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
}
std::string Values::Encode() const {
  std::string out;
  for (const auto& [key, list] : values_) {
    for (const auto& value : list) {
      // Each pair writes at least "=", so a non-empty result means a separator is due.
      if (!out.empty()) out += '&';
      out += QueryEscape(key) + "=" + QueryEscape(value);
    }
  }
  return out;
}

Values ParseQuery(std::string_view query) {
  Values values;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs, as in "a=1&&b=2", are skipped without adding a key.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // Splits at the first "=", so "a=b=c" has the value "b=c". A pair without one gets an empty
    // value.
    auto eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    auto value =
        QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) continue;
    values.Add(*key, *value);
  }
  return values;
}

std::string QueryEscape(std::string_view text) { return Escape(text, Mode::kQueryComponent); }
Result<std::string> QueryUnescape(std::string_view text) {
  return Unescape(text, Mode::kQueryComponent);
}
std::string PathEscape(std::string_view text) { return Escape(text, Mode::kPathSegment); }

// Splits at the last colon. The port is returned unchecked: "h:" gives "" and "h:http" gives
// "http".
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport) {
  auto fail = [&](const char* why) { return Failf("address {}: {}", hostport, why); };
  auto i = hostport.rfind(':');
  if (i == std::string_view::npos) return fail("missing port in address");
  std::string_view host;
  std::size_t j = 0, k = 0;
  if (!hostport.empty() && hostport[0] == '[') {
    auto end = hostport.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == hostport.size()) return fail("missing port in address");
    if (end + 1 != i) {
      // "[::1]:1:2" has a colon after the bracket but not the last one, hence too many colons;
      // "[::1]x:1" counts as missing its port.
      return fail(hostport[end + 1] == ':' ? "too many colons in address"
                                           : "missing port in address");
    }
    host = hostport.substr(1, end - 1);
    // The stray-bracket searches below start past the accepted pair. In "[::1]:2" the search for
    // "[" starts at 1 and the one for "]" at 5, just after the closing bracket.
    j = 1;
    k = end + 1;
  } else {
    host = hostport.substr(0, i);
    // An IPv6 address without brackets ends up here, as its last colon cannot be told from a
    // port's.
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
  }
  if (hostport.substr(j).find('[') != std::string_view::npos) {
    return fail("unexpected '[' in address");
  }
  if (hostport.substr(k).find(']') != std::string_view::npos) {
    return fail("unexpected ']' in address");
  }
  return std::make_pair(std::string(host), std::string(hostport.substr(i + 1)));
}

}  // namespace zevo::neturl
