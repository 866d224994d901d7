/*
 * Loads a devfile, turns its text into JSON and checks it against the schema of its version.
 * Populate runs the steps in a fixed order, each working on the member the one before it filled:
 * absolute path, raw content, apiVersion, schema text. ValidateDevfileSchema comes later and needs
 * both the content and the schema text. It parses fresh copies of the two, adapts them to the
 * validator (whole numbers to integers, patterns to RE2) and condenses the reported failures into
 * one message. The stored texts stay as they were.
 */
#include "pkg/devfile/parser/context/context.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <stdexcept>

#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/constraint_builder.hpp>
#include <valijson/constraints/concrete_constraints.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>

#include "lib/klog/klog.h"
#include "lib/yamljson/yamljson.h"
#include "pkg/devfile/parser/data/versions.h"
#include "pkg/util/util.h"

namespace zevo::devfile::parser::context {
namespace {

namespace fs = testingutil::filesystem;

// JSON Schema counts a number with a zero fraction (8080.0) as an integer; the
// validator looks at how the value is stored, so such numbers are stored as
// integers before it sees them.
void StoreWholeNumbersAsIntegers(nlohmann::json& value) {
  if (value.is_structured()) {
    for (auto& item : value) StoreWholeNumbersAsIntegers(item);
  } else if (value.is_number_float()) {
    double d = value.get<double>();
    // The cast is defined only if the value fits, so the bounds stay a little inside the 64-bit
    // range of about 9.223e18. 8080.0 becomes 8080, while 1.5 and 1e19 stay floating-point
    // numbers.
    if (std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) value = static_cast<std::int64_t>(d);
  }
}

// Leading Unicode white space (ASCII, NEL, NBSP and the general spaces).
std::size_t SkipSpace(std::string_view s) {
  // A byte offset, not a count of characters: a no-break space followed by "{" gives 2. Text of
  // white space alone gives its full size.
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      ++i;
      continue;
    }
    auto rest = s.substr(i);
    static constexpr std::string_view kWide[] = {"\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80",
                                                 "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf",
                                                 "\xe2\x81\x9f", "\xe3\x80\x80"};
    bool wide = false;
    for (auto w : kWide) {
      if (rest.starts_with(w)) {
        i += w.size();
        wide = true;
        break;
      }
    }
    // U+2000..U+200A
    if (!wide && rest.size() >= 3 && rest[0] == '\xe2' && rest[1] == '\x80' &&
        static_cast<unsigned char>(rest[2]) >= 0x80 &&
        static_cast<unsigned char>(rest[2]) <= 0x8a) {
      i += 3;
      wide = true;
    }
    // Nothing matched, so i did not move and another round would repeat forever.
    if (!wide) break;
  }
  return i;
}

// "components.0.type" from valijson's context ["<root>", "[components]", "[0]", "[type]"].
std::string FieldPath(const std::vector<std::string>& context) {
  // The root marker is dropped and the brackets are stripped, so a violation on the document
  // itself leaves the path empty and is shown as "(root)".
  std::string path;
  for (const auto& element : context) {
    if (element == "<root>") continue;
    std::string_view name = element;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
      name = name.substr(1, name.size() - 2);
    }
    if (!path.empty()) path += '.';
    path += name;
  }
  return path.empty() ? "(root)" : path;
}

// The schema's "pattern" keywords are checked with RE2, whose time is linear
// in the text: the validator's own check uses std::regex, which recurses once
// per character and overflows the stack on a long text. The keywords are
// moved out of the validator's copy of the schema to kLinearPattern, which
// the validator hands to LinearPatternConstraint.
constexpr const char* kLinearPattern = "x-zevo-linear-pattern";

// One compiled pattern as a constraint of the validator. Copies share the RE2 object, which cannot
// be copied itself.
class LinearPatternConstraint : public valijson::constraints::PolyConstraint {
 public:
  explicit LinearPatternConstraint(std::shared_ptr<const RE2> pattern)
      : pattern_(std::move(pattern)) {}

  bool validate(const valijson::adapters::Adapter& target, const std::vector<std::string>& context,
                valijson::ValidationResults* results) const override {
    // As the validator's own check: only strings are matched.
    if (!target.isString()) return true;
    // A match anywhere in the text is enough, as JSON Schema asks; a pattern that must cover the
    // whole text has to carry its own anchors.
    if (RE2::PartialMatch(target.asString(), *pattern_)) return true;
    if (results) {
      results->pushError(context, "Failed to match regex specified by 'pattern' constraint.");
    }
    return false;
  }

 private:
  // The caller supplies raw memory of at least sizeOf() bytes, so the two functions must name the
  // same class.
  valijson::constraints::Constraint* cloneInto(void* memory) const override {
    return new (memory) LinearPatternConstraint(*this);
  }
  size_t sizeOf() const override { return sizeof(LinearPatternConstraint); }

  std::shared_ptr<const RE2> pattern_;
};

// Turns the value of a kLinearPattern keyword into a constraint while the schema is being parsed.
// Both failures are thrown because make has no error result; ValidateDevfileSchema catches them
// around populateSchema.
class LinearPatternBuilder : public valijson::ConstraintBuilder {
 public:
  valijson::constraints::Constraint* make(const valijson::adapters::Adapter& value) const override {
    if (!value.isString()) throw std::runtime_error("'pattern' should have a string value");
    RE2::Options options;
    options.set_log_errors(false);
    auto pattern = std::make_shared<const RE2>(value.asString(), options);
    if (!pattern->ok()) {
      throw std::runtime_error("the pattern " + value.asString() +
                               " is not valid: " + pattern->error());
    }
    return new LinearPatternConstraint(std::move(pattern));
  }
};

// Moves every "pattern" keyword of `schema` to kLinearPattern. Values that
// are data rather than schemas (const, enum, default, examples) are left
// alone, and so is a property that happens to be called "pattern".
void MovePatterns(nlohmann::json& schema) {
  if (schema.is_array()) {
    for (auto& item : schema) MovePatterns(item);
    return;
  }
  if (!schema.is_object()) return;
  // Moved before the walk below, which would otherwise be altering the object it iterates over.
  if (auto found = schema.find("pattern"); found != schema.end() && found->is_string()) {
    schema[kLinearPattern] = std::move(*found);
    schema.erase("pattern");
  }
  for (auto& [key, value] : schema.items()) {
    if (key == "const" || key == "enum" || key == "default" || key == "examples") continue;
    // The keys in these objects are names chosen by the schema's writer, so only their values are
    // walked as schemas. With {"properties": {"pattern": {"pattern": "^a"}}} the outer "pattern"
    // stays and the inner one is moved.
    if (key == "properties" || key == "definitions" || key == "patternProperties") {
      if (value.is_object()) {
        for (auto& [name, property] : value.items()) MovePatterns(property);
      }
      continue;
    }
    MovePatterns(value);
  }
}

struct Violation {
  std::string path;
  std::string description;
  // Cleared by Condense, which marks entries first and collects the rest afterwards, so that
  // indexes stay valid meanwhile.
  bool keep = true;
};

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.starts_with(prefix);
}

// The validator also reports every level that a failure passed through and
// the failed branches of anyOf/oneOf; people want the failures themselves.
std::vector<Violation> Condense(std::vector<Violation> all) {
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& d = all[i].description;
    if (StartsWith(d, "Failed to validate item #") ||
        StartsWith(d, "Failed to validate against schema associated with property name") ||
        StartsWith(d, "Failed to validate against child schema #") ||
        StartsWith(d, "Failed to validate against a conditional schema")) {
      all[i].keep = false;
      continue;
    }
    bool combinator = StartsWith(d, "Failed to validate against any") ||
                      StartsWith(d, "Failed to validate against exactly one");
    if (!combinator) continue;
    // Looks only backwards, since a combinator is reported after the failures of its branches. At
    // one path, "Missing required property" followed by "Failed to validate against any" leaves
    // just the second; a branch failure at a deeper path, such as components.0.type, is kept.
    for (std::size_t j = 0; j < i; ++j) {
      const auto& earlier = all[j].description;
      if (all[j].path == all[i].path &&
          (StartsWith(earlier, "Missing required property") ||
           StartsWith(earlier, "Failed to validate against any") ||
           StartsWith(earlier, "Failed to validate against exactly one"))) {
        all[j].keep = false;
      }
    }
  }
  std::vector<Violation> kept;
  for (auto& v : all) {
    if (v.keep) kept.push_back(std::move(v));
  }
  return kept;
}

}  // namespace

DevfileCtx::DevfileCtx(std::string path, std::shared_ptr<fs::Filesystem> fs)
    : relPath_(std::move(path)), Fs_(fs ? std::move(fs) : std::make_shared<fs::DefaultFs>()) {}

// Stops at the first failure, leaving what earlier steps stored in place. The support check stands
// before the schema step, so an unknown version is reported as unsupported rather than as a failed
// schema lookup.
Status DevfileCtx::Populate() {
  auto abs = util::GetAbsPath(relPath_);
  if (!abs) return std::unexpected(abs.error());
  absPath_ = *abs;
  klog::Infof(4, "absolute devfile path: '{}'", absPath_);
  if (auto s = SetDevfileContent(); !s) return s;
  if (auto s = SetDevfileAPIVersion(); !s) return s;
  if (!IsApiVersionSupported()) {
    return Failf("devfile apiVersion '{}' not supported in zevo", apiVersion_);
  }
  klog::Infof(4, "devfile apiVersion '{}' is supported in zevo", apiVersion_);
  return SetDevfileJSONSchema();
}

Status DevfileCtx::SetDevfileContent() {
  auto data = Fs_->ReadFile(absPath_);
  if (!data) {
    return WrapFail(data.error(), fmt::format("failed to read devfile from path '{}'", absPath_));
  }
  auto json = YAMLToJSON(*data);
  if (!json) return std::unexpected(json.error());
  rawContent_ = std::move(*json);
  return {};
}

Status DevfileCtx::SetDevfileAPIVersion() {
  nlohmann::json doc;
  // Content starting with "{" came through YAMLToJSON unparsed, so this is where its syntax is
  // first checked.
  try {
    doc = nlohmann::json::parse(rawContent_);
  } catch (const nlohmann::json::exception& e) {
    return WrapFail(Error(e.what()), "failed to decode devfile json");
  }
  if (!doc.is_object() && !doc.is_null()) {
    return WrapFail(Errorf("cannot decode {} into an object", doc.type_name()),
                    "failed to decode devfile json");
  }
  if (doc.is_null() || !doc.contains("apiVersion"))
    return Fail("apiVersion not present in devfile");
  const auto& version = doc["apiVersion"];
  // Null and "" are told apart from a wrong type: both count as empty, while the number 1.0 fails
  // below with "not number 1.0".
  if (version.is_null() || (version.is_string() && version.get_ref<const std::string&>().empty())) {
    return Fail("apiVersion in devfile cannot be empty");
  }
  if (!version.is_string()) {
    return Failf("apiVersion in devfile must be a string, not {} {}", version.type_name(),
                 version.dump());
  }
  apiVersion_ = version.get<std::string>();
  klog::Infof(4, "devfile apiVersion: '{}'", apiVersion_);
  return {};
}

Status DevfileCtx::SetDevfileJSONSchema() {
  auto schema = data::GetDevfileJSONSchema(apiVersion_);
  if (!schema) return std::unexpected(schema.error());
  jsonSchema_ = std::move(*schema);
  return {};
}

bool DevfileCtx::IsApiVersionSupported() const { return data::IsApiVersionSupported(apiVersion_); }

Status DevfileCtx::ValidateDevfileSchema() {
  // With exceptions off, bad text gives a discarded value. That also covers a context that was
  // never populated, whose empty texts are not valid JSON.
  nlohmann::json schema_doc = nlohmann::json::parse(jsonSchema_, nullptr, false);
  if (schema_doc.is_discarded()) {
    return WrapFail(Error("the schema is not valid JSON"), "failed to validate devfile schema");
  }
  nlohmann::json doc = nlohmann::json::parse(rawContent_, nullptr, false);
  if (doc.is_discarded()) {
    return WrapFail(Error("the devfile is not valid JSON"), "failed to validate devfile schema");
  }
  StoreWholeNumbersAsIntegers(doc);
  MovePatterns(schema_doc);
  valijson::Schema schema;
  try {
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    // Registered before populateSchema, which would otherwise pass over the unknown keyword and
    // leave patterns unchecked. The parser takes ownership of the builder.
    parser.addConstraintBuilder(kLinearPattern, new LinearPatternBuilder());
    valijson::adapters::NlohmannJsonAdapter schema_adapter(schema_doc);
    parser.populateSchema(schema_adapter, schema);
  } catch (const std::exception& e) {
    return WrapFail(Error(e.what()), "failed to validate devfile schema");
  }
  valijson::Validator validator;
  valijson::ValidationResults results;
  // The adapter refers to doc without copying it, so doc must outlive the validation.
  valijson::adapters::NlohmannJsonAdapter doc_adapter(doc);
  bool valid = false;
  try {
    valid = validator.validate(schema, doc_adapter, &results);
  } catch (const std::exception& e) {
    return WrapFail(Error(e.what()), "failed to validate devfile schema");
  }
  if (!valid) {
    std::string message = "invalid devfile schema. errors :\n";
    std::vector<Violation> violations;
    valijson::ValidationResults::Error error;
    // Popping empties results from the oldest entry on, the order Condense depends on.
    while (results.popError(error)) {
      violations.push_back({FieldPath(error.context), error.description});
    }
    for (const auto& v : Condense(std::move(violations))) {
      message += "- " + v.path + ": " + v.description + "\n";
    }
    return Fail(std::move(message));
  }
  klog::Infof(4, "validated devfile schema");
  return {};
}

Result<std::string> YAMLToJSON(std::string_view data) {
  // Only the first character after the white space is looked at, and the text is returned with
  // that white space and without a syntax check.
  if (data.substr(SkipSpace(data)).starts_with(jsonPrefix)) return std::string(data);
  auto json = yamljson::ToJSONText(data);
  if (!json) return WrapFail(json.error(), "failed to convert devfile yaml to json");
  klog::Infof(4, "converted devfile YAML to JSON");
  return json;
}

}  // namespace zevo::devfile::parser::context
