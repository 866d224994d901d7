// URLs as the network peers write them: parsing into scheme, user
// information, host, path, query and fragment, writing back in standard
// form, and the form encoding of query strings.
//
//   auto u = neturl::Parse("https://api.example:6443/path?a=1");
//   u->Hostname();   // "api.example"
//   u->Port();       // "6443"
//   auto q = neturl::ParseQuery(u->raw_query);
//   q->Get("a");     // "1"
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace zevo::neturl {

struct URL {
  std::string scheme{};     // lower case; empty for a relative reference
  std::string opaque{};     // "mailto:x" style text after the scheme
  std::string user_info{};  // as written, without the "@"
  bool has_user_info = false;
  std::string host{};        // "host" or "host:port", IPv6 literals in brackets
  std::string path{};        // decoded
  std::string raw_query{};   // without the "?"
  bool force_query = false;  // a "?" with nothing after it
  std::string fragment{};    // decoded, without the "#"

  // The host without port and without IPv6 brackets.
  std::string Hostname() const;
  // The port after the last ":" of the host ("" when none).
  std::string Port() const;
  // The URL written out: scheme "://" user info "@" host, the escaped path,
  // "?" query and "#" fragment, each part only when present.
  std::string String() const;
  // The path with its query: "/p?q" ("/" for an empty path).
  std::string RequestURI() const;
  // Scheme, host and port: who answers; "https://h:443" for "https://h".
  std::string Origin() const;
};

// Parses an absolute URL or a relative reference. Fails on control
// characters, a malformed scheme, a port that is not all digits, and
// invalid host characters; the error reads `parse "TEXT": reason`.
Result<URL> Parse(std::string_view text);

// The scheme of `text` (a letter, then letters, digits, "+", "-" or ".", up to
// the first ":"), in lower case, and what follows its colon; "" and all of
// `text` when it names none. Fails with "missing protocol scheme" when `text`
// starts with ":".
struct SchemeSplit {
  std::string scheme;
  std::string_view rest;
};
Result<SchemeSplit> SplitScheme(std::string_view text);
// `ref` resolved against `base` (RFC 3986 section 5.2).
URL ResolveReference(const URL& base, const URL& ref);

// Query parameters: names to their values, names in sorted order.
class Values {
 public:
  // The first value of `key`; "" when absent.
  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const;
  const std::vector<std::string>* All(std::string_view key) const;
  void Set(const std::string& key, std::string value);
  void Add(const std::string& key, std::string value);
  void Del(std::string_view key);
  bool Empty() const { return values_.empty(); }
  // "k=v&k2=v2", keys sorted, values in the order added, form-escaped.
  std::string Encode() const;
  const std::map<std::string, std::vector<std::string>, std::less<>>& Map() const {
    return values_;
  }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

// Parses "k=v&k2=v2" (form encoding: "+" is a blank). Pairs with a malformed
// escape or a ";" are left out, as a server reading a request does.
Values ParseQuery(std::string_view query);

// Form escaping of one query component (blank as "+").
std::string QueryEscape(std::string_view text);
Result<std::string> QueryUnescape(std::string_view text);
// Escaping of a path segment ("/" escaped too).
std::string PathEscape(std::string_view text);

// Splits "host:port" ("[v6]:port"); fails like the network library does:
// "address X: missing port in address", "too many colons in address" ...
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);

}  // namespace zevo::neturl
