/*
 * Tests the settings load and save paths against a real credential store and throwaway project
 * directories, and tests the decoders on their own. A global `SecretServiceEnvironment` sets a
 * mode, and each fixture subclass skips unless its mode is active: a working keyring, no Secret
 * Service, or a keyring the test locks. Each fixture test gets a fresh `ZORVIKTRANSLATOR_ROOT`
 * with an empty config folder. In keyring mode, both stored keys are removed before and after each
 * test, so tests see neither each other's keys nor each other's files.
 */
#include "app/service_settings.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/credential_store.hpp"
#include "app/testing/private_keyring.hpp"
#include "core/support/log.hpp"

namespace zt {
namespace {

namespace fs = std::filesystem;
using Mode = testing::SecretServiceEnvironment::Mode;

// gtest takes ownership of the environment and sets it up before the first test runs; the variable
// only makes the registration happen at static initialization.
const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new testing::SecretServiceEnvironment);

// These must equal the `credential` names in the settings source, because the tests read and
// remove keys there directly.
constexpr const char* kLlmTarget = "zorvikTranslator/llm_api_key";
constexpr const char* kElevenTarget = "zorvikTranslator/elevenlabs_api_key";

// Reads the raw bytes; a missing file reads as empty text, which the tests use to show a file was
// never written.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Creates or truncates the file; its folder must already exist.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Returns the stored key or `std::nullopt`. A store error fails the current test and also gives
// `std::nullopt`.
std::optional<std::string> stored_key(const char* target) {
  auto key = credentials::read(target);
  EXPECT_TRUE(key) << key.error().full_text();
  return key ? *key : std::nullopt;
}

// Each test gets a project directory of its own (with a config folder) as ZORVIKTRANSLATOR_ROOT, and starts
// and ends with no stored key.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` overwrites the XXXXXX in place, so `tmpl` then holds the created directory's path.
    char tmpl[] = "/tmp/zt-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directory(config());
    ::setenv("ZORVIKTRANSLATOR_ROOT", root_.c_str(), 1);
    clear_keys();
  }
  void TearDown() override {
    clear_keys();
    ::unsetenv("ZORVIKTRANSLATOR_ROOT");
    fs::remove_all(root_);
  }
  static void clear_keys() {
    // Elsewhere there is no store, or one that a test locks for good.
    if (testing::SecretServiceEnvironment::mode() != Mode::keyring) return;
    // Removing a key that is absent succeeds, as EmptyKeyDeletesTheStoredKey shows, so this works
    // whether or not an earlier test left a key.
    ASSERT_TRUE(credentials::remove(kLlmTarget));
    ASSERT_TRUE(credentials::remove(kElevenTarget));
  }

  fs::path config() const { return root_ / "config"; }
  fs::path llm_file() const { return config() / "llm.json"; }
  fs::path eleven_file() const { return config() / "elevenlabs.json"; }

  fs::path root_;
};

class WithKeyring : public Settings {
 protected:
  void SetUp() override {
    // Skipping here returns before `Settings::SetUp`, so no directory is created and no key is
    // removed.
    if (testing::SecretServiceEnvironment::mode() != Mode::keyring) GTEST_SKIP() << "needs the keyring";
    Settings::SetUp();
  }
};

class WithoutSecretService : public Settings {
 protected:
  void SetUp() override {
    const Mode mode = testing::SecretServiceEnvironment::mode();
    // This accepts both `none` and `no_bus`; the test checks only that saves fail and loads fall
    // back to the file.
    if (mode != Mode::none && mode != Mode::no_bus) GTEST_SKIP() << "needs no Secret Service";
    Settings::SetUp();
  }
};

class LockedKeyring : public Settings {
 protected:
  void SetUp() override {
    if (testing::SecretServiceEnvironment::mode() != Mode::locked) GTEST_SKIP() << "needs a keyring to lock";
    Settings::SetUp();
  }
};

TEST_F(WithKeyring, DefaultsWhenNothingIsSaved) {
  // With no file and no stored key, the answer is the defaults in field order, with an empty key.
  EXPECT_EQ(
      to_page_json(load_llm_settings()),
      R"({"provider":"openai","base_url":"https://api.openai.com/v1","model":"gpt-4o-mini","api_key":""})");
  EXPECT_EQ(to_page_json(load_elevenlabs_settings()),
            R"({"api_key":"","voice_id":"21m00Tcm4TlvDq8ikWAM","model_id":"eleven_multilingual_v2"})");
}

TEST_F(WithKeyring, SaveWritesTheFileWithoutTheKeyAndLoadsBoth) {
  // A non-ASCII character, a quote, a tab, a backslash and spaces around the key check the
  // escaping and show that nothing is trimmed.
  const LlmSettings llm{"grök", "https://example.test/v1/", "modèle \"x\"\t\\", "  sk-with spaces  "};
  ASSERT_TRUE(save_llm_settings(llm));
  // In the file the quote is written as \", the tab as \t and the backslash as \\, and `api_key`
  // is written empty while the real key goes to the store.
  EXPECT_EQ(read_file(llm_file()),
            "{\n  \"provider\": \"grök\",\n  \"base_url\": \"https://example.test/v1/\",\n"
            "  \"model\": \"modèle \\\"x\\\"\\t\\\\\",\n  \"api_key\": \"\"\n}");
  EXPECT_EQ(stored_key(kLlmTarget), "  sk-with spaces  ");
  EXPECT_EQ(load_llm_settings(), llm);

  // An empty `voice_id` is saved and loaded as empty; it does not fall back to the default.
  const ElevenLabsSettings eleven{"el-key", "", "eleven_turbo_v2_5"};
  ASSERT_TRUE(save_elevenlabs_settings(eleven));
  EXPECT_EQ(read_file(eleven_file()),
            "{\n  \"api_key\": \"\",\n  \"voice_id\": \"\",\n  \"model_id\": \"eleven_turbo_v2_5\"\n}");
  EXPECT_EQ(stored_key(kElevenTarget), "el-key");
  EXPECT_EQ(load_elevenlabs_settings(), eleven);

  // A second save replaces the key; the two records keep separate keys.
  ASSERT_TRUE(save_llm_settings({"openai", "u", "m", "sk-second"}));
  EXPECT_EQ(load_llm_settings().api_key, "sk-second");
  EXPECT_EQ(load_elevenlabs_settings().api_key, "el-key");
}

TEST_F(WithKeyring, EmptyKeyDeletesTheStoredKey) {
  ASSERT_TRUE(save_llm_settings({"openai", "u", "m", "sk-old"}));
  ASSERT_TRUE(save_llm_settings({"openai", "u", "m", ""}));
  EXPECT_EQ(stored_key(kLlmTarget), std::nullopt);
  EXPECT_EQ(load_llm_settings(), (LlmSettings{"openai", "u", "m", ""}));
  // Nothing left to delete is no error.
  EXPECT_TRUE(save_llm_settings({"openai", "u", "m", ""}));
}

TEST_F(WithKeyring, KeyInTheFileIsUsedUntilTheNextSaveMovesItIntoTheStore) {
  // The unknown key "old" is skipped. With no stored key, the key written in the file is the one
  // that loads.
  write_file(llm_file(), R"({"provider":"custom","base_url":"b","model":"m","api_key":"sk-clear","old":1})");
  const LlmSettings loaded = load_llm_settings();
  EXPECT_EQ(loaded, (LlmSettings{"custom", "b", "m", "sk-clear"}));

  ASSERT_TRUE(save_llm_settings(loaded));
  EXPECT_EQ(stored_key(kLlmTarget), "sk-clear");
  EXPECT_EQ(
      read_file(llm_file()),
      "{\n  \"provider\": \"custom\",\n  \"base_url\": \"b\",\n  \"model\": \"m\",\n  \"api_key\": \"\"\n}");
  EXPECT_EQ(load_llm_settings(), loaded);

  // A stored key wins over one still in the file.
  write_file(llm_file(), R"(["custom","b","m","sk-stale"])");
  EXPECT_EQ(load_llm_settings().api_key, "sk-clear");
}

TEST_F(WithKeyring, FilesThatLoad) {
  // Cases: key order does not matter, whitespace may surround an array, nested unknown values are
  // skipped, duplicate keys inside unknown values are tolerated, and empty strings stay empty
  // instead of taking defaults.
  const std::pair<const char*, LlmSettings> cases[] = {
      {R"({"api_key":"","model":"m","base_url":"b","provider":"p"})", {"p", "b", "m", ""}},
      {" \t\r\n[\"p\",\"b\",\"m\",\"k\"]\n\n", {"p", "b", "m", "k"}},
      {R"({"provider":"p","base_url":"b","model":"m","api_key":"","x":{"deep":[null,1.5,{"y":true}]}})",
       {"p", "b", "m", ""}},
      {R"({"provider":"p","base_url":"b","model":"m","api_key":"","x":{"y":1,"y":2},"z":0,"z":1})",
       {"p", "b", "m", ""}},
      {R"({"provider":"","base_url":"","model":"","api_key":""})", {"", "", "", ""}},
  };
  for (const auto& [text, expected] : cases) {
    write_file(llm_file(), text);
    EXPECT_EQ(load_llm_settings(), expected) << text;
  }
}

TEST_F(WithKeyring, MalformedFilesLoadTheDefaultsWithTheStoredKey) {
  // A stored key shows that a malformed file drops every file field but still keeps the key from
  // the store.
  ASSERT_TRUE(save_llm_settings({"p", "b", "m", "sk-stored"}));
  LlmSettings expected = default_llm_settings();
  expected.api_key = "sk-stored";
  // 128 brackets inside the outer object make 129 levels of nesting, one more than the limit shown
  // by the 127-bracket case below.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  // Cases in order: missing field, null key, wrong type, duplicate known key, leading byte order
  // mark, trailing text, second value, short array, long array, bare string, invalid `\x` escape,
  // nesting too deep, and an empty file.
  const std::string cases[] = {
      R"({"provider":"p","base_url":"b","model":"m"})",
      R"({"provider":"p","base_url":"b","model":"m","api_key":null})",
      R"({"provider":5,"base_url":"b","model":"m","api_key":""})",
      R"({"provider":"p","base_url":"b","model":"m","api_key":"","model":"n"})",
      "\xEF\xBB\xBF"
      R"({"provider":"p","base_url":"b","model":"m","api_key":""})",
      R"({"provider":"p","base_url":"b","model":"m","api_key":""} x)",
      R"({"provider":"p","base_url":"b","model":"m","api_key":""}{})",
      R"(["p","b","m"])",
      R"(["p","b","m","k","e"])",
      R"("p")",
      R"({"provider":"p\xFF","base_url":"b","model":"m","api_key":""})",
      R"({"provider":"p","base_url":"b","model":"m","api_key":"","x":)" + deep + "}",
      "",
  };
  for (const auto& text : cases) {
    write_file(llm_file(), text);
    EXPECT_EQ(load_llm_settings(), expected) << text;
  }
  // One level less nests exactly 128 deep and loads.
  write_file(llm_file(), R"({"provider":"p","base_url":"b","model":"m","api_key":"","x":)" +
                             std::string(127, '[') + std::string(127, ']') + "}");
  EXPECT_EQ(load_llm_settings(), (LlmSettings{"p", "b", "m", "sk-stored"}));
}

TEST_F(WithKeyring, WithoutConfigFolderTheKeyIsStoredAndTheFileFails) {
  // With the folder gone, the key is still stored because that step comes first. The file write
  // then fails with the errno text and number, and the folder is not recreated.
  fs::remove_all(config());
  const auto saved = save_llm_settings({"p", "b", "m", "sk-new"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().full_text(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(config()));
  LlmSettings expected = default_llm_settings();
  expected.api_key = "sk-new";
  EXPECT_EQ(load_llm_settings(), expected);
}

// A save that fails while writing leaves the previous file whole: here the file size limit stops the write.
TEST_F(WithKeyring, FailedWriteKeepsThePreviousFile) {
  const ElevenLabsSettings before{"", "voice-1", "model-1"};
  ASSERT_TRUE(save_elevenlabs_settings(before));
  const std::string before_text = read_file(eleven_file());

  // The limit is 40 bytes and the new text holds 200 'v's, so the write must exceed it. SIGXFSZ is
  // ignored so that the write returns EFBIG instead of killing the test process.
  rlimit saved_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved_limit;
  small.rlim_cur = 40;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto saved = save_elevenlabs_settings({"", std::string(200, 'v'), "model-2"});
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  std::signal(SIGXFSZ, saved_handler);

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().full_text(), "File too large (os error 27)");
  EXPECT_EQ(read_file(eleven_file()), before_text);
  EXPECT_EQ(load_elevenlabs_settings(), before);
  // No temporary file is left beside it, and a later save still works.
  EXPECT_EQ(std::distance(fs::directory_iterator(config()), fs::directory_iterator()), 1);
  ASSERT_TRUE(save_elevenlabs_settings({"", "voice-3", "model-3"}));
  EXPECT_EQ(load_elevenlabs_settings(), (ElevenLabsSettings{"", "voice-3", "model-3"}));
}

// A save killed midway (kill -9) leaves its temporary file; the next save removes those of processes that
// are gone, and leaves a running one's alone.
TEST_F(WithKeyring, SaveRemovesTemporaryFilesOfSavesThatDied) {
  // The child exits at once and is reaped, which gives a pid whose process is gone.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const fs::path leftover = config() / (".llm.json." + std::to_string(dead) + "-0.tmp");
  const fs::path running = config() / ".llm.json.1-0.tmp";  // pid 1 runs as long as the system does
  const fs::path other = config() / (".elevenlabs.json." + std::to_string(dead) + "-0.tmp");
  for (const fs::path& p : {leftover, running, other}) write_file(p, "{\"half");

  ASSERT_TRUE(save_llm_settings({"p", "b", "m", ""}));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(other));  // another file's, removed by its own save
  ASSERT_TRUE(save_elevenlabs_settings({"", "v", "m"}));
  EXPECT_FALSE(fs::exists(other));
}

// Decoding needs no store and no files. Key order does not matter, unknown keys are skipped, and
// spaces in the key are kept.
TEST(SettingsArguments, DecodeByTheRecordRules) {
  auto llm = decode_llm_settings(nlohmann::json::parse(R"({"api_key":" k ","base_url":"b","model":"m",
                                                            "provider":"p","extra":null})"));
  ASSERT_TRUE(llm) << llm.error().full_text();
  EXPECT_EQ(*llm, (LlmSettings{"p", "b", "m", " k "}));
  auto eleven = decode_elevenlabs_settings(nlohmann::json::parse(R"(["k","v","m"])"));
  ASSERT_TRUE(eleven) << eleven.error().full_text();
  EXPECT_EQ(*eleven, (ElevenLabsSettings{"k", "v", "m"}));

  // Error messages come straight from the JSON reader; the struct name and the element count in
  // them come from the `Record` trait.
  const std::pair<const char*, const char*> llm_errors[] = {
      {R"({"provider":"p","base_url":"b","model":"m"})", "missing field `api_key`"},
      {R"({"provider":"p","base_url":"b","model":null,"api_key":""})",
       "invalid type: null, expected a string"},
      {R"(["p","b","m"])", "invalid length 3, expected struct LlmSettings with 4 elements"},
      {R"(["p","b","m","k",""])", "invalid length 5, expected fewer elements in array"},
      {R"("p")", R"(invalid type: string "p", expected struct LlmSettings)"},
  };
  for (const auto& [text, message] : llm_errors) {
    auto decoded = decode_llm_settings(nlohmann::json::parse(text));
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().full_text(), message) << text;
  }
  auto short_eleven = decode_elevenlabs_settings(nlohmann::json::parse(R"(["k"])"));
  ASSERT_FALSE(short_eleven);
  EXPECT_EQ(short_eleven.error().full_text(),
            "invalid length 1, expected struct ElevenLabsSettings with 3 elements");
}

TEST_F(WithoutSecretService, LoadsFromTheFileAndSavesFailAtTheKey) {
  EXPECT_EQ(load_llm_settings(), default_llm_settings());
  const std::string file = R"({"provider":"p","base_url":"b","model":"m","api_key":"sk-clear"})";
  write_file(llm_file(), file);
  EXPECT_EQ(load_llm_settings(), (LlmSettings{"p", "b", "m", "sk-clear"}));

  // Both storing a key and removing one (the empty key) must fail in this mode.
  for (const char* key : {"sk-new", ""}) {
    const auto saved = save_llm_settings({"p2", "b2", "m2", key});
    ASSERT_FALSE(saved) << key;
    // A number, if any, is the errno whose text it follows, never the library's own error code.
    const std::string text = saved.error().full_text();
    EXPECT_FALSE(text.empty());
    // 11 is the length of " (os error ", so `atoi` reads the number right after it.
    if (const auto number = text.rfind(" (os error "); number != std::string::npos) {
      const int code = std::atoi(text.c_str() + number + 11);
      EXPECT_EQ(text.substr(number), " (os error " + std::to_string(code) + ")");
      EXPECT_TRUE(text.substr(0, number).ends_with(std::strerror(code))) << text;
    }
    EXPECT_EQ(read_file(llm_file()), file) << "the file is left as it was";
  }
  // The records file is never created, because the save stops at the key before writing it.
  EXPECT_FALSE(fs::exists(eleven_file()));
  EXPECT_FALSE(save_elevenlabs_settings({"el", "v", "m"}));
  EXPECT_FALSE(fs::exists(eleven_file()));
}

// A locked collection reads as holding no key, without a prompt; storing into it and deleting from it fail
// (this bus has no prompter to unlock it), and the file is then left as it was.
TEST_F(LockedKeyring, LoadFallsBackToTheFileAndSavesFail) {
  // The key is stored while the collection is still unlocked, so the later load shows that a
  // locked store reads as holding no key.
  ASSERT_TRUE(save_llm_settings({"p", "b", "m", "sk-stored"}));
  const std::string file = R"({"provider":"p","base_url":"b","model":"m","api_key":"sk-file"})";
  write_file(llm_file(), file);
  const auto locked = testing::PrivateKeyring::lock_default_collection();
  ASSERT_TRUE(locked) << locked.error().full_text();

  // The locked store yields no key, so the file's key is used.
  EXPECT_EQ(load_llm_settings(), (LlmSettings{"p", "b", "m", "sk-file"}));
  const std::pair<const char*, const char*> cases[] = {
      // The library's own error, whose code is no errno: no number.
      {"sk-new", "Cannot create an item in a locked collection"},
      {"", "Cannot delete an item in a locked collection"},
  };
  for (const auto& [key, message] : cases) {
    const auto saved = save_llm_settings({"p2", "b2", "m2", key});
    ASSERT_FALSE(saved) << key;
    EXPECT_EQ(saved.error().full_text(), message);
    EXPECT_EQ(read_file(llm_file()), file);
  }
}

// A recognisable key reaches neither the log, nor a settings file, nor any error text, in every setting of
// the Secret Service.
TEST_F(Settings, KeyIsNeverLoggedWrittenOrEchoed) {
  // The test runs under every Secret Service mode, so some saves succeed and others fail; the
  // canary is checked across all of them.
  const std::string key = "sk-ZT-CANARY-7f3a9c";
  log::Capture captured;
  std::vector<std::string> texts;
  const auto note = [&](const Status& s) {
    if (!s) texts.push_back(s.error().full_text());
  };
  note(save_llm_settings({"p", "b", "m", key}));
  note(save_elevenlabs_settings({key, "v", "m"}));
  (void)load_llm_settings();
  (void)load_elevenlabs_settings();
  write_file(llm_file(), R"({"provider":"p","base_url":"b","model":"m","api_key":")" + key + R"("})");
  note(save_llm_settings(load_llm_settings()));
  // With the config folder removed, the last save fails at the file in keyring mode. Together with
  // the key failures of the other modes, this gives at least one error text to check.
  fs::remove_all(config());
  note(save_llm_settings({"p", "b", "m", key}));
  ASSERT_FALSE(texts.empty());

  for (const auto& text : texts) EXPECT_EQ(text.find(key), std::string::npos) << text;
  EXPECT_THAT(captured.mentioning(key), ::testing::IsEmpty());
  // Every regular file under the root is scanned, including any temporary files a save left
  // behind.
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_file(entry.path()).find(key), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
}  // namespace zt
