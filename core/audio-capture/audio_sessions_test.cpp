/*
 * Checks the process-tree helpers against hand-built snapshots and against the live /proc. It
 * covers the root walk's stopping rules, the folding and naming of session entries, lossy UTF-8
 * naming, and parsing of stat lines whose name holds parentheses. It also checks that a zombie
 * child counts as gone both before and after it is reaped.
 */
#include "core/audio-capture/audio_sessions.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zt {
namespace {

ProcessSnapshot snapshot(std::initializer_list<std::pair<const std::uint32_t, ProcessInfo>> processes) {
  // Builds the map from the pairs; with a repeated id the map keeps only the first value.
  return ProcessSnapshot{{processes}};
}

TEST(RootProcessId, WalksUpToBelowASystemParent) {
  // 1 systemd > 10 bash > 20 browser > 30 renderer > 40 audio; 50 has an exited parent; 60 <-> 61 loop;
  // 70 has no parent id; 80 was started by a shell spelled in capitals.
  auto s = snapshot({{1, {"systemd", std::nullopt}},
                     {10, {"bash", 1}},
                     {20, {"browser", 10}},
                     {30, {"renderer", 20}},
                     {40, {"audio", 30}},
                     {50, {"orphan", 999}},
                     {60, {"a", 61}},
                     {61, {"b", 60}},
                     {62, {"self", 62}},
                     {70, {"lonely", std::nullopt}},
                     {79, {"ZSH", 1}},
                     {80, {"player", 79}}});
  struct Case {
    std::uint32_t pid;
    std::uint32_t root;
  };
  // 40 stops at 20 because 20's parent is bash; 80 is its own root as ZSH matches zsh once
  // lower-cased; 12345 is unknown and is its own root.
  for (Case c : {Case{40, 20}, Case{20, 20}, Case{10, 10}, Case{50, 50}, Case{60, 61}, Case{61, 60},
                 Case{62, 62}, Case{70, 70}, Case{80, 80}, Case{12345, 12345}}) {
    EXPECT_EQ(root_process_id(s, c.pid), c.root) << "from " << c.pid;
  }
}

TEST(AudioSessionEntries, OneEntryPerRootInOrderOfFirstSession) {
  auto s = snapshot({{1, {"init", std::nullopt}},
                     {100, {"browser", 1}},
                     {101, {"browser-audio", 100}},
                     {102, {"browser-audio", 100}},
                     {200, {"player", 1}},
                     {300, {"bad\xFFname", 1}}});
  // 101, 102 and 100 all fold into root 100 at the position of 101; 0 is skipped; 4000 is not in
  // the snapshot; 300's 0xFF byte becomes U+FFFD.
  auto entries = audio_session_entries({101, 0, 200, 102, 100, 4000, 300}, s);
  EXPECT_EQ(entries,
            (std::vector<AudioSessionEntry>{
                {100, "browser"}, {200, "player"}, {4000, "pid 4000"}, {300, "bad\xEF\xBF\xBDname"}}));
  EXPECT_TRUE(audio_session_entries({}, s).empty());
}

TEST(ProcessNameLossy, ReplacesEachInvalidPart) {
  EXPECT_EQ(process_name_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
  // Each invalid byte is its own part, so two bytes give two replacement characters.
  EXPECT_EQ(process_name_lossy("a\xFF\xFE"
                               "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(process_name_lossy("x\xE2\x82"), "x\xEF\xBF\xBD") << "a truncated sequence is one part";
}

TEST(ProcessSnapshot, ReadsParentsAfterTheLastParenthesis) {
  // The name holds parentheses, so only the last ')' starts the fields: state S, then parent 17.
  EXPECT_EQ(parse_stat_parent("4242 (odd) name (x) S 17 4242 4242 0 -1"), 17u);
  // A parent id of 0 means none.
  EXPECT_EQ(parse_stat_parent("1 (systemd) S 0 1 1 0 -1"), std::nullopt);
  EXPECT_EQ(parse_stat_parent("garbage"), std::nullopt);

  auto live = take_process_snapshot();
  ASSERT_TRUE(live);
  auto self = live->processes.find(static_cast<std::uint32_t>(getpid()));
  ASSERT_NE(self, live->processes.end());
  // The name is the test executable's file name, taken from its exe link.
  EXPECT_EQ(self->second.name, "zt_audio_capture_tests");
  EXPECT_EQ(self->second.parent, static_cast<std::uint32_t>(getppid()));
  // The test process lies in its parent's tree, not the other way round.
  EXPECT_TRUE(in_process_tree(static_cast<std::uint32_t>(getpid()), static_cast<std::uint32_t>(getppid())));
  EXPECT_FALSE(in_process_tree(static_cast<std::uint32_t>(getppid()), static_cast<std::uint32_t>(getpid())));
}

// A player that has just exited but is not reaped yet is a zombie: gone, for capture.
TEST(ProcessSnapshot, AZombieDoesNotExist) {
  EXPECT_TRUE(process_exists(static_cast<std::uint32_t>(getpid())));
  const pid_t child = ::fork();
  // _exit skips the exit handlers and stdio flushing inherited from the test process.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  const auto state = [&] {
    std::ifstream in("/proc/" + std::to_string(child) + "/stat");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const auto close = text.rfind(") ");
    // The state letter follows the last ') ' of the stat text; '?' while nothing readable is
    // there.
    return close == std::string::npos ? '?' : text[close + 2];
  };
  while (state() != 'Z') std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The unreaped zombie still has a readable stat, but its state is Z.
  EXPECT_FALSE(process_exists(static_cast<std::uint32_t>(child)));
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  // After reaping, stat no longer exists, so the answer stays false.
  EXPECT_FALSE(process_exists(static_cast<std::uint32_t>(child)));
}

}  // namespace
}  // namespace zt
