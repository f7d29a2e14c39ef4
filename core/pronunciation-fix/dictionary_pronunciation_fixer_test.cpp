/*
 * Tests the dictionary fixer. The built-in table is checked against word boundaries, letter case
 * and non-ASCII neighbours. Rules built from maps are checked for ordering, literal metacharacters
 * and simple case folding, and spoken-form templates are run against one input. The tests also
 * check that a non-UTF-8 term fails the build and that concurrent fix calls agree. A fixture
 * writes dictionary files into a fresh temporary directory to test loading and the fallback to the
 * built-in table.
 */
#include "core/pronunciation-fix/dictionary_pronunciation_fixer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zt {
namespace {

struct FixCase {
  const char* text;
  const char* expected;
};

TEST(DictionaryPronunciationFixer, BuiltinDictionary) {
  const auto fixer = DictionaryPronunciationFixer::builtin_dictionary();
  EXPECT_EQ(fixer->name(), "DictionaryPronunciationFixer");
  // Adjacent letters, digits, '_' and Han characters count as word characters, so "APIs", "JSON5",
  // "my_API" and "中文API中文" stay unchanged. Punctuation such as '.' and '(' ends a word.
  const FixCase cases[] = {
      {"GPT-4 uses the OpenAI API", "G P T four uses the Open-Eye A P I"},
      {"OpenAI GPT-4 GPT NLLB LLM API CPU GPU URL HTML CSS JSON UI SQL WASAPI TTS ASR",
       "Open-Eye G P T four G P T N L L B L L M A P I C P U G P U U R L H T M L C S S Jason U I sequel "
       "wuh-SAH-pee T T S A S R"},
      {"Json, json and JSON", "Jason, Jason and Jason"},
      {"APIs and JSON5 and myAPI", "APIs and JSON5 and myAPI"},
      {"my_API", "my_API"},
      {"SQL. (SQL)", "sequel. (sequel)"},
      {"中文API中文", "中文API中文"},
      // A letter outside the Basic Multilingual Plane is a word character too.
      {"\xF0\x9D\x90\x80"
       "API",
       "\xF0\x9D\x90\x80"
       "API"},
      // A combining mark and a join control are word characters; a soft hyphen is not.
      {"API\xCC\x81 API\xE2\x80\x8D", "API\xCC\x81 API\xE2\x80\x8D"},
      {"API\xC2\xAD"
       "x",
       "A P I\xC2\xAD"
       "x"},
      {"", ""},
      {"nothing to see", "nothing to see"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixer->fix(c.text), c.expected) << c.text;
}

struct MapCase {
  PronunciationDictionary entries;
  const char* text;
  const char* expected;
};

TEST(DictionaryPronunciationFixer, RulesFromMap) {
  // Only rules whose terms have equal length keep the map's order, so "API" runs before "api" and
  // rewrites both words, leaving nothing for the "api" rule. For "A+", the closing edge needs a
  // word character on exactly one side. Before 'B' that holds, so "A+B" matches, while "A+"
  // followed by a space or the end of the text does not. A term's single space does not match two
  // spaces.
  const MapCase cases[] = {
      // Longer terms first, and later rules see earlier output.
      {{{"AI", "A I"}, {"A", "ay"}}, "AI", "ay I"},
      {{{"", "|"}}, "ab cd.", "|ab| |cd|."},
      {{{"secret", ""}}, "a secret here", "a  here"},
      {{{"API", "upper"}, {"api", "lower"}}, "api Api", "upper upper"},
      {{{"A+", "plus"}}, "A+ A+B A+", "A+ plusB A+"},
      {{{"New York", "NY"}}, "new york, new  york", "NY, new  york"},
      // Metacharacters of the term are matched literally.
      {{{"a.b", "1"}, {"x|y", "2"}, {"a\\Eb", "3"}, {"q*", "4"}},
       "a.b axb x|y x a\\Eb q*q qq",
       "1 axb 2 x 3 4q qq"},
      // Simple case folding, one character against one character.
      {{{"straße", "street"}}, "STRASSE strasse STRAẞE Straße", "STRASSE strasse street street"},
      {{{"ss", "X"}}, "ß SS", "ß X"},
      {{{"k", "kay"}}, "\xE2\x84\xAA k", "kay kay"},
      {{{"σας", "yours"}}, "ΣΑΣ", "yours"},
  };
  for (const auto& c : cases) {
    auto fixer = DictionaryPronunciationFixer::from_map(c.entries);
    ASSERT_TRUE(fixer) << fixer.error().full_text();
    EXPECT_EQ((*fixer)->fix(c.text), c.expected) << c.text;
  }
}

TEST(DictionaryPronunciationFixer, SpokenFormTemplates) {
  const std::pair<const char*, const char*> cases[] = {
      {"($0)", "(Api) and (API)"}, {"${0}!", "Api! and API!"},   {"$00", "Api and API"},
      {"$$5", "$5 and $5"},        {"cost$", "cost$ and cost$"}, {"a$5USD b", "a b and a b"},
      {"$1$name${x}${}", " and "}, {"${0", "${0 and ${0"},       {"$ $-", "$ $- and $ $-"},
  };
  for (const auto& [form, expected] : cases) {
    auto fixer = DictionaryPronunciationFixer::from_map({{"api", form}});
    ASSERT_TRUE(fixer);
    EXPECT_EQ((*fixer)->fix("Api and API"), expected) << form;
  }
}

TEST(DictionaryPronunciationFixer, TermThatIsNotUtf8FailsTheBuild) {
  // One bad term fails the whole build, even when a valid entry is present; message() holds only
  // the outer text.
  auto fixer = DictionaryPronunciationFixer::from_map({{"ok", "fine"}, {"bad\xFF", "x"}});
  ASSERT_FALSE(fixer);
  EXPECT_EQ(fixer.error().message(), "invalid pronunciation term \"bad\xFF\"");
}

TEST(DictionaryPronunciationFixer, ConcurrentFixCallsAgree) {
  const auto fixer = DictionaryPronunciationFixer::builtin_dictionary();
  const std::string text = "The GPT-4 API returns JSON over a URL, rendered as HTML with CSS by the UI.";
  const std::string expected = fixer->fix(text);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread writes only its own slot of wrong, so the counters need no lock. Every call is
    // compared with the single-threaded result.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) wrong[t] += fixer->fix(text) != expected;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

class DictionaryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, and the assert stops the test if no directory could be
    // made.
    char dir_template[] = "/tmp/zt-pronunciation-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    path_ = dir_ + "/pronunciation.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& content) {
    // Binary mode writes a BOM or a NUL byte unchanged, and trunc drops the previous case's
    // content. The temporary stream closes at the end of the statement, so the file is complete
    // before it is read.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(DictionaryFile, UsableFileReplacesTheBuiltinDictionary) {
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "API and GPT"},
      {" \n\t{\"API\": \"first\", \"API\": \"second\"}\r\n ", "second and GPT"},
      {R"({"GPT": "gee"})", "API and gee"},
  };
  for (const auto& [content, expected] : cases) {
    write(content);
    auto fixer = DictionaryPronunciationFixer::from_json_file(path_);
    ASSERT_TRUE(fixer) << content << ": " << fixer.error().full_text();
    EXPECT_EQ((*fixer)->fix("API and GPT"), expected) << content;
    // When the file is usable, load gives the same result as from_json_file.
    EXPECT_EQ(DictionaryPronunciationFixer::load(path_)->fix("API and GPT"), expected) << content;
  }
}

TEST_F(DictionaryFile, UnusableFileFallsBackToTheBuiltinDictionary) {
  const std::pair<std::string, const char*> cases[] = {
      {"{\"API\": ", "EOF while parsing a value at line 1 column 8"},
      {R"({"API": 5})", "invalid spoken form of \"API\": invalid type: integer `5`, expected a string"},
      {R"({"API": null})", "invalid spoken form of \"API\": invalid type: null, expected a string"},
      {"\xEF\xBB\xBF{\"API\": \"x\"}", "expected value at line 1 column 1"},
      {R"({"API": "x"} {})", "trailing characters at line 1 column 14"},
      {R"({"API": "x"} // note)", "trailing characters at line 1 column 14"},
      {R"([["API", "x"]])", "invalid type: sequence, expected a map"},
      {R"("API")", "invalid type: string \"API\", expected a map"},
      {"{\"API\": \"\xFF\"}", "invalid unicode code point at line 1 column 11"},
      {std::string("{\"API\": \"x\"}\0 trailing", 21), "trailing characters at line 1 column 13"},
  };
  for (const auto& [content, message] : cases) {
    write(content);
    auto fixer = DictionaryPronunciationFixer::from_json_file(path_);
    ASSERT_FALSE(fixer) << content;
    EXPECT_EQ(fixer.error().full_text(), "invalid pronunciation dictionary " + path_ + ": " + message);
    // Every failure falls back to the built-in table, which still expands "API".
    EXPECT_EQ(DictionaryPronunciationFixer::load(path_)->fix("API"), "A P I") << content;
  }
}

TEST_F(DictionaryFile, FileThatCannotBeReadReportsTheSystemError) {
  // A directory opens without error but cannot be read, so it exercises the read failure rather
  // than the open failure.
  std::filesystem::create_directory(dir_ + "/folder.json");
  const std::pair<std::string, std::string> cases[] = {
      {dir_ + "/absent.json",
       "failed to open " + dir_ + "/absent.json: No such file or directory (os error 2)"},
      {dir_ + "/folder.json", "failed to read " + dir_ + "/folder.json: Is a directory (os error 21)"},
  };
  for (const auto& [path, message] : cases) {
    auto fixer = DictionaryPronunciationFixer::from_json_file(path);
    ASSERT_FALSE(fixer) << path;
    EXPECT_EQ(fixer.error().full_text(), message);
    EXPECT_EQ(DictionaryPronunciationFixer::load(path)->fix("API"), "A P I") << path;
  }
}

}  // namespace
}  // namespace zt
