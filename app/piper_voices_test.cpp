/*
 * Tests voice listing in a models/piper-voices tree that mkdtemp creates afresh for each test and
 * TearDown removes. touch makes a one-byte file to stand for an entry.
 */
#include "app/piper_voices.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

namespace zt {
namespace {

namespace fs = std::filesystem;

class PiperVoices : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the created path.
    char pattern[] = "/tmp/zt-voices-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    voices = root / "models" / "piper-voices";
    fs::create_directories(voices);
  }
  void TearDown() override { fs::remove_all(root); }

  void touch(const std::string& name) const { std::ofstream(voices / name) << "x"; }

  fs::path root;
  fs::path voices;
};

// Traces the rules: ".onnx.json", "README" and "onnx" lack the extension after the last dot, and
// "loud.ONNX" fails the exact match. ".onnx" has its only dot first, while "..onnx" yields ".".
// The folder counts like a file, and the invalid byte becomes the replacement character.
TEST_F(PiperVoices, ListsOnnxEntriesByTheirIdsInByteOrder) {
  for (const char* name :
       {"en_US-amy-medium.onnx", "en_US-amy-medium.onnx.json", "de_DE-thorsten-low.onnx", "Zed.onnx",
        "loud.ONNX", "with.inner.dots.onnx", ".onnx", "..onnx", "README", "onnx", "bad-\xff.onnx"}) {
    touch(name);
  }
  fs::create_directory(voices / "folder.onnx");
  auto ids = piper_voice_ids(voices.string());
  ASSERT_TRUE(ids) << ids.error().full_text();
  EXPECT_EQ(*ids, (std::vector<std::string>{".", "Zed", "bad-\xEF\xBF\xBD", "de_DE-thorsten-low",
                                            "en_US-amy-medium", "folder", "with.inner.dots"}));
}

TEST_F(PiperVoices, AnEmptyDirectoryHasNoVoices) {
  auto ids = piper_voice_ids(voices.string());
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());
}

// A missing path and a regular file given as the directory both fail with the system's errno text.
TEST_F(PiperVoices, ADirectoryThatCannotBeOpenedFailsWithTheSystemText) {
  auto missing = piper_voice_ids((root / "nowhere").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  touch("file");
  auto file = piper_voice_ids((voices / "file").string());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "Not a directory (os error 20)");
}

// Points the root variable at the temporary tree and restores the previous value before any
// assertion runs, so a failure never leaves the environment changed. The quote in one id checks
// JSON escaping.
TEST_F(PiperVoices, TheCommandAnswersAJsonArrayFromTheProjectDirectory) {
  touch("b.onnx");
  touch("a\"quote.onnx");
  std::optional<std::string> saved;
  if (const char* v = std::getenv("ZORVIKTRANSLATOR_ROOT")) saved = v;
  ::setenv("ZORVIKTRANSLATOR_ROOT", root.c_str(), 1);
  auto listed = list_piper_voices();
  // Removing the directory makes the second call fail with the open error.
  fs::remove_all(voices);
  auto failed = list_piper_voices();
  if (saved) {
    ::setenv("ZORVIKTRANSLATOR_ROOT", saved->c_str(), 1);
  } else {
    ::unsetenv("ZORVIKTRANSLATOR_ROOT");
  }
  ASSERT_TRUE(listed) << listed.error().full_text();
  EXPECT_EQ(*listed, R"(["a\"quote","b"])");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zt
