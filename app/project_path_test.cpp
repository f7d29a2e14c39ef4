#include "app/project_path.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zt {
namespace {

namespace fs = std::filesystem;

// The tree this test was compiled from is the one the program was built from.
const std::string kBuildDir = ZT_BUILD_PROJECT_DIR;

// Runs each test in <tmp>/outer/project/a/b with ZORVIKTRANSLATOR_ROOT unset, and puts both back afterwards.
class ProjectPath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("ZORVIKTRANSLATOR_ROOT")) saved_env_ = v;
    ::unsetenv("ZORVIKTRANSLATOR_ROOT");
    saved_cwd_ = fs::current_path();
    char tmpl[] = "/tmp/zt-project-path-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    tmp_ = fs::path(tmpl) / "outer";  // so that no "../../models" above the tree is ever seen
    fs::create_directories(tmp_ / "project/a/b");
    fs::current_path(tmp_ / "project/a/b");
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    fs::remove_all(tmp_.parent_path());
    if (saved_env_) {
      ::setenv("ZORVIKTRANSLATOR_ROOT", saved_env_->c_str(), 1);
    } else {
      ::unsetenv("ZORVIKTRANSLATOR_ROOT");
    }
  }
  static void set_root(const char* value) { ::setenv("ZORVIKTRANSLATOR_ROOT", value, 1); }

  fs::path tmp_;
  fs::path saved_cwd_;
  std::optional<std::string> saved_env_;
};

TEST_F(ProjectPath, RootFromTheEnvironmentIsUsedAsIs) {
  fs::create_directory(tmp_ / "project/models");  // would select "../.." without the variable
  struct Case {
    const char* root;
    const char* want;
  };
  const Case cases[] = {
      {"", "config/llm.json"},
      {"/no/such/dir", "/no/such/dir/config/llm.json"},
      {"/opt/zt/", "/opt/zt/config/llm.json"},
      {" spaced ", " spaced /config/llm.json"},
      {"rel", "rel/config/llm.json"},
  };
  for (const auto& c : cases) {
    set_root(c.root);
    EXPECT_EQ(project_path("config/llm.json"), c.want) << "root '" << c.root << "'";
  }
}

TEST_F(ProjectPath, ModelsTwoLevelsUpSelectsTheRelativeRoot) {
  fs::create_directory(tmp_ / "project/models");
  EXPECT_EQ(project_path("python-workers/.venv/bin/python"), "../../python-workers/.venv/bin/python");
}

TEST_F(ProjectPath, FallsBackToTheBuildDirectory) {
  EXPECT_EQ(project_path("config/llm.json"), kBuildDir + "/config/llm.json");

  // A file named models does not mark the project directory.
  std::ofstream(tmp_ / "project/models") << "x";
  EXPECT_EQ(project_path("config/llm.json"), kBuildDir + "/config/llm.json");

  // A root that is not valid UTF-8 counts as unset.
  set_root("/opt/\xff");
  EXPECT_EQ(project_path("config/llm.json"), kBuildDir + "/config/llm.json");
}

TEST_F(ProjectPath, FollowsALinkToTheModelsDirectory) {
  fs::create_directory(tmp_ / "elsewhere");
  fs::create_directory_symlink(tmp_ / "elsewhere", tmp_ / "project/models");
  EXPECT_EQ(project_path("models/piper-voices"), "../../models/piper-voices");
}

TEST_F(ProjectPath, EachCallLooksAgain) {
  fs::create_directory(tmp_ / "project/models");
  EXPECT_EQ(project_path("config/llm.json"), "../../config/llm.json");
  fs::current_path(tmp_ / "project/a");
  EXPECT_EQ(project_path("config/llm.json"), kBuildDir + "/config/llm.json");
  set_root("/r");
  EXPECT_EQ(project_path("config/llm.json"), "/r/config/llm.json");
}

TEST_F(ProjectPath, InvalidUtf8BecomesReplacementCharacters) {
  set_root("/r");
  // One U+FFFD per maximal invalid part: a lone continuation byte, and a truncated three-byte sequence.
  EXPECT_EQ(project_path("a\x80"
                         "b\xE2\x82"),
            "/r/a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(project_path("caf\xC3\xA9"), "/r/caf\xC3\xA9");
}

}  // namespace
}  // namespace zt
