// Object validation as the API server does it. Each kind's check walks the
// body and notes every refused field with the path the server would print;
// the first decoding failure (which the server meets before validating)
// wins over them.
#include "pkg/testingutil/fakecluster/validation.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <fmt/format.h>

#include "lib/base/error.h"
#include "pkg/testingutil/fakecluster/server.h"

namespace zevo::testingutil::fakecluster {
namespace {

using json = nlohmann::json;

// Explicit ASCII ranges keep the answer independent of the locale, and a byte above 127 is simply
// refused, whether char is signed or not.
bool LowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool Alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// [a-z0-9]([-a-z0-9]*[a-z0-9])? without the length limit.
bool LabelShape(std::string_view s) {
  // The empty test must come first, since front() and back() are undefined on an empty view. It
  // also makes "a..b" fail in IsDns1123Subdomain, whose middle part is empty.
  if (s.empty() || !LowerAlnum(s.front()) || !LowerAlnum(s.back())) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return LowerAlnum(c) || c == '-'; });
}

const char* kLabelMessage =
    "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and "
    "must start and end with an alphanumeric character (e.g. 'my-name',  or '123-abc', regex used "
    "for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')";
const char* kSubdomainMessage =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or "
    "'.', and must start and end with an alphanumeric character (e.g. 'example.com', regex used "
    "for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')";
const char* kDns1035Message =
    "a DNS-1035 label must consist of lower case alphanumeric characters or '-', start with an "
    "alphabetic character, and end with an alphanumeric character (e.g. 'my-name',  or "
    "'abc-123', regex used for validation is '[a-z]([-a-z0-9]*[a-z0-9])?')";
const char* kEnvNameMessage =
    "a valid environment variable name must consist of alphabetic characters, digits, '_', '-', "
    "or '.', and must not start with a digit (e.g. 'my.env-name',  or 'MY_ENV.NAME',  or "
    "'MyEnvName1', regex used for validation is '[-._a-zA-Z][-._a-zA-Z0-9]*')";
const char* kConfigKeyMessage =
    "a valid config key must consist of alphanumeric characters, '-', '_' or '.' (e.g. "
    "'key.name',  or 'KEY_NAME',  or 'key-name', regex used for validation is '[-._a-zA-Z0-9]+')";
const char* kQuantityMessage =
    "quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";

// A value as the server prints it after "Invalid value: ".
std::string Repr(const json& value) {
  // Strings come out quoted, null as an empty pair of quotes, and numbers, lists and objects as
  // compact JSON. So port 70000 prints bare while "70000" prints with quotes.
  if (value.is_string()) return gofmt::Quote(value.get<std::string>());
  if (value.is_null()) return "\"\"";
  return value.dump();
}

std::string Quoted(const std::vector<std::string>& values) {
  std::string out;
  for (const auto& v : values) out += (out.empty() ? "" : ", ") + gofmt::Quote(v);
  return out;
}

// An absent key reads as "", so callers test empty() for both a missing and a blank field.
std::string Str(const json& object, const char* key) { return Val(object, key, ""); }

json Arr(const json& object, const char* key) {
  // A value of the wrong type is treated like an absent one and becomes an empty list, so callers
  // can loop or call empty() without checking the type. The result is a copy, which callers keep
  // in a local before indexing into it.
  json a = Val(object, key, json::array());
  return a.is_array() ? a : json::array();
}

// Same rule as Arr for objects. Because the result is an object in every case, calls can be
// nested, as in Obj(Obj(spec, "template"), "metadata"), and a gap anywhere along the way ends in
// an empty object.
json Obj(const json& object, const char* key) {
  json o = Val(object, key, json::object());
  return o.is_object() ? o : json::object();
}

// Builds indexed paths: At("spec.ports", 2) gives "spec.ports[2]", and nesting it gives paths such
// as "spec.rules[0].http.paths[1]".
std::string At(const std::string& path, std::size_t i) { return fmt::format("{}[{}]", path, i); }

// Collects the findings for one object. The check methods append to errors and return, so one pass
// can report many fields in the order they were visited; CheckObject prints them in that same
// order. Decoding failures are kept apart in decode_error because they change the kind of answer,
// not just its text.
class Checker {
 public:
  std::vector<FieldError> errors;
  std::string decode_error;  // the first body part the server could not decode

  // With no detail the message is the bare "Required value", without a trailing colon.
  void Required(const std::string& field, const std::string& detail = "") {
    Add(field, "FieldValueRequired",
        detail.empty() ? "Required value" : "Required value: " + detail);
  }
  void Invalid(const std::string& field, const json& value, const std::string& detail) {
    Add(field, "FieldValueInvalid", fmt::format("Invalid value: {}: {}", Repr(value), detail));
  }
  void Duplicate(const std::string& field, const json& value) {
    Add(field, "FieldValueDuplicate", "Duplicate value: " + Repr(value));
  }
  void NotFound(const std::string& field, const json& value) {
    Add(field, "FieldValueNotFound", "Not found: " + Repr(value));
  }
  // The list is taken by value so that sorting leaves the caller's copy alone. The message
  // therefore doesn't depend on the order in which a check names the values: {"UDP", "TCP"} prints
  // as "TCP", "UDP".
  void NotSupported(const std::string& field, const json& value,
                    std::vector<std::string> supported) {
    std::sort(supported.begin(), supported.end());
    Add(field, "FieldValueNotSupported",
        fmt::format("Unsupported value: {}: supported values: {}", Repr(value), Quoted(supported)));
  }
  void Forbidden(const std::string& field, const std::string& detail) {
    Add(field, "FieldValueForbidden", "Forbidden: " + detail);
  }
  void TooLong(const std::string& field, std::size_t max) {
    Add(field, "FieldValueTooLong", fmt::format("Too long: must have at most {} bytes", max));
  }
  // Later failures are dropped, so the order in which the checks visit the body decides which
  // decoding message is returned.
  void Undecodable(const std::string& message) {
    if (decode_error.empty()) decode_error = message;
  }

  // A DNS-1123 label: required, at most 63 characters, of its shape.
  void Label(const std::string& field, const json& value) {
    // A value that is not a string is read as empty and so reported as missing. The early returns
    // give at most one error per value: 70 capital letters are refused for their length only, not
    // for their shape as well.
    const std::string s = value.is_string() ? value.get<std::string>() : "";
    if (s.empty()) return Required(field);
    if (s.size() > 63) return Invalid(field, value, "must be no more than 63 characters");
    if (!LabelShape(s)) Invalid(field, value, kLabelMessage);
  }
  void Subdomain(const std::string& field, const json& value) {
    const std::string s = value.is_string() ? value.get<std::string>() : "";
    if (s.empty()) return Required(field);
    // IsDns1123Subdomain refuses long names too, but testing the length here first gives them the
    // message about length instead of the one about shape.
    if (s.size() > 253) return Invalid(field, value, "must be no more than 253 characters");
    if (!IsDns1123Subdomain(s)) Invalid(field, value, kSubdomainMessage);
  }
  // A port number 1-65535; `required` says whether absence (or 0) is refused
  // as missing rather than out of range.
  void PortNumber(const std::string& field, const json& value, bool required) {
    // With required set, null and 0 are reported as missing. Without it they fall through to the
    // range test, so a 0 gives "Invalid value: 0: must be between 1 and 65535, inclusive".
    if ((value.is_null() || value == 0) && required) return Required(field);
    // The integer test guards the two get calls, which would throw on a string or null. It also
    // refuses fractions such as 80.5.
    if (!value.is_number_integer() || value.get<long long>() < 1 ||
        value.get<long long>() > 65535) {
      Invalid(field, value, "must be between 1 and 65535, inclusive");
    }
  }
  // A port given by number or by IANA service name.
  void PortNumberOrName(const std::string& field, const json& value) {
    if (value.is_string()) {
      const std::string s = value.get<std::string>();
      // A string made up of digits is judged as a number, so "8080" passes as port 8080 and
      // "70000" gets the range message. Without this branch "8080" would go to PortName and be
      // refused for having no letter.
      if (!s.empty() && std::all_of(s.begin(), s.end(), Digit)) {
        // Nine digits are the most that is converted, so stoll can't overflow and throw on a very
        // long string. For example "99999999999" becomes 999999999, which the range test still
        // refuses.
        return PortNumber(field, std::stoll(s.substr(0, 9)), false);
      }
      return PortName(field, value);
    }
    PortNumber(field, value, false);
  }
  // IANA_SVC_NAME: at most 15 lower case letters, digits and '-', one letter
  // at least, no '-' at either end nor two together.
  void PortName(const std::string& field, const json& value) {
    // The tests run in a fixed order and the first one to fail gives the only error. "a--b" is
    // refused for the double hyphen, "123" for having no letter, "-web" for its leading hyphen,
    // and an empty name for its characters. "http-2" passes them all.
    const std::string s = value.is_string() ? value.get<std::string>() : "";
    if (s.size() > 15) return Invalid(field, value, "must be no more than 15 characters");
    if (s.empty() ||
        !std::all_of(s.begin(), s.end(), [](char c) { return LowerAlnum(c) || c == '-'; })) {
      return Invalid(field, value,
                     "must contain only alpha-numeric characters (a-z, 0-9), and hyphens (-)");
    }
    if (s.find("--") != std::string::npos) {
      return Invalid(field, value, "must not contain consecutive hyphens");
    }
    if (!std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      return Invalid(field, value, "must contain at least one letter (a-z)");
    }
    if (s.front() == '-' || s.back() == '-') {
      Invalid(field, value, "must not begin or end with a hyphen");
    }
  }
  // Null counts as absent and is accepted, so callers pass json(nullptr) as the default for
  // optional fields. An empty string is not null and is refused unless it is listed, so a default
  // of json("") makes a field mandatory, as CheckRoute does for the TLS termination.
  void OneOf(const std::string& field, const json& value, const std::vector<std::string>& allowed) {
    if (value.is_null()) return;
    // A value that is not a string is compared by its JSON text, so a number ends up as an
    // unsupported value instead of throwing.
    const std::string s = value.is_string() ? value.get<std::string>() : value.dump();
    if (std::find(allowed.begin(), allowed.end(), s) == allowed.end()) {
      NotSupported(field, value, allowed);
    }
  }
  // A resource quantity ("1Gi", "500m", "1e3"); the server cannot decode
  // anything else.
  void Quantity(const std::string& kind_version, const json& value) {
    // A bare JSON number is accepted as it is; the parsing below is for strings. Anything else,
    // null included, is read as an empty string and fails for lack of digits.
    if (value.is_number()) return;
    const std::string s = value.is_string() ? value.get<std::string>() : "";
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < s.size() && (Digit(s[i]) || s[i] == '.')) ++i;
    // The numeric part needs at least one character, at most one dot, and more than a lone dot.
    // "1.5" and "1." pass; ".", "1.2.3" and "Gi" don't.
    bool ok = i > digits && std::count(s.begin() + digits, s.begin() + i, '.') <= 1 &&
              !(i == digits + 1 && s[digits] == '.');
    const std::string suffix = s.substr(i);
    static const std::set<std::string> kSuffixes = {"",  "Ki", "Mi", "Gi", "Ti", "Pi", "Ei", "n",
                                                    "u", "m",  "k",  "M",  "G",  "T",  "P",  "E"};
    // Known suffixes are settled first, which matters for "1E": the E alone is a unit there, while
    // "1E3" goes on to the exponent test. The empty suffix is in the set too, so suffix[0] below
    // is never read from an empty string.
    if (ok && !kSuffixes.contains(suffix)) {
      // An exponent: e or E, an optional sign, digits.
      ok = (suffix[0] == 'e' || suffix[0] == 'E') && suffix.size() > 1;
      // For "1e-3" the suffix is "e-3": k starts at 1, steps over the sign to 2, and "3" is all
      // digits. "1e" fails on its size and "1e+" because k reaches the end with no digit left.
      std::size_t k = 1;
      if (ok && (suffix[k] == '+' || suffix[k] == '-')) ++k;
      ok = ok && k < suffix.size() &&
           std::all_of(suffix.begin() + static_cast<std::ptrdiff_t>(k), suffix.end(), Digit);
    }
    if (!ok) Undecodable(fmt::format("{}: {}", kind_version, kQuantityMessage));
  }

 private:
  void Add(const std::string& field, const std::string& reason, const std::string& detail) {
    errors.push_back({field, reason, detail});
  }
};

// ---------------------------------------------------------------- metadata

void CheckOwnerReferences(Checker& c, const json& meta) {
  // An absent list is fine, but one of another type is refused here. Arr would hide that
  // difference by turning it into an empty list.
  const json refs = Val(meta, "ownerReferences", json(nullptr));
  if (refs.is_null()) return;
  if (!refs.is_array()) return c.Invalid("metadata.ownerReferences", refs, "must be a list");
  const char* path = "metadata.ownerReferences";
  std::vector<std::string> controllers;
  for (const auto& r : refs) {
    // The paths carry no index, so two references that both lack a uid give two entries with the
    // same field, "metadata.ownerReferences.uid".
    if (Str(r, "apiVersion").empty()) {
      c.Invalid(fmt::format("{}.apiVersion", path), "", "version must not be empty");
    }
    if (Str(r, "kind").empty())
      c.Invalid(fmt::format("{}.kind", path), "", "kind must not be empty");
    if (Str(r, "name").empty())
      c.Invalid(fmt::format("{}.name", path), "", "name must not be empty");
    if (Str(r, "uid").empty()) c.Invalid(fmt::format("{}.uid", path), "", "uid must not be empty");
    // Only references marked as controller are gathered, as "kind/name". Any number of plain
    // owners may stand beside one controller; from two controllers on, the first two are named in
    // the message.
    if (Val(r, "controller", false)) controllers.push_back(Str(r, "kind") + "/" + Str(r, "name"));
  }
  if (controllers.size() > 1) {
    c.Invalid(path, refs,
              fmt::format("Only one reference can have Controller set to true. Found \"true\" in "
                          "references for {} and {}",
                          controllers[0], controllers[1]));
  }
}

void CheckAnnotations(Checker& c, const json& meta) {
  const json annotations = Val(meta, "annotations", json(nullptr));
  if (!annotations.is_object()) return;
  // The limit is on the sum of all keys and string values in bytes, 262144, not on any single
  // annotation. Exactly that many bytes still pass.
  std::size_t total = 0;
  for (auto it = annotations.begin(); it != annotations.end(); ++it) {
    total += it.key().size();
    if (it.value().is_string()) total += it.value().get<std::string>().size();
  }
  if (total > 256 * 1024) c.TooLong("metadata.annotations", 256 * 1024);
}

// matchLabels and matchExpressions of a label selector against labels.
bool SelectorMatches(const json& selector, const json& labels) {
  // Every entry of both parts has to hold, and the first miss ends the search. An empty selector
  // matches everything, which is why CheckDeployment tests for emptiness before calling this.
  const json match = Obj(selector, "matchLabels");
  for (auto it = match.begin(); it != match.end(); ++it) {
    if (!labels.contains(it.key()) || labels[it.key()] != it.value()) return false;
  }
  for (const auto& e : Arr(selector, "matchExpressions")) {
    const std::string key = Str(e, "key");
    const std::string op = Str(e, "operator");
    const bool has = labels.contains(key);
    const json values = Arr(e, "values");
    // The test of has must come first: labels is const, and indexing a const object by a missing
    // key is undefined in nlohmann::json. It also means that a key that is absent satisfies NotIn,
    // since in stays false.
    const bool in = has && std::find(values.begin(), values.end(), labels[key]) != values.end();
    if ((op == "In" && !in) || (op == "NotIn" && in) || (op == "Exists" && !has) ||
        (op == "DoesNotExist" && has)) {
      return false;
    }
  }
  return true;
}

// Going through std::map gives the labels in key order, and values that are not strings appear as
// their JSON text.
std::string GoMap(const json& labels) {
  std::map<std::string, std::string> items;
  for (auto it = labels.begin(); it != labels.end(); ++it) {
    items[it.key()] = it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
  }
  return gofmt::Map(items);
}

// ---------------------------------------------------------------- pods

struct PodRules {
  // Containers (regular or init) that an image trigger fills in: their image
  // may be left blank.
  std::set<std::string> image_filled;
  bool template_of_controller = false;  // restartPolicy must be Always
};

void CheckContainer(Checker& c, const json& ctr, const std::string& path,
                    const std::set<std::string>& volumes, std::set<std::string>& names,
                    const PodRules& rules, const std::string& kind_version) {
  // The set of names belongs to the caller and is shared by regular and init containers, so one of
  // each called "app" is a duplicate. Empty names stay out of the set, as Label has already
  // reported them as missing.
  const json name = Val(ctr, "name", json(""));
  c.Label(path + ".name", name);
  if (name.is_string() && !name.get<std::string>().empty() &&
      !names.insert(name.get<std::string>()).second) {
    c.Duplicate(path + ".name", name);
  }
  const std::string image = Str(ctr, "image");
  // A container named by an image trigger may have a blank image. For a bare pod the set is empty,
  // so the image is required there.
  const bool filled = name.is_string() && rules.image_filled.contains(name.get<std::string>());
  if (image.empty() && !filled) c.Required(path + ".image");
  // Port names need to be unique only within their own container, so this set starts empty for
  // each one, unlike the container names.
  std::set<std::string> port_names;
  const json ports = Arr(ctr, "ports");
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const std::string p = At(path + ".ports", i);
    c.PortNumber(p + ".containerPort", Val(ports[i], "containerPort", json(nullptr)), true);
    // A host port of 0 is treated like an absent one and skipped. Without this test PortNumber
    // would refuse the 0 as out of range.
    if (ports[i].contains("hostPort") && Val(ports[i], "hostPort", 0) != 0) {
      c.PortNumber(p + ".hostPort", ports[i]["hostPort"], false);
    }
    if (const json n = Val(ports[i], "name", json("")); n != "") {
      c.PortName(p + ".name", n);
      if (n.is_string() && !port_names.insert(n.get<std::string>()).second) {
        c.Duplicate(p + ".name", n);
      }
    }
    c.OneOf(p + ".protocol", Val(ports[i], "protocol", json(nullptr)), {"TCP", "UDP", "SCTP"});
  }
  const json env = Arr(ctr, "env");
  for (std::size_t i = 0; i < env.size(); ++i) {
    const std::string p = At(path + ".env", i);
    const std::string n = Str(env[i], "name");
    if (n.empty()) {
      c.Required(p + ".name");
    } else if (!(Alpha(n[0]) || n[0] == '_' || n[0] == '-' || n[0] == '.') ||
               !std::all_of(n.begin(), n.end(), [](char ch) {
                 return Alpha(ch) || Digit(ch) || ch == '_' || ch == '-' || ch == '.';
               })) {
      c.Invalid(p + ".name", n, kEnvNameMessage);
    }
    // An empty value beside valueFrom is accepted; the conflict exists only when value has text.
    if (!Str(env[i], "value").empty() && env[i].contains("valueFrom") &&
        !env[i]["valueFrom"].is_null()) {
      c.Invalid(p + ".valueFrom", "", "may not be specified when `value` is not empty");
    }
  }
  const json env_from = Arr(ctr, "envFrom");
  for (std::size_t i = 0; i < env_from.size(); ++i) {
    const std::string p = At(path + ".envFrom", i);
    const bool secret = env_from[i].contains("secretRef");
    const bool config_map = env_from[i].contains("configMapRef");
    // True when both references are present and also when neither is. The continue is needed for
    // the second case: the lookup of ref below would otherwise index a const object by a key it
    // doesn't have.
    if (secret == config_map) {
      c.Invalid(p, "", "may not have more than one field specified at a time");
      continue;
    }
    const char* ref = secret ? "secretRef" : "configMapRef";
    c.Subdomain(fmt::format("{}.{}.name", p, ref), Val(env_from[i][ref], "name", json("")));
  }
  std::set<std::string> mount_paths;
  const json mounts = Arr(ctr, "volumeMounts");
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    const std::string p = At(path + ".volumeMounts", i);
    const std::string n = Str(mounts[i], "name");
    if (n.empty()) {
      c.Required(p + ".name");
    } else if (!volumes.contains(n)) {
      c.NotFound(p + ".name", n);
    }
    const std::string mount_path = Str(mounts[i], "mountPath");
    if (mount_path.empty()) {
      c.Required(p + ".mountPath");
    } else if (!mount_paths.insert(mount_path).second) {
      c.Invalid(p + ".mountPath", mount_path, "must be unique");
    }
    const std::string sub = Str(mounts[i], "subPath");
    // Only ".." as a whole path segment is refused: "..", "../a", "a/.." and "a/../b" fail, while
    // "a..b" and "..data" pass.
    if (sub.starts_with("/")) {
      c.Invalid(p + ".subPath", sub, "must be a relative path");
    } else if (sub == ".." || sub.starts_with("../") || sub.ends_with("/..") ||
               sub.find("/../") != std::string::npos) {
      c.Invalid(p + ".subPath", sub, "must not contain '..'");
    }
  }
  const json resources = Obj(ctr, "resources");
  // A bad quantity goes to decode_error and not to the field errors, so it carries kind_version
  // and no path, and CheckObject then answers with it alone.
  for (const char* part : {"limits", "requests"}) {
    const json values = Obj(resources, part);
    for (auto it = values.begin(); it != values.end(); ++it) c.Quantity(kind_version, it.value());
  }
}

void CheckPodSpec(Checker& c, const json& spec, const std::string& path, const PodRules& rules,
                  const std::string& kind_version) {
  // The volumes must be read before any container, because CheckContainer looks up its mounts in
  // this set. A badly shaped name is still added, so that a mount using it doesn't cause a second
  // error.
  std::set<std::string> volumes;
  const json vols = Arr(spec, "volumes");
  for (std::size_t i = 0; i < vols.size(); ++i) {
    const std::string p = At(path + ".volumes", i);
    const json name = Val(vols[i], "name", json(""));
    c.Label(p + ".name", name);
    if (name.is_string() && !name.get<std::string>().empty() &&
        !volumes.insert(name.get<std::string>()).second) {
      c.Duplicate(p + ".name", name);
    }
    if (vols[i].contains("persistentVolumeClaim") &&
        Str(vols[i]["persistentVolumeClaim"], "claimName").empty()) {
      c.Required(p + ".persistentVolumeClaim.claimName");
    }
  }
  // One set for both loops below; splitting it would let an init container reuse a regular
  // container's name.
  std::set<std::string> names;
  const json containers = Arr(spec, "containers");
  if (containers.empty()) c.Required(path + ".containers");
  for (std::size_t i = 0; i < containers.size(); ++i) {
    CheckContainer(c, containers[i], At(path + ".containers", i), volumes, names, rules,
                   kind_version);
  }
  const json init = Arr(spec, "initContainers");
  for (std::size_t i = 0; i < init.size(); ++i) {
    CheckContainer(c, init[i], At(path + ".initContainers", i), volumes, names, rules,
                   kind_version);
  }
  const json policy = Val(spec, "restartPolicy", json(nullptr));
  // An absent policy passes in both cases. "Never" is fine for a bare pod, but in a controller's
  // template it is unsupported with "Always" as the only choice.
  if (rules.template_of_controller) {
    c.OneOf(path + ".restartPolicy", policy, {"Always"});
  } else {
    c.OneOf(path + ".restartPolicy", policy, {"Always", "OnFailure", "Never"});
  }
}

// A pod template of a controller: its labels valid, its spec valid.
void CheckTemplate(Checker& c, const json& spec, const PodRules& rules,
                   const std::string& kind_version) {
  // A missing template gives this one error and stops. A template without a spec goes on with an
  // empty object and is reported at "spec.template.spec.containers" instead.
  if (!spec.contains("template") || !spec["template"].is_object()) {
    return c.Required("spec.template");
  }
  const json& tmpl = spec["template"];
  CheckPodSpec(c, Obj(tmpl, "spec"), "spec.template.spec", rules, kind_version);
}

// ---------------------------------------------------------------- kinds

void CheckPod(Checker& c, const json& o, const json* existing) {
  PodRules rules;
  CheckPodSpec(c, Obj(o, "spec"), "spec", rules,
               "Pod in version \"v1\" cannot be handled as a Pod");
  if (existing) {
    // Only images may change in a running pod (and a few fields the fake
    // does not serve).
    json before = Obj(*existing, "spec"), after = Obj(o, "spec");
    // Both copies lose the fields that may differ, and whatever is left must be equal. This way a
    // field the code doesn't know about is protected too. Lists compare element by element, so
    // adding, removing or reordering containers counts as a change.
    for (json* s : {&before, &after}) {
      for (const char* list : {"containers", "initContainers"}) {
        if ((*s).contains(list) && (*s)[list].is_array()) {
          for (auto& ctr : (*s)[list]) ctr.erase("image");
        }
      }
      s->erase("nodeName");  // set by the scheduler through the binding
      s->erase("activeDeadlineSeconds");
      s->erase("tolerations");
    }
    if (before != after) {
      c.Forbidden("spec",
                  "pod updates may not change fields other than `spec.containers[*].image`, "
                  "`spec.initContainers[*].image`, `spec.activeDeadlineSeconds` or "
                  "`spec.tolerations` (only additions to existing tolerations)");
    }
  }
}

void CheckDeployment(Checker& c, const json& o, const json* existing) {
  const json spec = Obj(o, "spec");
  const json labels = Obj(Obj(Obj(spec, "template"), "metadata"), "labels");
  const json selector = Val(spec, "selector", json(nullptr));
  // The three tests exclude one another, so a selector gives at most one error here: missing, then
  // empty, then not matching the template's labels.
  if (!selector.is_object()) {
    c.Required("spec.selector");
  } else if (Obj(selector, "matchLabels").empty() && Arr(selector, "matchExpressions").empty()) {
    c.Invalid("spec.selector", selector, "empty selector is invalid for deployment");
  } else if (!SelectorMatches(selector, labels)) {
    c.Invalid("spec.template.metadata.labels", GoMap(labels),
              "`selector` does not match template `labels`");
  }
  // An absent count reads as 0 and passes. Indexing the const spec inside the branch is fine,
  // because a negative value can only have come from a key that is present.
  if (Val(spec, "replicas", 0) < 0) {
    c.Invalid("spec.replicas", spec["replicas"], "must be greater than or equal to 0");
  }
  c.OneOf("spec.strategy.type", Val(Obj(spec, "strategy"), "type", json(nullptr)),
          {"Recreate", "RollingUpdate"});
  PodRules rules;
  rules.template_of_controller = true;
  CheckTemplate(c, spec, rules, "Deployment in version \"v1\" cannot be handled as a Deployment");
  // Compares the selector as it was sent, not through Obj, so dropping it on an update also counts
  // as a change. That update then gets the required error from above as well.
  if (existing && Val(Obj(*existing, "spec"), "selector", json(nullptr)) != selector) {
    c.Invalid("spec.selector", selector, "field is immutable");
  }
}

// "name:tag", as an image stream tag is named.
bool StreamTagName(const std::string& name) {
  // Exactly one colon with text on both sides. For "app:latest" the colon is at 3 and 4 is below
  // the size of 10. "app:" fails as 4 is not below 4, ":latest" as the colon is at 0, and "a:b:c"
  // at the second search.
  const auto colon = name.find(':');
  return colon != std::string::npos && colon > 0 && colon + 1 < name.size() &&
         name.find(':', colon + 1) == std::string::npos;
}

// The triggers have to be walked before CheckTemplate runs, since they fill rules.image_filled. In
// the other order, a container whose image comes from a trigger would be refused for its blank
// image.
void CheckDeploymentConfig(Checker& c, const json& o) {
  const json spec = Obj(o, "spec");
  PodRules rules;
  rules.template_of_controller = true;
  const json tmpl_spec = Obj(Obj(spec, "template"), "spec");
  std::set<std::string> containers;
  // Init containers count as well, so a trigger may name either sort.
  for (const char* list : {"containers", "initContainers"}) {
    for (const auto& ctr : Arr(tmpl_spec, list)) containers.insert(Str(ctr, "name"));
  }
  const json triggers = Arr(spec, "triggers");
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    const std::string p = At("spec.triggers", i);
    const std::string type = Str(triggers[i], "type");
    if (type != "ConfigChange" && type != "ImageChange") {
      c.NotSupported(p + ".type", type, {"ConfigChange", "ImageChange"});
      continue;
    }
    // Only image triggers have parameters to check; a ConfigChange trigger is complete with its
    // type.
    if (type != "ImageChange") continue;
    if (!triggers[i].contains("imageChangeParams") ||
        !triggers[i]["imageChangeParams"].is_object()) {
      c.Required(p + ".imageChangeParams");
      continue;
    }
    const json& params = triggers[i]["imageChangeParams"];
    const std::string pp = p + ".imageChangeParams";
    const json from = Obj(params, "from");
    if (Str(from, "name").empty()) {
      c.Required(pp + ".from");
    } else {
      if (Str(from, "kind") != "ImageStreamTag") {
        c.Invalid(pp + ".from.kind", Str(from, "kind"), "kind must be an ImageStreamTag");
      }
      if (!StreamTagName(Str(from, "name"))) {
        c.Invalid(pp + ".from.name", Str(from, "name"), "must be of the form <stream_name>:<tag>");
      }
    }
    const json names = Arr(params, "containerNames");
    if (names.empty()) c.Required(pp + ".containerNames");
    for (std::size_t k = 0; k < names.size(); ++k) {
      const std::string n = names[k].is_string() ? names[k].get<std::string>() : "";
      if (!containers.contains(n)) {
        c.Invalid(At(pp + ".containerNames", k), n,
                  "must match the name of a container in the pod template");
      } else {
        // The name is noted even when the trigger's from was refused above, so a faulty trigger
        // doesn't also cause a missing image error for the container it names.
        rules.image_filled.insert(n);
      }
    }
  }
  const json selector = Obj(spec, "selector");
  const json labels = Obj(Obj(Obj(spec, "template"), "metadata"), "labels");
  // The selector here is a flat map of labels, so it is wrapped as matchLabels to reuse
  // SelectorMatches. Unlike in CheckDeployment, an empty or absent one is accepted.
  if (!selector.empty() && !SelectorMatches({{"matchLabels", selector}}, labels)) {
    c.Invalid("spec.template.metadata.labels", GoMap(labels),
              "`selector` does not match template `labels`");
  }
  if (Val(spec, "replicas", 0) < 0) {
    c.Invalid("spec.replicas", spec["replicas"], "replicas cannot be negative");
  }
  c.OneOf("spec.strategy.type", Val(Obj(spec, "strategy"), "type", json(nullptr)),
          {"Recreate", "Rolling", "Custom"});
  CheckTemplate(c, spec, rules,
                "DeploymentConfig in version \"v1\" cannot be handled as a DeploymentConfig");
}

void CheckService(Checker& c, const json& o, const json* existing) {
  const json spec = Obj(o, "spec");
  const std::string type = Str(spec, "type");
  c.OneOf("spec.type", Val(spec, "type", json(nullptr)),
          {"ClusterIP", "NodePort", "LoadBalancer", "ExternalName"});
  const json ports = Arr(spec, "ports");
  // A service needs ports unless it is an ExternalName or is headless, with the clusterIP "None".
  if (ports.empty() && type != "ExternalName" && Str(spec, "clusterIP") != "None") {
    c.Required("spec.ports");
  }
  std::set<std::string> names;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const std::string p = At("spec.ports", i);
    const json name = Val(ports[i], "name", json(""));
    // One port alone may go unnamed. With two or more, each needs a name, and the names must
    // differ from one another.
    if (name == "") {
      if (ports.size() > 1) c.Required(p + ".name");
    } else {
      c.Label(p + ".name", name);
      if (name.is_string() && !names.insert(name.get<std::string>()).second) {
        c.Duplicate(p + ".name", name);
      }
    }
    // An absent port becomes 0 and is refused as out of range, not as missing, because required is
    // false.
    c.PortNumber(p + ".port", Val(ports[i], "port", json(0)), false);
    c.OneOf(p + ".protocol", Val(ports[i], "protocol", json(nullptr)), {"TCP", "UDP", "SCTP"});
    if (ports[i].contains("targetPort") && !ports[i]["targetPort"].is_null()) {
      c.PortNumberOrName(p + ".targetPort", ports[i]["targetPort"]);
    }
  }
  if (existing) {
    const json before = Val(Obj(*existing, "spec"), "clusterIP", json(""));
    const json after = Val(spec, "clusterIP", json(""));
    if (before != "" && before != after && type != "ExternalName") {
      c.Invalid("spec.clusterIP", after, "field is immutable");
    }
  }
}

void CheckClaim(Checker& c, const json& o, const json* existing) {
  const json spec = Obj(o, "spec");
  const json modes = Arr(spec, "accessModes");
  if (modes.empty()) c.Required("spec.accessModes", "at least 1 access mode is required");
  // The path has no index, so two bad modes give two errors on the same field.
  for (const auto& m : modes) {
    c.OneOf("spec.accessModes", m, {"ReadWriteOnce", "ReadOnlyMany", "ReadWriteMany"});
  }
  const json requests = Obj(Obj(spec, "resources"), "requests");
  if (!requests.contains("storage")) {
    c.Required("spec.resources[storage]");
  } else {
    c.Quantity(
        "PersistentVolumeClaim in version \"v1\" cannot be handled as a PersistentVolumeClaim",
        requests["storage"]);
    const std::string s = requests["storage"].is_string() ? requests["storage"].get<std::string>()
                                                          : requests["storage"].dump();
    // Finds a zero written with nothing but signs, zeros and a dot, such as "0" or "0.00". The
    // empty string has to be excluded, as find_first_not_of returns npos for it too; Quantity has
    // already noted it as undecodable.
    if (!s.empty() && s.find_first_not_of("+-0.") == std::string::npos) {
      c.Invalid("spec.resources[storage]", s, "must be greater than zero");
    }
  }
  if (existing) {
    // Only the requested size may change once the claim exists.
    json before = Obj(*existing, "spec"), after = spec;
    // Besides dropping the requests, this evens out two spellings that mean the same, so they
    // don't count as a change: an empty resources object equals none at all, and an absent
    // volumeMode equals "Filesystem".
    for (json* s : {&before, &after}) {
      if (s->contains("resources") && (*s)["resources"].is_object()) {
        (*s)["resources"].erase("requests");
        if ((*s)["resources"].empty()) s->erase("resources");
      }
      if (!s->contains("volumeMode")) (*s)["volumeMode"] = "Filesystem";
    }
    // While the stored claim names no volume, the update may set one. Once a name is stored it
    // stays in the comparison, and changing or dropping it is refused.
    if (Str(before, "volumeName").empty()) after.erase("volumeName"), before.erase("volumeName");
    if (before != after) {
      c.Forbidden("spec",
                  "spec is immutable after creation except resources.requests for bound claims");
    }
  }
}

// Standard base64 with padding; the offset of the first bad byte, or -1.
long Base64Error(const std::string& s) {
  auto valid = [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '/';
  };
  // Two runs must cover the whole string: characters of the alphabet, then "=" signs. For "YWI="
  // the first ends at 3, which becomes body, and the second at 4.
  std::size_t i = 0;
  while (i < s.size() && valid(s[i])) ++i;
  const std::size_t body = i;
  while (i < s.size() && s[i] == '=') ++i;
  // Something follows the two runs, and i is the offset of that byte. In "YW=j" the alphabet ends
  // at 2, the padding at 3, and the "j" at 3 is the bad byte.
  if (i != s.size()) return static_cast<long>(i);
  const std::size_t pad = s.size() - body;
  // The total length must be a multiple of four with at most two "=" signs. "YWJjZ" has five
  // characters and reports 4, the start of the incomplete group; "A===" has three signs and
  // reports 1, where the padding begins. An empty string passes, so empty values are allowed.
  if (s.size() % 4 != 0 || pad > 2 || (pad > 0 && body % 4 == 0)) {
    return static_cast<long>(s.size() % 4 == 0 ? body : s.size() / 4 * 4);
  }
  return -1;
}

void CheckSecret(Checker& c, const json& o, const json* existing) {
  const json data = Obj(o, "data");
  std::size_t total = 0;
  for (auto it = data.begin(); it != data.end(); ++it) {
    const std::string field = fmt::format("data[{}]", it.key());
    const std::string& key = it.key();
    if (key.empty() || key.size() > 253 || key == "." || key == ".." || key.starts_with("..") ||
        !std::all_of(key.begin(), key.end(), [](char ch) {
          return Alpha(ch) || Digit(ch) || ch == '-' || ch == '_' || ch == '.';
        })) {
      c.Invalid(field, key, kConfigKeyMessage);
    }
    const std::string value = it.value().is_string() ? it.value().get<std::string>() : "";
    // Null is accepted as an empty value; a number, list or object is a decoding failure. Since
    // Base64Error sees "" for both, the type has to be tested before it.
    if (!it.value().is_string() && !it.value().is_null()) {
      c.Undecodable(fmt::format(
          "Secret in version \"v1\" cannot be handled as a Secret: v1.Secret.Data: {}: base64 "
          "text expected",
          gofmt::Quote(key)));
    } else if (long bad = Base64Error(value); bad >= 0) {
      c.Undecodable(fmt::format(
          "Secret in version \"v1\" cannot be handled as a Secret: v1.Secret.Data: {}: decode "
          "base64: illegal base64 data at input byte {}",
          gofmt::Quote(key), bad));
    }
    // Every four characters count as three bytes, with nothing taken off for padding: "YWI="
    // counts as 3 though it decodes to 2. The keys are counted too, and the limit of 1048576
    // applies to the sum over the whole secret.
    total += key.size() + value.size() / 4 * 3;
  }
  if (total > 1024 * 1024) c.TooLong("data", 1024 * 1024);
  const std::string type = Str(o, "type");
  // Both keys must be present for this type, and each missing one is reported by itself. Only
  // their presence is tested here, so an empty value is enough.
  if (type == "kubernetes.io/tls") {
    for (const char* key : {"tls.crt", "tls.key"}) {
      if (!data.contains(key)) c.Required(fmt::format("data[{}]", key));
    }
  }
  // An absent type reads as "" on both sides, so leaving it out twice is no change, but leaving
  // out a stored type is.
  if (existing && Str(*existing, "type") != type) c.Invalid("type", type, "field is immutable");
}

// A host of an ingress rule or TLS entry: a DNS name, "*." allowed in front.
void IngressHost(Checker& c, const std::string& field, const std::string& host) {
  // Only one leading "*." is taken off: "*.example.com" is tested as "example.com", while
  // "*.*.com" fails on the second star. The errors still print the host as it was given.
  std::string name = host.starts_with("*.") ? host.substr(2) : host;
  if (!name.empty() &&
      std::all_of(name.begin(), name.end(), [](char ch) { return Digit(ch) || ch == '.'; })) {
    return c.Invalid(field, host, "must be a DNS name, not an IP address");
  }
  if (!IsDns1123Subdomain(name)) c.Invalid(field, host, kSubdomainMessage);
}

void CheckIngressBackend(Checker& c, const json& backend, const std::string& p, bool v1) {
  // The two API versions nest the backend differently: v1 has service.name and service.port with a
  // number or a name, the other has serviceName and servicePort side by side.
  if (v1) {
    const json service = Obj(backend, "service");
    if (Str(service, "name").empty()) {
      c.Required(p + ".service.name");
    } else if (!IsDns1035Label(Str(service, "name"))) {
      c.Invalid(p + ".service.name", Str(service, "name"), kDns1035Message);
    }
    const json port = Obj(service, "port");
    // A number of 0 counts as not given, so a port of {"number": 0, "name": "http"} is judged by
    // its name alone.
    const bool number = port.contains("number") && Val(port, "number", 0) != 0;
    const bool name = !Str(port, "name").empty();
    if (number && name) {
      c.Invalid(p + ".service.port", port.dump(), "cannot set both port name & port number");
    } else if (number) {
      c.PortNumber(p + ".service.port.number", port["number"], false);
    } else if (name) {
      c.PortName(p + ".service.port.name", port["name"]);
    } else {
      c.Invalid(p + ".service.port", port.dump(), "port name or number is required");
    }
    return;
  }
  if (Str(backend, "serviceName").empty()) {
    c.Required(p + ".serviceName");
  } else if (!IsDns1035Label(Str(backend, "serviceName"))) {
    c.Invalid(p + ".serviceName", Str(backend, "serviceName"), kDns1035Message);
  }
  // An absent port is passed on as 0 and comes back as out of range.
  c.PortNumberOrName(p + ".servicePort", Val(backend, "servicePort", json(0)));
}

void CheckIngress(Checker& c, const json& o) {
  // The version is read from the body itself and decides the name of the default backend, the
  // shape of every backend and whether pathType is needed.
  const bool v1 = Str(o, "apiVersion") == "networking.k8s.io/v1";
  const json spec = Obj(o, "spec");
  const char* default_backend = v1 ? "defaultBackend" : "backend";
  const json rules = Arr(spec, "rules");
  if (!spec.contains(default_backend) && rules.empty()) {
    c.Invalid("spec.rules", "[]",
              fmt::format("either `{}` or `rules` must be specified", default_backend));
  }
  if (spec.contains(default_backend)) {
    CheckIngressBackend(c, Obj(spec, default_backend), std::string("spec.") + default_backend, v1);
  }
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const std::string p = At("spec.rules", i);
    // A rule without a host is accepted, and so is one without http, which has nothing further to
    // check.
    if (!Str(rules[i], "host").empty()) IngressHost(c, p + ".host", Str(rules[i], "host"));
    if (!rules[i].contains("http")) continue;
    const json paths = Arr(Obj(rules[i], "http"), "paths");
    if (paths.empty()) c.Required(p + ".http.paths");
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const std::string pp = At(p + ".http.paths", k);
      const std::string path = Str(paths[k], "path");
      const json type = Val(paths[k], "pathType", json(nullptr));
      if (v1 && type.is_null()) c.Required(pp + ".pathType", "pathType must be specified");
      c.OneOf(pp + ".pathType", type, {"Exact", "Prefix", "ImplementationSpecific"});
      // In v1 an empty path is refused for every type but ImplementationSpecific; in the other
      // version it is accepted. A path that isn't empty must start with "/" in both. So a v1
      // "Prefix" with no path fails, and "ImplementationSpecific" with no path passes.
      if ((!path.empty() || (v1 && type != "ImplementationSpecific")) && !path.starts_with("/")) {
        c.Invalid(pp + ".path", path, "must be an absolute path");
      }
      CheckIngressBackend(c, Obj(paths[k], "backend"), pp + ".backend", v1);
    }
  }
  const json tls = Arr(spec, "tls");
  for (std::size_t i = 0; i < tls.size(); ++i) {
    const json hosts = Arr(tls[i], "hosts");
    for (std::size_t k = 0; k < hosts.size(); ++k) {
      // Unlike a rule's host, an empty entry here is refused, and one that isn't a string is
      // turned into an empty one so that it is refused too.
      IngressHost(c, At(At("spec.tls", i) + ".hosts", k),
                  hosts[k].is_string() ? hosts[k].get<std::string>() : "");
    }
    if (!Str(tls[i], "secretName").empty()) {
      c.Subdomain(At("spec.tls", i) + ".secretName", tls[i]["secretName"]);
    }
  }
}

void CheckRoute(Checker& c, const json& o) {
  const json spec = Obj(o, "spec");
  const json to = Obj(spec, "to");
  if (Str(to, "name").empty()) c.Required("spec.to.name");
  if (!Str(to, "kind").empty() && Str(to, "kind") != "Service") {
    c.Invalid("spec.to.kind", Str(to, "kind"), "must reference a Service");
  }
  if (!Str(spec, "host").empty()) c.Subdomain("spec.host", spec["host"]);
  if (!Str(spec, "path").empty() && !Str(spec, "path").starts_with("/")) {
    c.Invalid("spec.path", Str(spec, "path"), "path must begin with /");
  }
  if (spec.contains("port") && !spec["port"].is_null()) {
    const json target = Val(Obj(spec, "port"), "targetPort", json(nullptr));
    // Once a port object is given, its target must be set: absent, "" and 0 are all reported as
    // missing. Only a route with no port at all may do without.
    if (target.is_null() || target == "" || target == 0) {
      c.Required("spec.port.targetPort");
    } else {
      c.PortNumberOrName("spec.port.targetPort", target);
    }
  }
  if (spec.contains("tls") && spec["tls"].is_object()) {
    const json tls = spec["tls"];
    // The default is "" and not null, so a tls object without a termination is refused as
    // unsupported. OneOf would let null through.
    c.OneOf("spec.tls.termination", Val(tls, "termination", json("")),
            {"edge", "passthrough", "reencrypt"});
    const json insecure = Val(tls, "insecureEdgeTerminationPolicy", json(nullptr));
    // An empty policy is allowed here as well as an absent one. The first is skipped by this test,
    // the second by OneOf.
    if (insecure != "")
      c.OneOf("spec.tls.insecureEdgeTerminationPolicy", insecure, {"Allow", "Disable", "Redirect"});
  }
}

// An image reference of a build: ImageStreamTag (name:tag), DockerImage or
// ImageStreamImage.
void CheckImageRef(Checker& c, const json& ref, const std::string& p, bool output) {
  const std::string kind = Str(ref, "kind");
  const std::string name = Str(ref, "name");
  // A reference without a name gives this one error, and its kind is then not looked at.
  if (name.empty()) return c.Required(p + ".name");
  // A build can't push to an ImageStreamImage, so the list for outputs is shorter. The kind is
  // passed as a string, so a missing one arrives as "" and is refused in both cases.
  if (output) {
    c.OneOf(p + ".kind", kind, {"ImageStreamTag", "DockerImage"});
  } else {
    c.OneOf(p + ".kind", kind, {"ImageStreamTag", "ImageStreamImage", "DockerImage"});
  }
  if (kind == "ImageStreamTag" && !StreamTagName(name)) {
    c.Invalid(p + ".name", name,
              "ImageStreamTag object references must be in the form <name>:<tag>");
  }
}

void CheckBuildConfig(Checker& c, const json& o) {
  const json spec = Obj(o, "spec");
  const json strategy = Obj(spec, "strategy");
  int kinds = 0;
  for (const char* k :
       {"sourceStrategy", "dockerStrategy", "customStrategy", "jenkinsPipelineStrategy"}) {
    // A strategy set to null doesn't count, so {"sourceStrategy": {}, "dockerStrategy": null} has
    // exactly one. None and two or more are refused by the same message.
    if (strategy.contains(k) && strategy[k].is_object()) ++kinds;
  }
  if (kinds != 1) {
    c.Invalid("spec.strategy", strategy.dump(),
              "must provide a value for exactly one of sourceStrategy, customStrategy, "
              "dockerStrategy, or jenkinsPipelineStrategy");
  }
  if (strategy.contains("sourceStrategy") && strategy["sourceStrategy"].is_object()) {
    if (!strategy["sourceStrategy"].contains("from")) {
      c.Required("spec.strategy.sourceStrategy.from");
    } else {
      CheckImageRef(c, Obj(strategy["sourceStrategy"], "from"), "spec.strategy.sourceStrategy.from",
                    false);
    }
  }
  const json source = Obj(spec, "source");
  // Git is checked only when it is given; a build from another source, or from none, passes.
  if (source.contains("git") && Str(Obj(source, "git"), "uri").empty()) {
    c.Required("spec.source.git.uri");
  }
  if (spec.contains("output") && Obj(spec, "output").contains("to")) {
    CheckImageRef(c, Obj(spec["output"], "to"), "spec.output.to", true);
  }
  const json triggers = Arr(spec, "triggers");
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    // A trigger without a type reads as "" and is refused, while an absent runPolicy below is null
    // and accepted.
    c.OneOf(At("spec.triggers", i) + ".type", Val(triggers[i], "type", json("")),
            {"GitHub", "Generic", "GitLab", "Bitbucket", "ImageChange", "ConfigChange"});
  }
  c.OneOf("spec.runPolicy", Val(spec, "runPolicy", json(nullptr)),
          {"Parallel", "Serial", "SerialLatestOnly"});
}

void CheckServiceInstance(Checker& c, const json& o) {
  const json spec = Obj(o, "spec");
  // Each of the two questions asks whether at least one way of naming the class or the plan is
  // filled in. Both errors are put on "spec", so an instance that names neither gets two entries
  // for that field.
  const bool klass = !Str(spec, "clusterServiceClassExternalName").empty() ||
                     !Str(spec, "clusterServiceClassExternalID").empty() ||
                     !Str(spec, "clusterServiceClassName").empty() ||
                     !Str(spec, "serviceClassExternalName").empty() ||
                     !Str(spec, "serviceClassName").empty() ||
                     Obj(spec, "clusterServiceClassRef").contains("name");
  const bool plan = !Str(spec, "clusterServicePlanExternalName").empty() ||
                    !Str(spec, "clusterServicePlanExternalID").empty() ||
                    !Str(spec, "clusterServicePlanName").empty() ||
                    !Str(spec, "servicePlanExternalName").empty() ||
                    !Str(spec, "servicePlanName").empty() ||
                    Obj(spec, "clusterServicePlanRef").contains("name");
  if (!klass) {
    c.Required("spec",
               "exactly one of clusterServiceClassExternalName, "
               "clusterServiceClassExternalID, clusterServiceClassName, "
               "serviceClassExternalName, serviceClassExternalID, or serviceClassName "
               "required");
  }
  if (!plan) {
    c.Required("spec",
               "exactly one of clusterServicePlanExternalName, "
               "clusterServicePlanExternalID, clusterServicePlanName, "
               "servicePlanExternalName, servicePlanExternalID, or servicePlanName "
               "required");
  }
}

void CheckServiceBinding(Checker& c, const json& o, const json* existing) {
  const json spec = Obj(o, "spec");
  // Tested before Subdomain, though that would also report an empty name as required; a name that
  // is present goes on to the check of its shape.
  const json instance = Val(Obj(spec, "instanceRef"), "name", json(""));
  if (instance == "") {
    c.Required("spec.instanceRef.name");
  } else {
    c.Subdomain("spec.instanceRef.name", instance);
  }
  if (!Str(spec, "secretName").empty()) c.Subdomain("spec.secretName", spec["secretName"]);
  if (existing) {
    json before = Obj(*existing, "spec"), after = spec;
    // Only these two fields are compared, so others, such as the parameters, may change. An absent
    // field reads as null on both sides. value() throws on anything but an object, which Obj rules
    // out here.
    if (before.value("instanceRef", json()) != after.value("instanceRef", json()) ||
        before.value("secretName", json()) != after.value("secretName", json())) {
      c.Forbidden("spec", "Updates to spec are not allowed (except for parameters)");
    }
  }
}

}  // namespace

bool IsDns1123Label(const std::string& s) { return s.size() <= 63 && LabelShape(s); }

bool IsDns1123Subdomain(const std::string& s) {
  if (s.empty() || s.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    // For "a.b" the parts are "a" from 0 and "b" from 2. After a trailing dot start equals the
    // size, which substr allows, and the empty part is refused. The parts have no length limit of
    // their own; only the whole is held to 253.
    if (!LabelShape(std::string_view(s).substr(
            start, dot == std::string::npos ? std::string::npos : dot - start))) {
      return false;
    }
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

bool IsDns1035Label(const std::string& s) {
  // The label test comes first and refuses an empty string, so s[0] is there to read. Beyond it
  // only the first character matters: "web1" passes and "1web" doesn't.
  return IsDns1123Label(s) && s[0] >= 'a' && s[0] <= 'z';
}

// Returns nullopt when the object is accepted, else the finished error response. A non-null
// existing marks an update and turns on the comparisons with the stored object in the kinds that
// have them.
std::optional<Response> CheckObject(const ResourceInfo& info, const json& object,
                                    const json* existing) {
  Checker c;
  const json meta = Obj(object, "metadata");
  CheckOwnerReferences(c, meta);
  CheckAnnotations(c, meta);
  const std::string gr = Server::GrOf(info);
  // The key is the group, a slash and the resource, with nothing before the slash for the core
  // group. A resource that matches no branch gets only the metadata checks above.
  if (gr == "/pods") {
    CheckPod(c, object, existing);
  } else if (gr == "apps/deployments") {
    CheckDeployment(c, object, existing);
  } else if (gr == "apps.halvoreen.io/deploymentconfigs") {
    CheckDeploymentConfig(c, object);
  } else if (gr == "/services") {
    CheckService(c, object, existing);
  } else if (gr == "/persistentvolumeclaims") {
    CheckClaim(c, object, existing);
  } else if (gr == "/secrets") {
    CheckSecret(c, object, existing);
  } else if (gr == "networking.k8s.io/ingresses") {
    CheckIngress(c, object);
  } else if (gr == "route.halvoreen.io/routes") {
    CheckRoute(c, object);
  } else if (gr == "build.halvoreen.io/buildconfigs") {
    CheckBuildConfig(c, object);
  } else if (gr == "servicecatalog.k8s.io/serviceinstances") {
    CheckServiceInstance(c, object);
  } else if (gr == "servicecatalog.k8s.io/servicebindings") {
    CheckServiceBinding(c, object, existing);
  }
  // This must come before the field errors are looked at: a secret with both a bad key and broken
  // base64 gets only the decoding message, as a bad request.
  if (!c.decode_error.empty()) return BadRequest(c.decode_error);
  if (c.errors.empty()) return std::nullopt;
  // The message lists every refused field; one alone stands without brackets.
  std::string list;
  json causes = json::array();
  for (const auto& e : c.errors) {
    // One error reads "spec.ports: Required value"; two read "[first: detail, second: detail]".
    // The same errors go into causes one by one, so a client can read them without parsing the
    // text.
    list += (list.empty() ? "" : ", ") + e.field + ": " + e.detail;
    causes.push_back({{"reason", e.reason}, {"message", e.detail}, {"field", e.field}});
  }
  if (c.errors.size() > 1) list = "[" + list + "]";
  const std::string name = Val(meta, "name", "");
  json details = {{"name", name}};
  // The core group has an empty name, and then the key is left out of the details altogether.
  if (!info.group.empty()) details["group"] = info.group;
  details["kind"] = info.kind;
  details["causes"] = causes;
  return StatusResponse(422, "Invalid",
                        fmt::format("{} {} is invalid: {}", info.kind, gofmt::Quote(name), list),
                        details);
}

}  // namespace zevo::testingutil::fakecluster
