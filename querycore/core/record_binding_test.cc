#include "querycore/record_binding.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace querycore {
namespace {

// Records shaped like the programs' own: a nested record, every kind, and
// members whose names differ from their keys.
struct Inner {
  // cppcheck-suppress unusedStructMember ; bound through the key table
  std::string Status;
  bool Running = false;
  std::int64_t PID = 0;
  bool operator==(const Inner&) const = default;
};
struct Outer {
  std::string Name;
  // cppcheck-suppress unusedStructMember ; bound through the key table
  std::string MACAddress;
  std::int64_t Restarts = 0;
  Inner State;
  bool operator==(const Outer&) const = default;
};

constexpr FieldSpec kInnerFields[] = {
    Bind<&Inner::Status>("Status"),
    Bind<&Inner::Running>("Running"),
    Bind<&Inner::PID>("Pid"),
};
constexpr RecordSchema kInnerSchema{kInnerFields};
constexpr FieldSpec kOuterFields[] = {
    Bind<&Outer::Name>("name"),
    Bind<&Outer::MACAddress>("MacAddress"),
    Bind<&Outer::Restarts>("restarts"),
    Bind<&Outer::State>("state", kInnerSchema),
};
constexpr RecordSchema kOuterSchema{kOuterFields};

// The binder's error for `body`, or "" when it binds.
template <class Record>
std::string BindErrorOf(std::string_view body, const RecordSchema& schema,
                        Record& record) {
  return ErrorOf(
      [&](std::string* err) { return BindJson(body, schema, record, err); });
}

struct BindCase {
  const char* what;
  std::string body;
  Outer expected;
};
void PrintTo(const BindCase& c, std::ostream* os) { *os << c.what; }

class BindsRecord : public testing::TestWithParam<BindCase> {};

TEST_P(BindsRecord, ToExpectedValues) {
  const BindCase& c = GetParam();
  Outer record;
  EXPECT_EQ(BindErrorOf(c.body, kOuterSchema, record), "");
  EXPECT_EQ(record, c.expected);
}

const Outer kEmpty{};

INSTANTIATE_TEST_SUITE_P(
    Bodies, BindsRecord,
    testing::Values(
        BindCase{"every kind",
                 R"({"name":"box1","MacAddress":"m","restarts":-3,)"
                 R"("state":{"Status":"running","Running":true,"Pid":42}})",
                 {"box1", "m", -3, {"running", true, 42}}},
        BindCase{"top-level null", " null ", kEmpty},
        BindCase{"null members keep their values",
                 R"({"name":"a","name":null,"restarts":null,"state":null})",
                 {"a", "", 0, {}}},
        BindCase{"unknown members of any shape are skipped",
                 R"({"x":{"a":[1,{"b":[[],{}]},"s\"\\"],"c":1e999},)"
                 R"("name":"n","y":[true,false,null,-0.5E+3]})",
                 {"n", "", 0, {}}},
        BindCase{"keys match ignoring letter case, later duplicates win",
                 R"({"NAME":"upper","MACADDRESS":"mac","State":{"STATUS":"s"},)"
                 R"("name":"exact","nAmE":"later"})",
                 {"later", "mac", 0, {"s", false, 0}}},
        BindCase{"escaped keys are decoded before matching",
                 R"({"na\u006De":"n"})",
                 {"n", "", 0, {}}},
        BindCase{"duplicate nested objects bind over each other",
                 R"({"state":{"Status":"a","Pid":1},"state":{"Pid":2}})",
                 {"", "", 0, {"a", false, 2}}},
        BindCase{"64-bit limits",
                 R"({"restarts":-9223372036854775808})",
                 {"", "", INT64_MIN, {}}},
        BindCase{
            "escapes, surrogate pairs and bad UTF-8",
            "{\"name\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00"
            "|\\ud800|\\udc00|\\ud800\\u0041|\xE2\x82|\xC0\x80|\xED\xA0\x80"
            "|\xF4\x90\x80\x80|\xF0\x9F\x98\x80\"}",
            {"\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80"
             "|\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD"
             "A|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD"
             "|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
             "|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
             "|\xF0\x9F\x98\x80",
             "",
             0,
             {}}},
        BindCase{"NUL escape and DEL stay in the text",
                 std::string("{\"name\":\"a\\u0000b\x7F\"}"),
                 {std::string("a\0b\x7F", 4), "", 0, {}}},
        BindCase{"nesting just under the limit in an unknown member",
                 "{\"deep\":" + std::string(9999, '[') +
                     std::string(9999, ']') + "}",
                 kEmpty}),
    CaseName<BindCase>);

struct FailCase {
  const char* what;
  std::string body;
  std::string error;
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.what; }

class FailsToBind : public testing::TestWithParam<FailCase> {};

TEST_P(FailsToBind, WithExpectedText) {
  const FailCase& c = GetParam();
  Outer record;
  record.Name = "untouched";
  EXPECT_EQ(BindErrorOf(c.body, kOuterSchema, record), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    TypeErrors, FailsToBind,
    testing::Values(
        FailCase{"number for a text", R"({"name":1})",
                 "cannot bind number to name: expected a text"},
        FailCase{
            "fraction for a whole number", R"({"restarts":1.0})",
            "cannot bind number to restarts: expected a 64-bit whole number"},
        FailCase{
            "exponent for a whole number", R"({"restarts":1e3})",
            "cannot bind number to restarts: expected a 64-bit whole number"},
        FailCase{
            "just past the 64-bit range", R"({"restarts":9223372036854775808})",
            "cannot bind number to restarts: expected a 64-bit whole number"},
        FailCase{
            "string for a whole number", R"({"restarts":"3"})",
            "cannot bind string to restarts: expected a 64-bit whole number"},
        FailCase{"string for a nested flag", R"({"state":{"Running":"yes"}})",
                 "cannot bind string to state.Running: expected a flag (true "
                 "or false)"},
        FailCase{"string for a nested record", R"({"state":"up"})",
                 "cannot bind string to state: expected an object"},
        FailCase{"array for a text", R"({"MacAddress":["a"]})",
                 "cannot bind array to MacAddress: expected a text"},
        FailCase{
            "object for a whole number", R"({"restarts":{"a":1}})",
            "cannot bind object to restarts: expected a 64-bit whole number"},
        FailCase{
            "case-variant key reports the table's spelling",
            R"({"STATE":{"pid":true}})",
            "cannot bind bool to state.Pid: expected a 64-bit whole number"},
        FailCase{"first error wins while binding goes on",
                 R"({"name":true,"restarts":"x","state":{"Pid":1.5}})",
                 "cannot bind bool to name: expected a text"},
        FailCase{"top-level array", "[]",
                 "cannot bind array to the reply: expected an object"},
        FailCase{"top-level string", R"("s")",
                 "cannot bind string to the reply: expected an object"},
        FailCase{"top-level number", "1",
                 "cannot bind number to the reply: expected an object"},
        FailCase{"top-level flag", "true",
                 "cannot bind bool to the reply: expected an object"},
        FailCase{"a later syntax error outranks a type error", R"({"name":1,})",
                 "invalid character '}' looking for beginning of object key "
                 "string"}),
    CaseName<FailCase>);

TEST(BindJson, SyntaxErrorLeavesRecordUntouched) {
  Outer record;
  record.Restarts = 7;
  EXPECT_EQ(BindErrorOf(R"({"name":"a","restarts":1,"state":{"Pid":2}} x)",
                        kOuterSchema, record),
            "invalid character 'x' after top-level value");
  EXPECT_EQ(record, (Outer{"", "", 7, {}}));
}

TEST(BindJson, ExactKeyMatchComesBeforeCaseFolding) {
  struct Pair {
    std::string Lower;
    std::string Upper;
  };
  static constexpr FieldSpec kFields[] = {Bind<&Pair::Lower>("key"),
                                          Bind<&Pair::Upper>("KEY")};
  Pair pair;
  EXPECT_EQ(BindErrorOf(R"({"KEY":"u","key":"l","Key":"first row"})",
                        RecordSchema{kFields}, pair),
            "");
  EXPECT_EQ(pair.Lower, "first row");
  EXPECT_EQ(pair.Upper, "u");
}

// Keys of the programs' own tables that hold an "s" or a "k".
struct Keyed {
  // cppcheck-suppress unusedStructMember ; bound through the key table
  std::string State;
  // cppcheck-suppress unusedStructMember ; bound through the key table
  std::string OOMKilled;
  // cppcheck-suppress unusedStructMember ; bound through the key table
  std::string Restarts;
  bool operator==(const Keyed&) const = default;
};

constexpr FieldSpec kKeyedFields[] = {
    Bind<&Keyed::State>("State"),
    Bind<&Keyed::OOMKilled>("OOMKilled"),
    Bind<&Keyed::Restarts>("restarts"),
};

struct KeyCase {
  const char* what;
  std::string key;  // as written in the body, between the quotes
  Keyed expected;   // the member the key binds holds "v"
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }

class MatchesKey : public testing::TestWithParam<KeyCase> {};

TEST_P(MatchesKey, UnderSimpleCaseFolding) {
  const KeyCase& c = GetParam();
  Keyed record;
  EXPECT_EQ(BindErrorOf("{\"" + c.key + "\":\"v\"}", RecordSchema{kKeyedFields},
                        record),
            "");
  EXPECT_EQ(record, c.expected);
}

const Keyed kState{"v", "", ""};
const Keyed kOOMKilled{"", "v", ""};
const Keyed kRestarts{"", "", "v"};
const Keyed kNone{};

INSTANTIATE_TEST_SUITE_P(
    Keys, MatchesKey,
    testing::Values(
        KeyCase{"exact", "State", kState},
        KeyCase{"ASCII case", "sTATE", kState},
        KeyCase{"long s for s", "\xC5\xBFtate", kState},
        KeyCase{"long s for a capital S", "\xC5\xBFTATE", kState},
        KeyCase{"long s twice", "re\xC5\xBFtart\xC5\xBF", kRestarts},
        KeyCase{"long s as an escape", "\\u017Ftate", kState},
        KeyCase{"Kelvin sign for K", "OOM\xE2\x84\xAAilled", kOOMKilled},
        KeyCase{"Kelvin sign for k in lower case", "oom\xE2\x84\xAAilled",
                kOOMKilled},
        KeyCase{"Kelvin sign as an escape", "OOM\\u212Ailled", kOOMKilled},
        KeyCase{"Kelvin sign for a letter other than k", "\xE2\x84\xAAtate",
                kNone},
        KeyCase{"long s for a letter other than s", "OOMKi\xC5\xBFled", kNone},
        KeyCase{"capital sharp s folds to sharp s",
                "\xE1\xBA\x9E"
                "tate",
                kNone},
        KeyCase{"dotted capital I folds only in full or Turkic folding",
                "OOMK\xC4\xB0lled", kNone},
        KeyCase{"dotless i folds to itself", "OOMK\xC4\xB1lled", kNone},
        KeyCase{"fullwidth S folds to fullwidth s", "\xEF\xBC\xB3tate", kNone},
        KeyCase{"overlong s, repaired to U+FFFD", "\xC1\xB3tate", kNone},
        KeyCase{"long s cut short, repaired to U+FFFD", "\xC5tate", kNone},
        KeyCase{"Kelvin sign cut short, repaired to U+FFFD", "OOM\xE2\x84illed",
                kNone},
        KeyCase{"overlong Kelvin sign, repaired to U+FFFD",
                "OOM\xF0\x82\x84\xAAilled", kNone},
        KeyCase{"lone surrogate escape, repaired to U+FFFD", "\\uDC7Ftate",
                kNone},
        KeyCase{"long s then a stray continuation byte", "\xC5\xBF\xBFtate",
                kNone},
        KeyCase{"folded key one letter short", "\xC5\xBFtat", kNone},
        KeyCase{"folded key one letter long", "\xC5\xBFtates", kNone}),
    CaseName<KeyCase>);

TEST(BindJson, TypeErrorStillBindsTheRest) {
  Outer record;
  EXPECT_EQ(BindErrorOf(R"({"name":1,"restarts":5,"state":{"Pid":6}})",
                        kOuterSchema, record),
            "cannot bind number to name: expected a text");
  EXPECT_EQ(record.Restarts, 5);
  EXPECT_EQ(record.State.PID, 6);
}

}  // namespace
}  // namespace querycore
