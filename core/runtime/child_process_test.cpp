/*
 * Tests ChildProcess and LineReader together: most tests spawn a shell or printf, read its pipes
 * with LineReader inside a coroutine driven by run(), and check the lines, exit statuses or
 * process table afterwards. The LineReader tests cover kept line ends, lines longer than the
 * buffer, cut lines and their sink, CR as a line end, and reads abandoned by a deadline. The
 * ChildProcess tests cover argument passing, spawn errors, descriptor inheritance, concurrent
 * spawns, the SIGPIPE default, null-device output, and that destruction or wait() leaves neither a
 * process nor a zombie.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/child_process.hpp"
#include "core/runtime/deadline.hpp"
#include "core/runtime/line_reader.hpp"
#include "core/runtime/test_support.hpp"

namespace zt::rt {
namespace {

using namespace testing;

using Lines = std::vector<std::string>;

// Turns a spawn failure into an exception carrying the full error text, so a test fails loudly
// instead of going on without a child.
std::unique_ptr<ChildProcess> start(net::any_io_executor ex, const std::string& program,
                                    const std::vector<std::string>& args) {
  auto child = ChildProcess::spawn(std::move(ex), program, args);
  if (!child) throw std::runtime_error("spawn failed: " + child.error().full_text());
  return std::move(*child);
}

// Runs `script` through /bin/sh -c, so each case can shape its output with printf, read and sleep.
std::unique_ptr<ChildProcess> shell(net::any_io_executor ex, const std::string& script) {
  return start(std::move(ex), "/bin/sh", {"-c", script});
}

// Every line until end of file; a read error ends the list with "<error: ...>". With `follow_cut`, a cut line
// is followed by what its sink saw: "<cut>abcd whole:abcdefgh".
net::awaitable<Lines> read_all(LineReader& reader, bool follow_cut = false) {
  Lines lines;
  std::string whole;
  // Collects the bytes the reader passes for a cut line; std::exchange below empties it after each
  // cut line, so one line's bytes never mix with the next.
  const LineReader::CutLineSink sink = [&whole](std::string_view bytes) { whole += bytes; };
  for (;;) {
    // The result has three levels: an error, an empty optional at end of file, or a line with its
    // bytes and a cut flag.
    auto line = co_await reader.read_line(follow_cut ? &sink : nullptr);
    if (!line) {
      lines.push_back("<error: " + line.error().full_text() + ">");
      co_return lines;
    }
    if (!*line) co_return lines;
    std::string shown = (*line)->cut ? "<cut>" : "";
    shown += (*line)->bytes;
    if ((*line)->cut && follow_cut) shown += " whole:" + std::exchange(whole, std::string());
    lines.push_back(std::move(shown));
  }
}

net::awaitable<void> write_all(net::posix::stream_descriptor& stream, std::string text) {
  co_await net::async_write(stream, net::buffer(text), net::use_awaitable);
}

TEST(LineReader, SplitsLinesKeepingTheirEndsAndReadsPastTheBuffer) {
  Runtime runtime;
  struct Case {
    const char* name;
    std::string script;
    Lines expected;
  };
  // Three buffers plus 17 bytes, so one line needs several refills and ends partway into a buffer.
  const std::string long_line(3 * LineReader::buffer_size + 17, 'x');
  // Line ends are kept as they came, CRLF included, and a last line without a line feed is still
  // returned. The last case shows that a line of exactly max_kept_line bytes comes back whole, and
  // that a long line after it is read normally.
  const std::vector<Case> cases = {
      {"last line without a line feed", "printf 'one\\n\\ntwo'", {"one\n", "\n", "two"}},
      {"crlf stays", "printf 'a\\r\\nb\\n'", {"a\r\n", "b\n"}},
      {"nothing at all", "true", {}},
      {"longer than the buffer", "printf '%s\\nshort\\n' " + long_line, {long_line + "\n", "short\n"}},
      {"longer than the buffer keeps, then long again",
       "head -c " + std::to_string(LineReader::max_kept_line) +
           " /dev/zero | tr '\\0' x; printf '\\nshort\\n%s\\n' " + long_line,
       {std::string(LineReader::max_kept_line, 'x') + "\n", "short\n", long_line + "\n"}},
  };
  for (const auto& c : cases) {
    auto body = [&]() -> net::awaitable<Lines> {
      auto child = shell(co_await net::this_coro::executor, c.script);
      LineReader reader(*child->take_stdout());
      auto lines = co_await read_all(reader);
      // Once at end of file, it stays there.
      auto again = co_await reader.read_line();
      // Ok and empty means end of file again, not an error.
      EXPECT_TRUE(again && !*again) << c.name;
      co_return lines;
    };
    EXPECT_EQ(run(runtime, body()), c.expected) << c.name;
  }
}

TEST(LineReader, CutsLongLinesAndSkipsTheirRestAndMayEndLinesAtCr) {
  Runtime runtime;
  using Ends = LineReader::Ends;
  struct Case {
    const char* name;
    std::string script;
    std::size_t max_line;
    Ends ends;
    Lines expected;
  };
  const std::string long_line(3 * LineReader::buffer_size + 17, 'x');
  // With max_line 4, "abcdefgh" comes back as "<cut>abcd", and the sink gets all eight bytes, the
  // first four included, but no line feed. With lf_or_cr, a CR whose LF arrives in a later write
  // after the sleep still makes one line end and no empty line. Skipping a cut line's rest stops
  // after the whole CRLF, so "h\n" is read intact.
  const std::vector<Case> cases = {
      {"at and past the limit",
       "printf 'abcd\\nabcdefgh\\nxy\\n'",
       4,
       Ends::lf,
       {"abcd\n", "<cut>abcd whole:abcdefgh", "xy\n"}},
      {"rest longer than the buffer",
       "printf '%s\\nnext\\n' " + long_line,
       10,
       Ends::lf,
       {"<cut>xxxxxxxxxx whole:" + long_line, "next\n"}},
      {"cut line at end of file", "printf 'abcdefgh'", 4, Ends::lf, {"<cut>abcd whole:abcdefgh"}},
      {"cr stays inside a line", "printf 'a\\rb\\n'", 4, Ends::lf, {"a\rb\n"}},
      {"cr ends a line, crlf is one end",
       "printf 'a\\rb\\r\\nc\\n\\rd'",
       4,
       Ends::lf_or_cr,
       {"a\r", "b\r", "c\n", "\r", "d"}},
      {"lf of a crlf in a later write",
       "printf 'a\\r'; sleep 0.1; printf '\\nb\\n'",
       4,
       Ends::lf_or_cr,
       {"a\r", "b\n"}},
      {"rest skipped through a crlf",
       "printf 'abcdefg\\r\\nh\\n'",
       3,
       Ends::lf_or_cr,
       {"<cut>abc whole:abcdefg", "h\n"}},
  };
  for (const auto& c : cases) {
    auto body = [&]() -> net::awaitable<Lines> {
      auto child = shell(co_await net::this_coro::executor, c.script);
      LineReader reader(*child->take_stdout(), c.max_line, c.ends);
      co_return co_await read_all(reader, true);
    };
    EXPECT_EQ(run(runtime, body()), c.expected) << c.name;
  }
}

TEST(LineReader, ADeadlineAbandonsAReadOnASilentChildAndTheReaderGoesOn) {
  Runtime runtime;
  auto body = []() -> net::awaitable<void> {
    auto ex = co_await net::this_coro::executor;
    // Writes half a line, then stays silent until it reads a line of its own.
    auto child = shell(ex, "printf 'half'; read x; echo \" and $x\"");
    auto in = child->take_stdin();
    LineReader reader(*child->take_stdout());

    // The deadline is 300 ms; the 3000 ms bound only catches a read that ignored cancellation.
    auto start = Clock::now();
    auto line = co_await with_deadline(reader.read_line(), 300ms);
    EXPECT_FALSE(line.has_value());
    EXPECT_LT(ms_since(start), 3000);

    // The "half" read before the deadline is not lost: the next read returns it joined with the
    // child's answer.
    co_await write_all(*in, "more\n");
    auto rest = co_await with_deadline(reader.read_line(), 10s);
    // Three checks: the deadline did not pass, the read did not fail, and a line was read.
    EXPECT_TRUE(rest && *rest && **rest && (**rest)->bytes == "half and more\n");

    // End of file comes back at once, not at the deadline.
    in.reset();
    start = Clock::now();
    auto eof = co_await with_deadline(reader.read_line(), 10s);
    EXPECT_TRUE(eof && *eof && !**eof);
    EXPECT_LT(ms_since(start), 5000);
  };
  run(runtime, body());
}

// A read given up inside a cut line leaves it to the next, which hands it out once it has ended.
TEST(LineReader, ACutLineAbandonedMidwayIsHandedOutByTheNextRead) {
  Runtime runtime;
  auto body = []() -> net::awaitable<Lines> {
    auto ex = co_await net::this_coro::executor;
    // Eight bytes with no line feed, then a wait for stdin, so the cut line is still open when the
    // 300 ms deadline fires.
    auto child = shell(ex, "printf 'abcdefgh'; read x; printf '%s\\nnext\\n' \"$x\"");
    auto in = child->take_stdin();
    LineReader reader(*child->take_stdout(), 4);
    std::string whole;
    const LineReader::CutLineSink sink = [&whole](std::string_view bytes) { whole += bytes; };
    // The same sink serves the abandoned read and the next one, so `whole` ends up as "abcdefghij"
    // in one piece.
    auto abandoned = co_await with_deadline(reader.read_line(&sink), 300ms);
    EXPECT_FALSE(abandoned.has_value());
    co_await write_all(*in, "ij\n");
    Lines lines;
    // Two reads: the cut line, then "next\n".
    for (int i = 0; i < 2; ++i) {
      auto line = co_await reader.read_line(&sink);
      if (!line || !*line) co_return lines;
      lines.push_back(((*line)->cut ? "<cut>" : "") + (*line)->bytes);
    }
    lines.push_back(whole);
    co_return lines;
  };
  EXPECT_EQ(run(runtime, body()), (Lines{"<cut>abcd", "next\n", "abcdefghij"}));
}

TEST(ChildProcess, PassesArgumentsAsTheyAreAndGivesEachPipeOnce) {
  Runtime runtime;
  auto body = []() -> net::awaitable<Lines> {
    // printf reuses the format "%s|" for each of the five other arguments, so the expected output
    // "a b|\"q\"|$HOME|*||" shows that no quoting, expansion or globbing took place and that the
    // empty argument survived.
    std::vector<std::string> args = {"%s|", "a b", "\"q\"", "$HOME", "*", ""};
    auto child = start(co_await net::this_coro::executor, "/usr/bin/printf", args);
    EXPECT_TRUE(child->take_stdin().has_value());
    EXPECT_FALSE(child->take_stdin().has_value());
    LineReader reader(*child->take_stdout());
    EXPECT_FALSE(child->take_stdout().has_value());
    co_return co_await read_all(reader);
  };
  EXPECT_EQ(run(runtime, body()), (Lines{"a b|\"q\"|$HOME|*||"}));
}

TEST(ChildProcess, SpawnReportsTheSystemError) {
  Runtime runtime;
  struct Case {
    std::string program;
    std::string message;
  };
  // Three failure paths: a missing absolute path, a file that exists but cannot be executed, and a
  // PATH search that finds nothing. Each error must carry the system text alone, with no causes.
  const std::vector<Case> cases = {
      {"/nonexistent/worker", "No such file or directory (os error 2)"},
      {"/dev/null", "Permission denied (os error 13)"},
      {"no-such-program-on-path", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto child = ChildProcess::spawn(runtime.executor(), c.program, {"arg"});
    ASSERT_FALSE(child.ok()) << c.program;
    EXPECT_EQ(child.error().message(), c.message);
    EXPECT_TRUE(child.error().causes().empty());
  }
}

// Only 0, 1 and 2 reach the child, even from a descriptor the parent opened without close-on-exec.
TEST(ChildProcess, TheChildInheritsOnlyItsStandardStreams) {
  Runtime runtime;
  // Opened without O_CLOEXEC, so only the closing of descriptors from 3 up keeps it out of the
  // child.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  auto body = []() -> net::awaitable<Lines> {
    auto child = shell(co_await net::this_coro::executor, "ls /proc/$$/fd");
    LineReader reader(*child->take_stdout());
    co_return co_await read_all(reader);
  };
  auto fds = run(runtime, body());
  ::close(leaky);
  // ls may see its own directory handle as one more.
  EXPECT_GE(fds.size(), 3u);
  for (const auto& fd : fds) EXPECT_TRUE(fd == "0\n" || fd == "1\n" || fd == "2\n") << fd;
}

// Spawned at the same time from four threads, each child must see end of file as soon as its own stdin is
// closed, while the others still run: a write end leaked into a sibling would keep it open.
TEST(ChildProcess, ConcurrentSpawnsLeakNoPipeIntoSiblings) {
  Runtime runtime;
  // Sixteen children, four per thread, spawned from plain threads rather than from coroutines.
  constexpr int threads = 4, per_thread = 4;
  std::vector<std::unique_ptr<ChildProcess>> children(threads * per_thread);
  std::vector<std::thread> spawners;
  for (int t = 0; t < threads; ++t) {
    spawners.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        auto child = ChildProcess::spawn(runtime.executor(), "/bin/sh", {"-c", "cat >/dev/null; echo eof"});
        if (child) children[t * per_thread + i] = std::move(*child);
      }
    });
  }
  for (auto& t : spawners) t.join();

  auto body = [&]() -> net::awaitable<void> {
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (!children[i]) {
        ADD_FAILURE() << "spawn " << i << " failed";
        continue;
      }
      LineReader reader(*children[i]->take_stdout());
      // The child's cat ends only when every copy of this stdin write end is closed; the 5 s
      // deadline turns a copy leaked into a sibling into a failure instead of a hang.
      children[i]->take_stdin().reset();
      auto line = co_await with_deadline(reader.read_line(), 5s);
      EXPECT_TRUE(line && *line && **line && (**line)->bytes == "eof\n")
          << "child " << i << " saw no end of file";
    }
  };
  run(runtime, body());
}

TEST(ChildProcess, DestructionKillsAndReaps) {
  Runtime runtime;
  struct Case {
    const char* name;
    std::string script;
  };
  const std::vector<Case> cases = {
      {"still running, ignoring SIGTERM", "trap '' TERM; echo up; exec sleep 30"},
      {"already exited", "echo up"},
  };
  for (const auto& c : cases) {
    auto body = [&]() -> net::awaitable<pid_t> {
      auto child = shell(co_await net::this_coro::executor, c.script);
      LineReader reader(*child->take_stdout());
      auto up = co_await reader.read_line();
      EXPECT_TRUE(up && *up && (*up)->bytes == "up\n") << c.name;
      // Gives the second child time to exit before `child` is destroyed at the end of the
      // coroutine.
      co_await sleep_for(50ms);
      co_return child->pid();
    };
    pid_t pid = run(runtime, body());
    errno = 0;
    // kill with signal 0 only checks the pid; a zombie would still answer, so ESRCH shows that the
    // process was also reaped.
    EXPECT_EQ(::kill(pid, 0), -1) << c.name;
    EXPECT_EQ(errno, ESRCH) << c.name << ": the child is alive or a zombie";
  }
}

TEST(ChildProcess, WaitReapsAndTellsExitCodeFromSignal) {
  Runtime runtime;
  struct Case {
    std::string script;
    int code;
    int signal;
  };
  const std::vector<Case> cases = {
      {"exit 0", 0, 0}, {"exit 3", 3, 0}, {"kill -9 $$", 0, 9}, {"sleep 0.2; exit 255", 255, 0}};
  for (const auto& c : cases) {
    auto body = [&]() -> net::awaitable<pid_t> {
      auto child = shell(co_await net::this_coro::executor, c.script);
      auto status = co_await child->wait();
      EXPECT_TRUE(status && status->code == c.code && status->signal == c.signal) << c.script;
      EXPECT_EQ(status && status->success(), c.code == 0 && c.signal == 0) << c.script;
      // The second wait must return the cached status, since the pid has already been reaped.
      auto again = co_await child->wait();
      EXPECT_TRUE(again && again->code == c.code && again->signal == c.signal) << c.script;
      co_return child->pid();
    };
    pid_t pid = run(runtime, body());
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1) << c.script;
    EXPECT_EQ(errno, ESRCH) << c.script;
  }
}

TEST(ChildProcess, AbandonedWaitLeavesTheChildToTheDestructor) {
  Runtime runtime;
  auto body = []() -> net::awaitable<pid_t> {
    auto child = shell(co_await net::this_coro::executor, "exec sleep 30");
    // The 100 ms deadline cancels wait() while the child still sleeps; the destructor must then
    // kill and reap it.
    auto status = co_await with_deadline(child->wait(), 100ms);
    EXPECT_FALSE(status.has_value());
    co_return child->pid();
  };
  pid_t pid = run(runtime, body());
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, OutputToTheNullDevice) {
  Runtime runtime;
  auto body = []() -> net::awaitable<Lines> {
    auto ex = co_await net::this_coro::executor;
    // Stdout is checked through stderr: readlink of the shell's fd 1 prints /dev/null, and "lost"
    // is discarded.
    const std::vector<std::string> args{"-c", "echo lost; echo \"$(readlink /proc/$$/fd/1)\" >&2"};
    auto spawned = ChildProcess::spawn(ex, "/bin/sh", args, ChildStdout::null_device);
    EXPECT_TRUE(spawned);
    if (!spawned) co_return Lines{};
    auto child = std::move(*spawned);
    EXPECT_FALSE(child->take_stdout().has_value());
    LineReader errors(*child->take_stderr());
    co_return co_await read_all(errors);
  };
  EXPECT_EQ(run(runtime, body()), (Lines{"/dev/null\n"}));
}

// The parent ignores SIGPIPE; the child must not inherit that, or a worker whose output is gone would run on.
TEST(ChildProcess, TheChildDiesOfSigpipeWhenItsOutputIsGone) {
  Runtime runtime;
  auto body = []() -> net::awaitable<Lines> {
    auto child = shell(co_await net::this_coro::executor, "read x; echo lost; echo 'survived SIGPIPE' >&2");
    auto in = child->take_stdin();
    // The read end of stdout is closed before the child writes, so "echo lost" raises SIGPIPE. At
    // the default action the shell dies before writing to stderr, leaving no lines.
    child->take_stdout().reset();
    LineReader errors(*child->take_stderr());
    co_await write_all(*in, "go\n");
    co_return co_await read_all(errors);
  };
  EXPECT_EQ(run(runtime, body()), Lines{});
}

}  // namespace
}  // namespace zt::rt
