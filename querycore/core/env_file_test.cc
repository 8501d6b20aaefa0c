/*
 * Checks .env handling at three levels: text through the parser, the choice of settings to apply,
 * and whole files loaded into the real environment. Each parser case in the main table runs twice,
 * once whole and once cut into pieces of several sizes, so a new row also tests the boundaries
 * between reads. The loading tests change process-wide state, the working directory and
 * environment variables, which their fixture prepares before and clears after each test. Files
 * without an end are loaded in a child process under a memory limit.
 */
#include "querycore/env_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_util.h"

namespace querycore {
namespace {

// The settings of `file`, or nothing when it is malformed (which must come
// with a reason).
std::optional<EnvSettings> Parse(std::string_view file) {
  EnvSettings settings;
  std::string err;
  if (!ParseEnvText(file, &settings, &err)) {
    EXPECT_FALSE(err.empty());
    return std::nullopt;
  }
  return settings;
}

// Takes a parser that the caller has fed, in whatever pieces it likes. Finish() moves the settings
// out, so call this once per parser.
std::optional<EnvSettings> Finished(EnvTextParser& parser) {
  EnvSettings settings;
  std::string err;
  if (!parser.Finish(&settings, &err)) return std::nullopt;
  return settings;
}

bool Load() {
  std::string err;
  return LoadEnvFile(&err);
}

using namespace std::string_literals;

// The documented example file, one setting per line.
constexpr std::string_view kExampleFile =
    "B=1\n"
    "T2 = abc \n"
    "export T3=abc\n"
    "exportT4=abc\n"
    "T5: abc\n"
    "T6=a:b\n"
    "T7:B=C\n"
    "T8=abc # note\n"
    "T9=abc#note\n"
    "T10=\"x # y\"\n"
    "T11=abc # it's\n"
    "T12='a$B'\n"
    "T13=x$B\n"
    "T14=x${B}y\n"
    "T15=x\\$B\n"
    "T16=$(B)\n"
    "T17=$b\n"
    "T18=$HOME\n"
    "T19=\"a\\nb\"\n";

TEST(ParseEnvText, WorkedExample) {
  // Some results are easy to misread. T7 splits at the first separator of either kind. T9 loses
  // "#note" although no space precedes it, while T11 keeps its tail because the lone quote in
  // "it's" opens a stretch that is never closed. T17 stays "$b" because lower-case letters are not
  // reference name characters. T18 is empty because references see earlier lines of the file,
  // never the process's own HOME.
  const auto settings = Parse(kExampleFile);
  ASSERT_TRUE(settings.has_value());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"B", "1"},          {"T2", "abc"},         {"T3", "abc"},
      {"exportT4", "abc"}, {"T5", "abc"},         {"T6", "a:b"},
      {"T7", "B=C"},       {"T8", "abc"},         {"T9", "abc"},
      {"T10", "x # y"},    {"T11", "abc # it's"}, {"T12", "a$B"},
      {"T13", "x1"},       {"T14", "x1y"},        {"T15", "x$B"},
      {"T16", "(B)"},      {"T17", "$b"},         {"T18", ""},
      {"T19", "a\nb"},
  };
  // The loop below finds missing or wrong settings; only the size reveals an extra one.
  EXPECT_EQ(settings->size(), expected.size());
  for (const auto& [name, value] : expected) {
    auto found = settings->find(name);
    // Must be an ASSERT: the next line reads through the iterator.
    ASSERT_NE(found, settings->end()) << name;
    EXPECT_EQ(found->second, value) << name;
  }
}

struct ParseCase {
  const char* what;
  std::string file;
  std::optional<EnvSettings> expected;  // nullopt: the parse must fail
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.what; }

// "A=xx", then `times` lines that each double A through references.
std::string Doublings(int times) {
  // A starts with 2 bytes, so n further lines make it 2^(n+1) bytes: 25 lines reach exactly 64 MiB
  // (2^26), and the 26th is refused.
  std::string file = "A=xx\n";
  for (int i = 0; i < times; ++i) file += "A=$A${A}\n";
  return file;
}

class ParseEnvTextCases : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseEnvTextCases, GivesExpectedSettings) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(Parse(c.file), c.expected) << c.what;
}

// A file read in pieces gives what the whole file gives, wherever the pieces
// are cut: inside a line, between CR and LF, just before or after an LF.
TEST_P(ParseEnvTextCases, SameWhenFedInPieces) {
  const ParseCase& c = GetParam();
  // Pieces of 1 byte cut at every possible place. With 65535, a line of that many bytes arrives
  // whole and its LF comes alone in the next piece, so the parser must accept a held line one byte
  // short of its limit.
  for (const std::size_t piece : {1, 2, 3, 4096, 65535}) {
    EnvTextParser parser;
    std::string_view rest = c.file;
    bool fed = true;
    while (fed && !rest.empty()) {
      // Stops at the first refusal, as the file reader does; Finish() must then still report the
      // failure.
      fed = parser.Feed(rest.substr(0, piece));
      // The last piece may be shorter than the rest, and removing more than a view holds is
      // undefined.
      rest.remove_prefix(std::min(piece, rest.size()));
    }
    // Feeding stops early only for a file that is malformed.
    EXPECT_TRUE(fed || !c.expected.has_value()) << c.what << ", " << piece;
    EXPECT_EQ(Finished(parser), c.expected) << c.what << ", " << piece;
  }
}

// "A=" plus padding so that the whole line is `size` bytes.
std::string LineOfSize(std::size_t size) {
  // The size must be at least 2 for the name and "="; the value gets the remainder, so 65535 gives
  // 65533 bytes of "x".
  std::string line(size, 'x');
  line.replace(0, 2, "A=");
  return line;
}

// The 65536-byte limit counts CR and LF, so 65535 bytes plus LF fit but 65535 plus CRLF do not. A
// byte-order mark is not white space: the line it begins is no comment, and cutting at "#" leaves
// the mark alone, without a separator. In "A=x # it's # still # here's # gone" the piece with
// "it's" opens a kept stretch, "still" lies inside it, "here's" is kept and closes it, and "gone"
// is dropped.
INSTANTIATE_TEST_SUITE_P(
    Edges, ParseEnvTextCases,
    testing::Values(
        ParseCase{"empty file", "", EnvSettings{}},
        ParseCase{"blank and comment lines only",
                  "\n   \n\t# note\n  # A=1\n\xE3\x80\x80\xC2\xA0\n#",
                  EnvSettings{}},
        ParseCase{"name alone between valid lines", "A=1\nLONELY\nB=2\n",
                  std::nullopt},
        ParseCase{"later line wins", "A=1\nA=2\n", EnvSettings{{"A", "2"}}},
        ParseCase{"CRLF like LF", "A=1\r\nB=\"x y\"\r\nC=3\r",
                  EnvSettings{{"A", "1"}, {"B", "x y"}, {"C", "3"}}},
        ParseCase{"last line without LF", "A=1\nB=2",
                  EnvSettings{{"A", "1"}, {"B", "2"}}},
        ParseCase{"line of 65535 bytes plus LF loads", LineOfSize(65535) + "\n",
                  EnvSettings{{"A", Repeat("x", 65533)}}},
        ParseCase{"line of 65536 bytes plus LF fails", LineOfSize(65536) + "\n",
                  std::nullopt},
        ParseCase{"line of 65534 bytes plus CRLF loads",
                  LineOfSize(65534) + "\r\n",
                  EnvSettings{{"A", Repeat("x", 65532)}}},
        ParseCase{"line of 65535 bytes plus CRLF fails",
                  LineOfSize(65535) + "\r\n", std::nullopt},
        ParseCase{"last line of 65535 bytes without LF loads",
                  LineOfSize(65535), EnvSettings{{"A", Repeat("x", 65533)}}},
        ParseCase{"last line of 65536 bytes without LF fails",
                  LineOfSize(65536), std::nullopt},
        ParseCase{"over-long comment line fails",
                  Repeat("#", 70000) + "\nA=1\n", std::nullopt},
        ParseCase{"byte-order mark before a comment fails",
                  "\xEF\xBB\xBF# note\nA=1\n", std::nullopt},
        ParseCase{"byte-order mark begins the first name",
                  "\xEF\xBB\xBF"
                  "A=1\n",
                  EnvSettings{{"\xEF\xBB\xBF"
                               "A",
                               "1"}}},
        ParseCase{"references see earlier lines only", "X=$Y\nY=2\nZ=${Y}$Y\n",
                  EnvSettings{{"X", ""}, {"Y", "2"}, {"Z", "22"}}},
        ParseCase{"double quotes keep an escaped reference",
                  "A=1\nB=\"\\$A\\\"$A\\\\\\r\"\n",
                  EnvSettings{{"A", "1"}, {"B", "$A\"1\\\r"}}},
        ParseCase{"value spaces trimmed, tabs kept", "A=  \tx\t  \n",
                  EnvSettings{{"A", "\tx\t"}}},
        ParseCase{"export needs white space after it",
                  "export\tA=1\nexport=2\n  export  B = 3\n",
                  EnvSettings{{"A", "1"}, {"export", "2"}, {"B", "3"}}},
        ParseCase{"one-byte and quote-only values stay as they are",
                  "A=\"\nB='\nC=\"\"\nD=''\n",
                  EnvSettings{{"A", "\""}, {"B", "'"}, {"C", ""}, {"D", ""}}},
        ParseCase{"lone quote piece reopens the comment",
                  "A=x # it's # still # here's # gone\n",
                  EnvSettings{{"A", "x # it's # still # here's"}}},
        ParseCase{"empty name is a setting", "=1\n", EnvSettings{{"", "1"}}},
        ParseCase{"values doubling past 64 MiB fail", Doublings(27),
                  std::nullopt},
        ParseCase{"unclosed brace and bare dollar", "A=1\nB=${A $ ${}\n",
                  EnvSettings{{"A", "1"}, {"B", "1 $ ${}"}}}),
    CaseName<ParseCase>);

// Files whose references build large values, and the size each value has
// when the file loads (nothing: the file is refused).
struct CapCase {
  const char* what;
  std::string file;
  std::optional<std::map<std::string, std::size_t>> sizes;
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << c.what; }

constexpr std::size_t kMiB = std::size_t{1} << 20;

// "A=" and 32 KiB, then `times` lines that each double A.
std::string DoubledFrom32KiB(int times) {
  // The first line is 32,770 bytes, well within the line limit. Each doubling then adds a power of
  // two: 10 give 32 MiB and 11 give 64 MiB.
  std::string file = "A=" + Repeat("x", std::size_t{32} << 10) + "\n";
  for (int i = 0; i < times; ++i) file += "A=$A$A\n";
  return file;
}

// B is 50,000 bytes; then `times` lines each set A to 100,000 bytes.
std::string ReplacedAgainAndAgain(int times) {
  // With 1400 lines the values assigned to A total 140,000,000 bytes, over twice the cap, yet no
  // more than 150,000 are held at a time. The file loads only if replaced values stop counting.
  std::string file = "B=" + Repeat("b", 50000) + "\n";
  for (int i = 0; i < times; ++i) file += "A=$B$B\n";
  return file;
}

class HeldValueCap : public testing::TestWithParam<CapCase> {};

TEST_P(HeldValueCap, CountsWhatTheSettingsHold) {
  const CapCase& c = GetParam();
  const std::optional<EnvSettings> settings = Parse(c.file);
  // Once both sides agree, the early return below handles an expected refusal, and c.sizes is
  // known to hold a map when it is read.
  ASSERT_EQ(settings.has_value(), c.sizes.has_value()) << c.what;
  if (!settings) return;
  std::map<std::string, std::size_t> sizes;
  // Comparing sizes keeps a failure message to a few numbers instead of megabytes of text.
  for (const auto& [name, value] : *settings) sizes[name] = value.size();
  EXPECT_EQ(sizes, *c.sizes) << c.what;
}

// Room for a new value is 64 MiB less what the other settings hold. After 10 doublings A holds 32
// MiB, so "B=$A" just fits and "B=$A$A" does not. In the case that empties A, A and C fill the cap
// together, and B finds room only because "A=" gave back 32 MiB.
INSTANTIATE_TEST_SUITE_P(
    Values, HeldValueCap,
    testing::Values(CapCase{"one value of exactly 64 MiB loads",
                            DoubledFrom32KiB(11),
                            {{{"A", 64 * kMiB}}}},
                    CapCase{"one byte past 64 MiB fails",
                            DoubledFrom32KiB(11) + "A=y$A\n", std::nullopt},
                    CapCase{"two values adding up to exactly 64 MiB load",
                            DoubledFrom32KiB(10) + "B=$A\n",
                            {{{"A", 32 * kMiB}, {"B", 32 * kMiB}}}},
                    CapCase{"two values adding up past 64 MiB fail",
                            DoubledFrom32KiB(10) + "B=$A$A\n", std::nullopt},
                    CapCase{"replaced values no longer count",
                            ReplacedAgainAndAgain(1400),
                            {{{"A", 100000}, {"B", 50000}}}},
                    CapCase{"a value made empty frees its room",
                            DoubledFrom32KiB(10) + "C=$A\nA=\nB=$C\n",
                            {{{"A", 0}, {"B", 32 * kMiB}, {"C", 32 * kMiB}}}},
                    CapCase{"references on one line adding up past 64 MiB fail",
                            DoubledFrom32KiB(5) + "B=" +
                                [] {
                                  std::string refs;
                                  // A is 1 MiB after 5 doublings, which leaves B 63 MiB: the 64th
                                  // of these 100 references is the one refused, though the line
                                  // itself is only about 200 bytes.
                                  for (int i = 0; i < 100; ++i) refs += "$A";
                                  return refs;
                                }() +
                                "\n",
                            std::nullopt}),
    CaseName<CapCase>);

// Runs each test in its own empty working directory and puts back the
// variables it touched.
class LoadEnvFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // Has to be read before the directory changes, since TearDown() returns to it.
    old_cwd_ = std::filesystem::current_path();
    std::string test =
        testing::UnitTest::GetInstance()->current_test_info()->name();
    // Names of parameterized tests contain "/", which would make nested directories, and
    // TearDown() would then remove only the innermost.
    std::replace(test.begin(), test.end(), '/', '-');
    // The process id and test name keep tests that run at the same time out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("vessel-env-" + std::to_string(::getpid()) + "-" + test);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    // A variable inherited from the caller would win over the file and change the results.
    for (const char* name : kTouched) ::unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : kTouched) ::unsetenv(name);
    // Leave the directory before it is deleted, so that the process is never left in one that no
    // longer exists.
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }
  void WriteEnv(std::string_view bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before a test loads it. Binary mode and the view's length preserve CR, LF and NUL as given.
    std::ofstream(".env", std::ios::binary) << bytes;
  }
  // Tells an unset variable (nullopt) from one set to the empty string, a difference the
  // precedence test relies on.
  static std::optional<std::string> Get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }

  // Only these are cleared around each test; a test that sets another name must add it here.
  static constexpr const char* kTouched[] = {"VESSEL_T_A", "VESSEL_T_B",
                                             "VESSEL_T_C"};
  std::filesystem::path old_cwd_;
  std::filesystem::path dir_;
};

TEST_F(LoadEnvFileTest, MissingFileFails) { EXPECT_FALSE(Load()); }

TEST_F(LoadEnvFileTest, DirectoryNamedEnvFails) {
  // On Linux a directory can be opened for reading and it is the read that fails, so this reaches
  // a different error path than a missing file.
  std::filesystem::create_directory(".env");
  EXPECT_FALSE(Load());
}

TEST_F(LoadEnvFileTest, SetsAbsentNamesAndEnvironmentWins) {
  ::setenv("VESSEL_T_A", "", 1);
  ::setenv("VESSEL_T_B", "mine", 1);
  WriteEnv("VESSEL_T_A=file\nVESSEL_T_B=file\nVESSEL_T_C=file\n");
  ASSERT_TRUE(Load());
  // A variable that is set but empty still counts as present.
  EXPECT_EQ(Get("VESSEL_T_A"), "");
  EXPECT_EQ(Get("VESSEL_T_B"), "mine");
  EXPECT_EQ(Get("VESSEL_T_C"), "file");
}

TEST_F(LoadEnvFileTest, MalformedLineAppliesNothing) {
  // The first line is valid, yet it must not be applied: settings leave the parser only once the
  // whole file has been accepted.
  WriteEnv("VESSEL_T_A=1\nJUST_A_NAME\nVESSEL_T_B=2\n");
  EXPECT_FALSE(Load());
  EXPECT_EQ(Get("VESSEL_T_A"), std::nullopt);
  EXPECT_EQ(Get("VESSEL_T_B"), std::nullopt);
}

TEST_F(LoadEnvFileTest, ReadsAFileLongerThanOneRead) {
  // The second line's CR is the file's 65,536th byte and its LF the next,
  // so a reader that takes 64 KiB at a time finds them apart.
  const std::string a(30000, 'a');
  // Each "VESSEL_T_A=" style prefix is 11 bytes. The first line takes 11 + 30000 + 1 = 30012, so b
  // is 65535 - 30012 - 11 = 35512 bytes and the CR lands right after byte 65535.
  const std::string b(65535 - (11 + a.size() + 1) - 11, 'b');
  WriteEnv("VESSEL_T_A=" + a + "\nVESSEL_T_B=" + b + "\r\nVESSEL_T_C=c");
  ASSERT_TRUE(Load());
  EXPECT_EQ(Get("VESSEL_T_A"), a);
  EXPECT_EQ(Get("VESSEL_T_B"), b);
  EXPECT_EQ(Get("VESSEL_T_C"), "c");
}

TEST_F(LoadEnvFileTest, OverLongLineAfterValidOnesAppliesNothing) {
  // Length is checked before content, so even a comment line of 200,000 bytes makes the file
  // malformed.
  WriteEnv("VESSEL_T_A=1\n" + std::string(200000, '#') + "\nVESSEL_T_B=2\n");
  EXPECT_FALSE(Load());
  EXPECT_EQ(Get("VESSEL_T_A"), std::nullopt);
  EXPECT_EQ(Get("VESSEL_T_B"), std::nullopt);
}

// Lets the process's address space grow by at most `bytes` from here on.
void LimitAddressSpaceGrowth(std::size_t bytes) {
  std::ifstream status("/proc/self/status");
  std::size_t size_kib = 0;
  for (std::string line; std::getline(status, line);) {
    // The line reads like "VmSize:   1234 kB": the label is 7 characters, and stoull() skips the
    // blanks and stops at the unit.
    if (line.starts_with("VmSize:")) size_kib = std::stoull(line.substr(7));
  }
  // RLIMIT_AS bounds the total address space, not its growth, so the present size is added.
  const rlim_t limit = size_kib * 1024 + bytes;
  // Lowering the hard limit too cannot be undone without privilege, so call this only in a process
  // about to exit.
  const rlimit both{limit, limit};
  ::setrlimit(RLIMIT_AS, &both);
}

// A ".env" whose valid lines, if any, are followed by a line with no end in
// sight: NUL bytes up to the file's size, or the endless zeros of /dev/zero.
struct EndlessCase {
  const char* what;
  std::string head;     // bytes before the over-long stretch
  std::uintmax_t size;  // the file's size; 0: a link to /dev/zero
};
void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.what; }

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second testing::Test
// base beside the fixture's.
class EndlessEnvFile : public LoadEnvFileTest,
                       public testing::WithParamInterface<EndlessCase> {};

TEST_P(EndlessEnvFile, FailsInBoundedMemory) {
  // EXPECT_EXIT runs its block in a child process, so the limit and the exit leave the test runner
  // alone. Code 3 means that Load() returned false; a load that succeeds exits with 0 and one that
  // dies for want of memory ends by a signal, and both fail the test. _Exit() skips destructors
  // and exit handlers in the child.
  const EndlessCase& c = GetParam();
  if (c.size == 0) {
    std::filesystem::create_symlink("/dev/zero", ".env");
  } else {
    WriteEnv(c.head);
    // Growing the file leaves a hole that takes almost no disk space where sparse files are
    // supported. NULs contain no LF, so the line runs to the end of the file.
    std::filesystem::resize_file(".env", c.size);  // the rest reads as NULs
  }
  // Reading it whole would need far more than the child may take.
  EXPECT_EXIT(
      {
        LimitAddressSpaceGrowth(std::size_t{256} << 20);
        std::_Exit(Load() ? 0 : 3);
      },
      testing::ExitedWithCode(3), "");
}

// 8 GiB is 32 times what the child may add. With full 64 KiB reads, /dev/zero is refused on the
// first. In the last case the 20 bytes of valid lines leave 65516 NULs held from the first read,
// and the second read crosses the limit.
INSTANTIATE_TEST_SUITE_P(
    Files, EndlessEnvFile,
    testing::Values(
        EndlessCase{"link to dev zero", "", 0},
        EndlessCase{"sparse file of 8 GiB", "", std::uintmax_t{8} << 30},
        EndlessCase{"valid lines then 8 GiB without LF",
                    "VESSEL_T_A=1\n# note\n", std::uintmax_t{8} << 30}),
    CaseName<EndlessCase>);

TEST_F(LoadEnvFileTest, SkipsSettingsTheEnvironmentCannotHold) {
  // The s suffix keeps the NULs, where a plain literal would be cut at the first. The two settings
  // with a NUL and the nameless one are skipped, but loading still succeeds and goes on to the
  // last line.
  WriteEnv("=empty\nVESSEL_T_A\0X=1\nVESSEL_T_B=a\0b\nVESSEL_T_C=ok\n"s);
  ASSERT_TRUE(Load());
  EXPECT_EQ(Get("VESSEL_T_A"), std::nullopt);
  EXPECT_EQ(Get("VESSEL_T_B"), std::nullopt);
  EXPECT_EQ(Get("VESSEL_T_C"), "ok");
}

}  // namespace
}  // namespace querycore

namespace querycore {
namespace {

struct ApplyCase {
  const char* what;
  EnvSettings settings;
  NameSet present;
  // Listed in ascending order of name, since SettingsToApply() sorts and the comparison minds the
  // order.
  std::vector<Setting> applied;
};
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.what; }

class AppliesSettings : public testing::TestWithParam<ApplyCase> {};

TEST_P(AppliesSettings, OnlyWhereTheEnvironmentHasNone) {
  const ApplyCase& c = GetParam();
  EXPECT_EQ(SettingsToApply(c.settings, c.present), c.applied);
}

// A name with "=" cannot come from a parsed line, which is split at its first "=", so these maps
// are built by hand. "OK" shows that an empty value is fine where an empty name is not.
INSTANTIATE_TEST_SUITE_P(
    Table, AppliesSettings,
    testing::Values(ApplyCase{"absent names, sorted",
                              {{"TOKEN", "t"}, {"A", "1"}},
                              {},
                              {{"A", "1"}, {"TOKEN", "t"}}},
                    ApplyCase{"a present name wins, even empty",
                              {{"TOKEN", "from file"}, {"HOME", "/x"}},
                              {"TOKEN"},
                              {{"HOME", "/x"}}},
                    ApplyCase{"what no environment can hold",
                              {{"", "empty name"},
                               {"A=B", "equals in name"},
                               {std::string("N\0UL", 4), "v"},
                               {"V", std::string("a\0b", 3)},
                               {"OK", ""}},
                              {},
                              {{"OK", ""}}}),
    CaseName<ApplyCase>);

TEST(ParseEnvText, SaysWhichLineIsMalformed) {
  EnvSettings settings;
  std::string err;
  EXPECT_FALSE(ParseEnvText("A=1\n# fine\nNOT_A_SETTING\n", &settings, &err));
  EXPECT_EQ(err, "line 3 is no setting: it holds neither \"=\" nor \":\"");
  EXPECT_FALSE(
      ParseEnvText("A=1\n" + std::string(70000, 'x') + "\n", &settings, &err));
  // This error arises before the line is taken and counted, so the parser adds 1 to the lines
  // taken so far.
  EXPECT_EQ(err, "line 2 is longer than 65536 bytes");
  EXPECT_FALSE(ParseEnvText(Doublings(27), &settings, &err));
  EXPECT_EQ(err, "line 27 would make the values add up to more than 64 MiB");
}

}  // namespace
}  // namespace querycore
