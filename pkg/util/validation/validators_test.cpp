/*
 * Pins the exact refusal texts of the prompt validators, how they combine, and the JSON form of a
 * parameter's declaration. Most cases go through one helper that turns a status into plain text,
 * so that a single table can hold both accepted and refused answers. The wording of a message is
 * therefore part of what is tested, including text that comes from the label, port and path
 * helpers in util.h.
 */
#include "pkg/util/validation/validators.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zevo::util::validation {
namespace {

// Shared by the name cases below; it has to match the text from the label check character for
// character.
const std::string kFormatProblem =
    "a DNS-1123 label must consist of lower case alphanumeric characters or '-', and must start "
    "and end with an alphanumeric character (e.g. 'my-name',  or '123-abc', regex used for "
    "validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')";
const std::string kLengthProblem = "must be no more than 63 characters";

// "" when accepted, else the refusal's text.
std::string Check(const Validator& validator, const std::any& answer) {
  // Folding success into the empty text works because each refusal expected here has a non-empty
  // message.
  auto status = validator(answer);
  return status ? "" : status.error().What();
}

TEST(ValidateNameTest, Problems) {
  EXPECT_TRUE(ValidateName("my-comp"));
  std::string long_lower(64, 'a');
  // 64 characters with a capital in front, so both the length and the format rule are broken at
  // once.
  std::string long_upper = "A" + std::string(63, 'a');
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"MyComp", "MyComp is not a valid name:  " + kFormatProblem},
      {long_lower, long_lower + " is not a valid name:  " + kLengthProblem},
      {long_upper, long_upper + " is not a valid name:  " + kLengthProblem + " " + kFormatProblem},
      {"", " is not a valid name:  " + kFormatProblem},
  };
  // In the long_upper case the length problem comes first and a single space separates the two
  // texts. The empty name leaves the message starting with a blank, since the name is printed as
  // given.
  for (const auto& c : cases) {
    auto status = ValidateName(c.name);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().What(), c.want);
  }
}

TEST(ValidatorsTest, Table) {
  // The type stored in answer matters as much as its value. Texts are wrapped in std::string
  // because a bare literal would be stored as const char*, which the validators do not take as
  // text. The bare 12, 8080, true and 1.5 are there to reach the refusals for other types.
  struct Case {
    const char* label;
    Validator validator;
    std::any answer;
    std::string want;  // "" = accepted
  } cases[] = {
      {"name ok", NameValidator, std::string("nodejs"), ""},
      {"name bad", NameValidator, std::string("Node"),
       "Node is not a valid name:  " + kFormatProblem},
      {"name not text", NameValidator, 12, "can only validate strings, got 12"},
      {"nil", NilValidator, std::any(), ""},
      {"int native", IntegerValidator, 42, ""},
      {"int64 native", IntegerValidator, static_cast<long long>(-7), ""},
      {"int text", IntegerValidator, std::string("-12"), ""},
      {"int text plus", IntegerValidator, std::string("+3"), ""},
      {"int text bad", IntegerValidator, std::string("12a"),
       "invalid integer value '12a': parsing \"12a\": invalid syntax"},
      {"int fraction", IntegerValidator, std::string("1.5"),
       "invalid integer value '1.5': parsing \"1.5\": invalid syntax"},
      {"int empty", IntegerValidator, std::string(""),
       "invalid integer value '': parsing \"\": invalid syntax"},
      {"int range", IntegerValidator, std::string("99999999999999999999"),
       "invalid integer value '99999999999999999999': parsing \"99999999999999999999\": value "
       "out of range"},
      {"int bool", IntegerValidator, true, "don't know how to convert true into an integer"},
      {"path missing", PathValidator, std::string("/no/such/path/here"),
       "path '/no/such/path/here' does not exist on the file system"},
      {"path ok", PathValidator, std::string("/"), ""},
      {"path not text", PathValidator, false, "can only validate strings, got false"},
      {"ports ok", PortsValidator, std::string("8080, 9090/udp"), ""},
      {"ports empty", PortsValidator, std::string(""), ""},
      {"ports bad", PortsValidator, std::string("8080/sctp"), "invalid port protocol sctp"},
      {"ports not text", PortsValidator, 8080, "can only validate strings, got 8080"},
      {"kv ok", KeyEqValFormatValidator, std::string("A=1,B=two words"), ""},
      {"kv empty", KeyEqValFormatValidator, std::string(""), ""},
      {"kv empty key and value", KeyEqValFormatValidator, std::string("=1, B="), ""},
      {"kv spaces", KeyEqValFormatValidator, std::string("A = 1"),
       "Spaces are not allowed in 'A = 1'"},
      {"kv trailing comma", KeyEqValFormatValidator, std::string("A=1,"),
       "Part '' does not have the correct format"},
      {"kv no equals", KeyEqValFormatValidator, std::string("A"),
       "Part 'A' does not have the correct format"},
      {"kv two equals", KeyEqValFormatValidator, std::string("A=1=2"),
       "Part 'A=1=2' does not have the correct format"},
      {"kv not text", KeyEqValFormatValidator, 1.5, "can only validate strings, got 1.5"},
      {"required empty", RequiredValidator, std::string(""), "Value is required"},
      {"required zero", RequiredValidator, 0, "Value is required"},
      {"required bool", RequiredValidator, false, ""},
      {"required text", RequiredValidator, std::string("x"), ""},
  };
  // The label is printed on failure, since the validators themselves have no printable name.
  for (const auto& c : cases) EXPECT_EQ(Check(c.validator, c.answer), c.want) << c.label;
}

TEST(GetValidatorForTest, Composes) {
  Validatable required_integer{.Required = true, .Type = "integer", .AdditionalValidators = {}};
  // The checks run in the order required, then integer, as the next expectations show.
  auto validator = GetValidatorFor(required_integer.AsValidatable());
  // The empty text would fail the integer check too; this message proves that the required check
  // ran first.
  EXPECT_EQ(Check(validator, std::string("")), "Value is required");
  EXPECT_EQ(Check(validator, std::string("abc")),
            "invalid integer value 'abc': parsing \"abc\": invalid syntax");
  EXPECT_EQ(Check(validator, std::string("5")), "");

  // A default declaration asks for nothing, so the empty text and a bare number are both accepted.
  auto anything = GetValidatorFor(Validatable{});
  EXPECT_EQ(Check(anything, std::string("")), "");
  EXPECT_EQ(Check(anything, 3), "");

  // Counts the calls of both extra validators; the lambdas hold it by reference, so it must
  // outlive the composed validator.
  int calls = 0;
  Validatable with_extra;
  // A type other than "integer" adds no check of its own, so the first extra validator is the
  // first one to run.
  with_extra.Type = "string";
  with_extra.AdditionalValidators = {[&](const std::any&) -> Status {
                                       ++calls;
                                       return Fail("first");
                                     },
                                     [&](const std::any&) -> Status {
                                       ++calls;
                                       return Fail("second");
                                     }};
  // "first" alone could also come from running both and keeping the earlier refusal; the count of
  // 1 rules that out.
  EXPECT_EQ(Check(GetValidatorFor(with_extra), std::string("x")), "first");
  EXPECT_EQ(calls, 1) << "the first refusal ends the chain";
}

// A false Required leaves its key out altogether, while the type is written in both cases. The
// extra validators are functions and do not appear in the output. The compared text is stable
// because nlohmann::json writes object keys in sorted order.
TEST(ValidatableTest, Json) {
  EXPECT_EQ(
      nlohmann::json(Validatable{.Required = true, .Type = "integer", .AdditionalValidators = {}})
          .dump(),
      R"({"required":true,"type":"integer"})");
  EXPECT_EQ(
      nlohmann::json(Validatable{.Required = false, .Type = "string", .AdditionalValidators = {}})
          .dump(),
      R"({"type":"string"})");
}

}  // namespace
}  // namespace zevo::util::validation
