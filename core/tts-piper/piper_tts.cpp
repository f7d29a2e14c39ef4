/*
 * Turns text into WAV bytes by running the Piper executable once per call. synthesize checks the
 * voice name and model file, then makes a private output directory. run_piper spawns the child,
 * writes the text to its stdin, closes it, drains stderr and waits for the exit status. The output
 * file is then read (only after a good run) and removed on the blocking pool, and PrivateOutput's
 * destructor removes it on any earlier exit. When both the run and the read fail, the run's error
 * is the one returned.
 */
#include "core/tts-piper/piper_tts.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/runtime/blocking.hpp"
#include "core/runtime/child_process.hpp"
#include "core/runtime/io_error.hpp"
#include "core/support/unique_fd.hpp"
#include "core/support/utf8.hpp"

namespace zt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A voice names a model only as a plain file name inside the voices directory.
bool is_plain_name(std::string_view voice) {
  // The view is built with an explicit length of 2 so the NUL byte is searched for too; a name
  // with an embedded NUL would otherwise reach stat cut short through c_str.
  return voice != "." && voice != ".." && voice.find_first_of(std::string_view("/\0", 2)) == voice.npos;
}

Result<std::string> output_file_name() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A negative count means the clock reads before the epoch, which would put a negative number in
  // the name.
  if (since_epoch.count() < 0) return Error("system clock before unix epoch");
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // For pid 4242 this gives "zorvik-tts-4242-<nanoseconds>.wav"; each call still gets a fresh
  // directory of its own around it.
  return fmt::format("zorvik-tts-{}-{}.wav", ::getpid(), nanos);
}

// Piper's output file inside a directory of its own (mode 0700) under the temporary directory: the shared
// directory is writable by every user, and a predictable name there could be a planted symbolic link.
// Removed with its directory when destroyed, so also when a call is abandoned.
class PrivateOutput {
 public:
  static Result<PrivateOutput> create(const std::string& file_name) {
    std::error_code ec;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) return Error::wrap("failed to find the temporary directory", Error(os_error_text(ec.value())));
    // mkdtemp replaces the six X's in place, so the string must be writable and afterwards holds
    // the name that was actually created.
    std::string dir = (tmp / "zorvik-tts-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
      return Error::wrap("failed to create a private directory for piper.exe output", Error::os(errno));
    }
    return PrivateOutput(dir, (std::filesystem::path(dir) / file_name).string());
  }

  // Emptying other.dir_ keeps the moved-from object's destructor from removing the directory the
  // new object now owns.
  PrivateOutput(PrivateOutput&& other) noexcept
      : dir_(std::exchange(other.dir_, std::string())), file_(std::move(other.file_)) {}
  // Only move construction is allowed, which is enough to return the object through Result.
  PrivateOutput& operator=(PrivateOutput&&) = delete;
  ~PrivateOutput() { remove(); }

  const std::string& file() const { return file_; }

  // Failures are ignored: nothing depends on the removal.
  void remove() {
    // An empty dir_ means moved-from or already removed, so an explicit remove followed by the
    // destructor does the work once.
    if (dir_.empty()) return;
    ::unlink(file_.c_str());
    ::rmdir(dir_.c_str());
    dir_.clear();
  }

 private:
  PrivateOutput(std::string dir, std::string file) : dir_(std::move(dir)), file_(std::move(file)) {}

  std::string dir_;  // empty once removed
  std::string file_;
};

Result<Bytes> read_whole_file(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error::os(errno);
  Bytes bytes;
  struct stat st {};
  // The fstat size only reserves memory; the loop below reads to end of file whatever the size, so
  // a zero or stale size still yields the whole file.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    // A read interrupted by a signal is retried instead of being reported as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::os(errno);
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

net::awaitable<Status> write_all(net::posix::stream_descriptor& pipe, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    auto rest = net::buffer(bytes.data() + sent, bytes.size() - sent);
    auto [ec, n] = co_await pipe.async_write_some(rest, net::as_tuple(net::use_awaitable));
    // Bytes are counted before the error check, since async_write_some can report a partial write
    // together with an error.
    sent += n;
    rt::throw_if_aborted(ec);
    if (ec) co_return rt::io_error(ec);
    // A zero-byte write without an error would loop forever, so it ends the write as a failure.
    if (n == 0) co_return Error("write zero");
  }
  co_return Status();
}

net::awaitable<Result<std::string>> read_to_end(net::posix::stream_descriptor& pipe) {
  std::string all;
  char chunk[8192];
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(net::buffer(chunk), net::as_tuple(net::use_awaitable));
    // Bytes are appended before the end-of-file check so data delivered by the final read is kept.
    all.append(chunk, n);
    if (ec == net::error::eof) co_return all;
    rt::throw_if_aborted(ec);
    if (ec) co_return rt::io_error(ec);
  }
}

std::string describe(const rt::ExitStatus& status) {
  // A signal takes precedence over the exit code: a killed Piper reads "signal: 9", a failing one
  // "exit code: 1".
  if (status.signal != 0) return fmt::format("signal: {}", status.signal);
  return fmt::format("exit code: {}", status.code);
}

// One run of Piper up to its exit. Abandoning it drops the child, which kills and reaps Piper.
net::awaitable<Status> run_piper(std::string exe, std::vector<std::string> args, std::string text) {
  auto ex = co_await net::this_coro::executor;
  Result<std::unique_ptr<rt::ChildProcess>> spawned =
      rt::ChildProcess::spawn(ex, exe, args, rt::ChildStdout::null_device);
  if (!spawned) co_return Error::wrap("failed to spawn piper.exe", std::move(spawned).error());
  std::unique_ptr<rt::ChildProcess> piper = std::move(*spawned);

  std::optional<net::posix::stream_descriptor> in = piper->take_stdin();
  if (!in) co_return Error("piper.exe gave no stdin handle");
  std::optional<net::posix::stream_descriptor> err = piper->take_stderr();
  Status written = co_await write_all(*in, text);
  if (!written) co_return written;
  in.reset();  // Piper reads end of file

  // Stderr is read to end of file before waiting, so its whole text is available for the failure
  // message.
  std::string errors;
  // Without a stderr handle, errors stays empty and a failure message ends after the colon.
  if (err) {
    Result<std::string> read = co_await read_to_end(*err);
    if (!read) co_return std::move(read).error();
    errors = std::move(*read);
  }
  Result<rt::ExitStatus> status = co_await piper->wait();
  if (!status) co_return std::move(status).error();
  if (!status->success()) {
    // utf8_lossy keeps stderr that is not valid UTF-8 readable inside the message.
    co_return Error(fmt::format("piper.exe exited with {}: {}", describe(*status), utf8_lossy(errors)));
  }
  co_return Status();
}

}  // namespace

PiperTts::PiperTts(std::string piper_exe, std::string voices_dir, net::thread_pool& blocking_pool)
    : piper_exe_(std::move(piper_exe)), voices_dir_(std::move(voices_dir)), blocking_pool_(blocking_pool) {}

net::awaitable<Result<Bytes>> PiperTts::synthesize(std::string text, std::string voice) {
  auto self = shared_from_this();  // the engine outlives a call whose caller drops its handle
  const std::string model = (std::filesystem::path(voices_dir_) / (voice + ".onnx")).string();
  struct stat st {};
  // The name is checked before stat, so stat never sees a path with a '/' or an embedded NUL. stat
  // only checks that something exists, so a directory named like a model passes.
  if (!is_plain_name(voice) || ::stat(model.c_str(), &st) != 0) {
    co_return Error(
        fmt::format("Piper voice '{}' not found at {}. Download it into models/piper-voices (see "
                    "models/README.md) or pick "
                    "a different voice.",
                    voice, model));
  }

  Result<std::string> file_name = output_file_name();
  if (!file_name) co_return std::move(file_name).error();
  Result<PrivateOutput> output = PrivateOutput::create(*file_name);
  if (!output) co_return std::move(output).error();

  // Exactly four arguments; the text travels on stdin, not on the command line.
  std::vector<std::string> args{"--model", model, "--output_file", output->file()};
  Status ran = co_await run_piper(piper_exe_, std::move(args), std::move(text));

  // Read (after a good run) and remove on the pool; the output goes on every way out.
  PrivateOutput* out = &*output;
  // A failed run still reaches the pool, but only to remove the output; the empty Bytes is a
  // placeholder that is never returned.
  const bool read_output = ran.ok();
  // The lambda holds a raw pointer to the PrivateOutput in this coroutine frame, which stays alive
  // while run_blocking is awaited.
  auto collect = [out, read_output]() -> Result<Bytes> {
    Result<Bytes> wav = read_output ? read_whole_file(out->file()) : Result<Bytes>(Bytes());
    out->remove();
    return wav;
  };
  Result<Bytes> wav = co_await rt::run_blocking(blocking_pool_, std::move(collect));
  // Checked before wav, so a failed run reports Piper's error rather than a missing file.
  if (!ran) co_return std::move(ran).error();
  // A run that exits 0 without writing gives "failed to read piper.exe wav output: No such file or
  // directory (os error 2)".
  if (!wav) co_return std::move(wav).error().context("failed to read piper.exe wav output");
  co_return std::move(*wav);
}

}  // namespace zt
