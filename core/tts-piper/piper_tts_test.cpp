/*
 * Tests PiperTts against a fake Piper. Each piper() call writes a shell script that logs one start
 * line and then execs a Python fake in a chosen mode. The engine points at a per-suite scratch
 * tree, with TMPDIR redirected into it. In echo mode the fake returns a JSON line holding its argv
 * and the output directory's mode, followed by the stdin text, and parse_echo splits the two
 * apart. The tests cover the arguments and text passed, the messages for failed runs, rejected
 * voices, abandonment, a planted link and overlapping calls, and most check that the temporary
 * directory is left empty.
 */
#include "core/tts-piper/piper_tts.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/runtime/task.hpp"
#include "core/runtime/test_support.hpp"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Bytes = std::vector<std::uint8_t>;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string outcome(const Result<Bytes>& r) {
  // Folds a result into one comparable string: "wav " followed by the bytes on success, otherwise
  // the full error text.
  return r ? "wav " + std::string(r->begin(), r->end()) : r.error().full_text();
}

// What the fake Piper's echo mode wrote: its arguments, the output directory's mode and the text it read.
struct Echo {
  std::vector<std::string> argv;
  int dir_mode = 0;
  std::string text;
};

Echo parse_echo(const Bytes& wav) {
  const std::string all(wav.begin(), wav.end());
  const auto newline = all.find('\n');
  Echo echo;
  // Output without a newline gives an empty Echo, so the later argv size assertion fails instead
  // of the JSON parse throwing.
  if (newline == std::string::npos) return echo;
  const auto head = nlohmann::json::parse(all.substr(0, newline));
  echo.argv = head["argv"].get<std::vector<std::string>>();
  echo.dir_mode = head["dir_mode"].get<int>();
  echo.text = all.substr(newline + 1);
  return echo;
}

// One scratch tree per suite: the temporary directory the engine sees (TMPDIR), the voices and a file
// outside.
class PiperTtsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zt-piper-test-XXXXXX";
    // root_ keeps the path that mkdtemp created from the stack template; every fixture path below
    // is built from it.
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(tmp_dir());
    // A directory whose name ends in ".onnx", used to show that such a directory passes the voice
    // check.
    fs::create_directories(voices_dir() / "folder.onnx");
    write_file(voices_dir() / "en_US-test-medium.onnx", "model");
    // A real ".onnx" file outside the voices directory, the target of the escaping voice names.
    write_file(root_ / "outside.onnx", "not a voice of ours");
    // Before any runtime thread exists.
    ::setenv("TMPDIR", tmp_dir().c_str(), 1);
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  // The starts file is removed after each test, so start_count only counts the current test's
  // starts.
  void TearDown() override { fs::remove(starts()); }

  static fs::path tmp_dir() { return root_ / "tmp"; }
  static fs::path voices_dir() { return root_ / "voices"; }
  static fs::path starts() { return root_ / "starts"; }

  // A Piper executable that runs the fake in `mode`; every start is counted in starts().
  std::string piper(const std::string& mode, const std::string& pidfile = "-") {
    // scripts_ belongs to the fixture instance, so numbering restarts in every test and a later
    // test's piper-1 overwrites an earlier one.
    const fs::path path = root_ / ("piper-" + std::to_string(++scripts_));
    // Each start appends one empty line to starts(); the mode and pidfile come before the
    // arguments the engine passes.
    write_file(path, "#!/bin/sh\necho >>'" + starts().string() +
                         "'\nexec /usr/bin/python3 '" ZT_FAKE_PIPER "' '" + mode + "' '" + pidfile +
                         "' \"$@\"\n");
    // owner_all gives the owner read, write and execute, which spawning the script needs.
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  std::shared_ptr<PiperTts> engine(const std::string& exe) {
    return std::make_shared<PiperTts>(exe, voices_dir().string(), runtime.blocking_pool());
  }

  Result<Bytes> synthesize(const std::shared_ptr<PiperTts>& tts, std::string text,
                           std::string voice = "en_US-test-medium") {
    return rt::testing::run(runtime, tts->synthesize(std::move(text), std::move(voice)));
  }

  static std::vector<std::string> left_in_tmp() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp_dir())) names.push_back(entry.path().filename());
    return names;
  }

  static int start_count() {
    const std::string text = read_file(starts());
    // One newline per start; a missing starts file reads as empty and counts 0.
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  rt::Runtime runtime;
  int scripts_ = 0;
  static inline fs::path root_;
};

TEST_F(PiperTtsTest, PassesFourArgumentsAndTheTextUnchangedAndReturnsTheBytesAsWritten) {
  auto tts = engine(piper("echo"));
  const std::regex file_name("zorvik-tts-" + std::to_string(::getpid()) + "-[0-9]+\\.wav");
  const std::string model = (voices_dir() / "en_US-test-medium.onnx").string();
  // Embedded newlines, CRLF, empty text and bytes that are not UTF-8 must all reach Piper's stdin
  // byte for byte.
  for (const std::string text : {"Hello", "two\nlines\r\nand no end", "", "caf\xC3\xA9 \x01\xFF bytes\n"}) {
    Result<Bytes> wav = synthesize(tts, text);
    ASSERT_TRUE(wav) << wav.error().full_text();
    const Echo echo = parse_echo(*wav);
    EXPECT_EQ(echo.text, text);
    ASSERT_EQ(echo.argv.size(), 4u);
    EXPECT_EQ(echo.argv[0], "--model");
    EXPECT_EQ(echo.argv[1], model);
    EXPECT_EQ(echo.argv[2], "--output_file");
    const fs::path output = echo.argv[3];
    // A file of the predictable name, but in a private directory of its own under the temporary one.
    EXPECT_TRUE(std::regex_match(output.filename().string(), file_name)) << output;
    // The grandparent is TMPDIR: the file sits inside a mkdtemp directory beneath it.
    EXPECT_EQ(output.parent_path().parent_path(), tmp_dir());
    EXPECT_EQ(echo.dir_mode, 0700);
    // Both the output file and its private directory are gone once each call returns.
    EXPECT_THAT(left_in_tmp(), IsEmpty()) << text;
  }
}

TEST_F(PiperTtsTest, FailuresOfPiperAndWhatTheyLeave) {
  struct Case {
    std::string mode;
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"fail", "x", "piper.exe exited with exit code: 1: error: bad voice\nsecond line\n"},
      {"badutf8", "x", "piper.exe exited with exit code: 2: caf\xEF\xBF\xBD \xEF\xBF\xBD!\n"},
      {"killed", "x", "piper.exe exited with signal: 9: dying\n"},
      {"nooutput", "", "failed to read piper.exe wav output: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(synthesize(engine(piper(c.mode)), c.text)), c.want) << c.mode;
    EXPECT_THAT(left_in_tmp(), IsEmpty()) << c.mode;
  }
  // The private directory is created before the spawn fails, and the check below shows it is
  // removed again.
  const std::string missing = (root_ / "no-such-piper").string();
  EXPECT_EQ(outcome(synthesize(engine(missing), "x")),
            "failed to spawn piper.exe: No such file or directory (os error 2)");
  EXPECT_THAT(left_in_tmp(), IsEmpty());
}

TEST_F(PiperTtsTest, VoiceThatNamesNoModelInTheVoiceDirectoryStartsNothing) {
  auto tts = engine(piper("echo"));
  const std::string escaped = (root_ / "outside").string();  // outside.onnx exists
  // Covers a missing model, a parent escape, an absolute path, a slash that would resolve back
  // inside, "." and "..", and an embedded NUL, which the explicit length of 20 keeps in the
  // string.
  for (const std::string& voice : {std::string("no-such-voice"), std::string("../outside"), escaped,
                                   std::string("sub/../en_US-test-medium"), std::string("."),
                                   std::string(".."), std::string("en_US-test-medium\0/x", 20)}) {
    const std::string shown = (voices_dir() / (voice + ".onnx")).string();
    EXPECT_EQ(outcome(synthesize(tts, "x", voice)),
              "Piper voice '" + voice + "' not found at " + shown +
                  ". Download it into models/piper-voices (see models/README.md) or pick a different voice.");
  }
  // No rejected voice got as far as starting the executable.
  EXPECT_EQ(start_count(), 0);
  EXPECT_THAT(left_in_tmp(), IsEmpty());
  // A directory of a model's name passes the check; what Piper makes of it is its own business.
  Result<Bytes> wav = synthesize(tts, "x", "folder");
  EXPECT_TRUE(wav) << outcome(wav);
  // The folder voice does start the executable, once, and echo mode succeeds regardless.
  EXPECT_EQ(start_count(), 1);
}

TEST_F(PiperTtsTest, AbandonedCallKillsPiperAndRemovesItsOutput) {
  const std::string pidfile = (root_ / "pid").string();
  auto tts = engine(piper("slow", pidfile));
  auto call = rt::spawn(runtime.executor(), tts->synthesize("text", "en_US-test-medium"));
  std::string pid_text;
  // Polls up to 1000 times 10 ms, about 10 s, for the fake to write its pid.
  for (int i = 0; i < 1000 && (pid_text = read_file(pidfile)).empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(pid_text.empty()) << "Piper never started";
  // While Piper runs, exactly one private directory exists.
  EXPECT_THAT(left_in_tmp(), ::testing::SizeIs(1));
  call.abort();
  // Aborting the call makes wait throw instead of returning a Result.
  EXPECT_THROW((void)call.wait(), boost::system::system_error);
  errno = 0;
  // Signal 0 only probes the pid; ESRCH means the process was killed and reaped, not left as a
  // zombie.
  EXPECT_EQ(::kill(static_cast<pid_t>(std::stol(pid_text)), 0), -1);
  EXPECT_EQ(errno, ESRCH) << "Piper is alive or a zombie";
  EXPECT_THAT(left_in_tmp(), IsEmpty());
}

TEST_F(PiperTtsTest, LinkPlantedInTheSharedTemporaryDirectoryIsNeverFollowed) {
  const fs::path victim = root_ / "victim";
  write_file(victim, "precious");
  // In plant mode the fake leaves a symbolic link to victim in the shared temporary directory;
  // victim must keep its text because the engine writes only inside its private directory.
  Result<Bytes> wav = synthesize(engine(piper("plant=" + victim.string())), "spoken");
  ASSERT_TRUE(wav) << wav.error().full_text();
  EXPECT_EQ(parse_echo(*wav).text, "spoken");
  EXPECT_EQ(read_file(victim), "precious");
  const std::vector<std::string> left = left_in_tmp();
  ASSERT_EQ(left.size(), 1u);  // only the planted link
  EXPECT_TRUE(fs::is_symlink(tmp_dir() / left[0]));
  // The link is removed by hand because the engine never touches it.
  fs::remove(tmp_dir() / left[0]);
}

TEST_F(PiperTtsTest, OverlappingCallsEachGetTheirOwnOutput) {
  auto tts = engine(piper("echo"));
  std::vector<rt::JoinHandle<Result<Bytes>>> calls;
  // All four calls are spawned before any wait, so they can run at the same time; each one's text
  // is its index.
  for (int i = 0; i < 4; ++i)
    calls.push_back(rt::spawn(runtime.executor(), tts->synthesize(std::to_string(i), "en_US-test-medium")));
  for (int i = 0; i < 4; ++i) {
    Result<Bytes> wav = calls[i].wait();
    ASSERT_TRUE(wav) << wav.error().full_text();
    // Each result carries its own index, so no two calls shared an output file.
    EXPECT_EQ(parse_echo(*wav).text, std::to_string(i));
  }
  EXPECT_THAT(left_in_tmp(), IsEmpty());
  EXPECT_EQ(tts->name(), "PiperTts");
}

}  // namespace
}  // namespace zt
