/*
 * Replaces a file by writing a uniquely named temporary file in the same folder, syncing it and
 * renaming it over the target. Before that, it deletes temporary files for the same target name
 * whose owning process no longer exists. Each temporary name carries the writer's pid and a
 * per-process counter, which is how temp_owner tells leftovers apart from files of live processes.
 */
#include "core/support/replace_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "core/support/unique_fd.hpp"

namespace zt {
namespace {

// Temporary files are named ".<name>.<pid>-<n>.tmp".
std::string temp_name(std::string_view name, pid_t pid, unsigned n) {
  return fmt::format(".{}.{}-{}.tmp", name, pid, n);
}

// The process id in a temporary file name of `name`, or 0 when `entry` is no such name.
pid_t temp_owner(std::string_view entry, std::string_view name) {
  const std::string prefix = fmt::format(".{}.", name);
  if (!entry.starts_with(prefix) || !entry.ends_with(".tmp")) return 0;
  // For name "a.json", ".a.json.1234-7.tmp" leaves "1234-7" and gives pid 1234. Both parts must be
  // whole numbers and the pid must be positive, else the result is 0.
  std::string_view rest = entry.substr(prefix.size(), entry.size() - prefix.size() - 4);
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return 0;
  pid_t pid = 0;
  unsigned n = 0;
  const std::string_view pid_text = rest.substr(0, dash), n_text = rest.substr(dash + 1);
  const auto [pid_end, pid_ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  const auto [n_end, n_ec] = std::from_chars(n_text.data(), n_text.data() + n_text.size(), n);
  if (pid_ec != std::errc() || pid_end != pid_text.data() + pid_text.size() || n_ec != std::errc() ||
      n_end != n_text.data() + n_text.size() || pid <= 0) {
    return 0;
  }
  return pid;
}

// A save killed between creating its temporary file and renaming it leaves that file for ever; those of
// processes that are gone are removed. Another running process's are its own, still being written.
void remove_leftovers(const std::filesystem::path& folder, std::string_view name) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t owner = temp_owner(entry->d_name, name);
    if (owner == 0 || owner == ::getpid()) continue;
    // kill with signal 0 only checks that the process exists: ESRCH means it is gone. Any other
    // failure, such as lacking permission, keeps the file.
    if (::kill(owner, 0) != 0 && errno == ESRCH) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

Status replace_file(const std::string& path, std::string_view bytes, ReplaceMode mode) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path target(path);
  const std::string name = target.filename().string();
  remove_leftovers(target.parent_path(), name);

  std::string temp;
  UniqueFd fd;
  // The counter is atomic so that threads in one process get different names. O_EXCL makes open
  // fail with EEXIST on a name already taken, and the next number is then tried.
  do {
    temp = (target.parent_path() / temp_name(name, ::getpid(), counter++)).string();
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.if_new));
  } while (!fd && errno == EEXIST);
  if (!fd) return Error::os(errno);

  const auto fail = [&] {
    // errno is saved first because closing and unlinking may change it.
    const int err = errno;
    fd.reset();
    ::unlink(temp.c_str());
    return Error::os(err);
  };
  // An existing target's permission bits are copied to the temporary file, plus mode.added.
  // Without this, the rename would leave the file with if_new's permissions.
  if (struct stat old;
      ::stat(path.c_str(), &old) == 0 && ::fchmod(fd.get(), (old.st_mode & 07777) | mode.added) != 0) {
    return fail();
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail();
    // A write of zero bytes would repeat for ever, so it is reported as EIO instead.
    if (n == 0) {
      errno = EIO;
      return fail();
    }
    done += static_cast<std::size_t>(n);
  }
  // Syncing before the rename means the name never points at data that is only in memory. close is
  // checked too, since it can report a deferred write error.
  if (::fsync(fd.get()) != 0) return fail();
  if (fd.close() != 0) return fail();
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail();
  return {};
}

}  // namespace zt
