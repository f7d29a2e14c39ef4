/*
 * Starts a throwaway dbus-daemon inside a fresh /tmp folder, optionally with a
 * gnome-keyring-daemon on it, and points this process's DBUS_SESSION_BUS_ADDRESS at that bus.
 * start() writes the bus config and spawns the bus through env with a scrubbed environment. It
 * reads the bus address from the bus's first output line, spawns the keyring with that address,
 * feeds it its password on stdin, and polls the bus until the Secret Service name has an owner.
 * The test environment reads ZT_TEST_SECRET_SERVICE to choose a keyring, a bare bus, or an address
 * that leads nowhere, and keeps the keyring alive from SetUp to TearDown.
 */
#include "app/testing/private_keyring.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace zt::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPassword = "test-keyring-password";

// mkdtemp replaces the trailing XXXXXX in place, so tmpl must be writable and the path returned is
// the rewritten string; prefix "zt-keyring" gives /tmp/zt-keyring. followed by six random
// characters.
Result<fs::path> make_temp_dir(const char* prefix) {
  std::string tmpl = fmt::format("/tmp/{}.XXXXXX", prefix);
  if (::mkdtemp(tmpl.data()) == nullptr) return Error::os(errno).context("cannot create a temporary folder");
  return fs::path(tmpl);
}

// The daemons get private home and XDG folders, no display, and the private bus once there is one.
std::vector<std::string> daemon_env(const fs::path& dir, const std::string& bus_address) {
  // These become arguments to env: "-u NAME" removes a variable and "NAME=value" sets one, and the
  // daemon's command line is appended after them.
  std::vector<std::string> env = {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
  // The bus itself has no address yet, so an inherited one is removed rather than passed on.
  if (bus_address.empty()) {
    env.insert(env.end(), {"-u", "DBUS_SESSION_BUS_ADDRESS"});
  } else {
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address);
  }
  env.insert(env.end(), {"HOME=" + (dir / "home").string(), "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                         "XDG_DATA_HOME=" + (dir / "home/.local/share").string(),
                         "XDG_CACHE_HOME=" + (dir / "home/.cache").string()});
  return env;
}

// A session bus with no service folders: nothing is activated, no keyring and no prompter.
std::string bus_config(const fs::path& socket) {
  // The socket path is the only substitution; the policy lets any connection own any name, which
  // the keyring needs to take the Secret Service name.
  return fmt::format(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)",
                     socket.string());
}

// Reads one byte per call so nothing past the newline is consumed, and drops the newline. End of
// file or an error fails, so a daemon that exits before printing makes start() fail rather than
// wait forever.
Result<std::string> read_line(net::posix::stream_descriptor& in) {
  std::string line;
  char c = 0;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = in.read_some(net::buffer(&c, 1), ec);
    if (ec) return Error(fmt::format("daemon output ended: {}", ec.message()));
    if (n == 1 && c == '\n') return line;
    line.append(&c, n);
  }
}

// Any call failure, including the 2000 ms timeout, counts as not owned, so the caller keeps
// polling until its own deadline.
bool secret_service_owned(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &error);
  if (reply == nullptr) {
    g_error_free(error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

Result<std::unique_ptr<PrivateKeyring>> PrivateKeyring::start(bool with_keyring) {
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<PrivateKeyring> k(new PrivateKeyring);
  auto dir = make_temp_dir("zt-keyring");
  if (!dir) return std::move(dir).error();
  k->dir_ = *dir;
  std::error_code ec;
  // ec is never checked, so these folder and permission steps cannot fail start() on their own.
  fs::create_directories(k->dir_ / "home/.local/share", ec);
  fs::create_directories(k->dir_ / "run", ec);
  fs::permissions(k->dir_ / "run", fs::perms::owner_all, ec);
  std::ofstream(k->dir_ / "bus.conf") << bus_config(k->dir_ / "bus");

  auto args = daemon_env(k->dir_, "");
  args.insert(args.end(), {"dbus-daemon", "--config-file=" + (k->dir_ / "bus.conf").string(), "--nofork",
                           "--nopidfile", "--print-address=1"});
  auto bus = rt::ChildProcess::spawn(k->io_.get_executor(), "env", args);
  if (!bus) return std::move(bus).error().context("cannot start dbus-daemon");
  k->bus_ = std::move(bus).value();
  auto bus_out = k->bus_->take_stdout();
  auto address = read_line(*bus_out);
  // The environment of this process is changed only once the bus has printed an address.
  if (!address) return std::move(address).error().context("dbus-daemon did not start");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
  ::unsetenv("DISPLAY");
  // Without the keyring, the bus runs with no Secret Service.
  if (!with_keyring) return k;

  args = daemon_env(k->dir_, *address);
  args.insert(args.end(), {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"});
  auto keyring = rt::ChildProcess::spawn(k->io_.get_executor(), "env", args);
  if (!keyring) return std::move(keyring).error().context("cannot start gnome-keyring-daemon");
  k->keyring_ = std::move(keyring).value();
  {
    // The password is the exact bytes up to the end of input: a new login collection, unlocked.
    auto in = k->keyring_->take_stdin();
    boost::system::error_code wec;
    // kPassword has no newline; `in` is destroyed when this scope ends, which gives the daemon the
    // end of input that ends the password.
    net::write(*in, net::buffer(kPassword), wec);
    if (wec) return Error(fmt::format("cannot hand gnome-keyring-daemon its password: {}", wec.message()));
  }

  GError* error = nullptr;
  // This connects through DBUS_SESSION_BUS_ADDRESS, which was set above, so it reaches the private
  // bus.
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (conn == nullptr) {
    Error e(fmt::format("cannot connect to the private bus: {}", error->message));
    g_error_free(error);
    return e;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool owned = false;
  // owned is assigned before the deadline test, so the result comes from the last check even when
  // the deadline has passed; checks are about 10 ms apart, for up to 20 s.
  while (!(owned = secret_service_owned(conn)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The connection is released before the result is checked, so both the failure path and the
  // success path drop it.
  g_object_unref(conn);
  if (!owned) return Error("gnome-keyring-daemon did not take the Secret Service name within 20 s");
  return k;
}

PrivateKeyring::~PrivateKeyring() {
  // The keyring goes before the bus it is connected to, and the folder is removed only after both.
  keyring_.reset();
  bus_.reset();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// Static: it uses whatever bus this process's environment names, so start() must have run first.
Status PrivateKeyring::lock_default_collection() {
  GError* error = nullptr;
  const auto fail = [&](std::string_view what) {
    Error e(fmt::format("{}: {}", what, error->message));
    g_error_free(error);
    return e;
  };
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (svc == nullptr) return fail("no Secret Service");
  SecretCollection* collection = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  if (collection == nullptr) {
    g_object_unref(svc);
    // The alias lookup can return null without setting error, and fail() would then dereference a
    // null error.
    return error != nullptr ? fail("no default collection") : Error("no default collection");
  }
  // A one-node GList on the stack serves as the object list; its prev and next are null.
  GList objects = {collection, nullptr, nullptr};
  const gboolean locked = secret_service_lock_sync(svc, &objects, nullptr, nullptr, &error);
  g_object_unref(collection);
  g_object_unref(svc);
  if (!locked) return fail("cannot lock the default collection");
  return {};
}

// Matching is exact, so unknown values, "" and "Locked" all fall back to keyring.
SecretServiceEnvironment::Mode SecretServiceEnvironment::mode() {
  const char* v = std::getenv("ZT_TEST_SECRET_SERVICE");
  const std::string_view m = v != nullptr ? v : "keyring";
  if (m == "locked") return Mode::locked;
  if (m == "none") return Mode::none;
  if (m == "no-bus") return Mode::no_bus;
  return Mode::keyring;
}

void SecretServiceEnvironment::SetUp() {
  // The address names a socket in a new, empty folder, so every connection attempt fails instead
  // of reaching some other bus.
  if (mode() == Mode::no_bus) {
    auto dir = make_temp_dir("zt-no-bus");
    ASSERT_TRUE(dir) << dir.error().full_text();
    empty_dir_ = *dir;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (empty_dir_ / "no-bus").string()).c_str(), 1);
    ::unsetenv("DISPLAY");
    return;
  }
  // "locked" also starts the keyring; only "none" starts a bare bus.
  auto keyring = PrivateKeyring::start(mode() != Mode::none);
  ASSERT_TRUE(keyring) << keyring.error().full_text();
  keyring_ = std::move(keyring).value();
}

void SecretServiceEnvironment::TearDown() {
  // The keyring is dropped before the no-bus folder is removed.
  keyring_.reset();
  std::error_code ec;
  if (!empty_dir_.empty()) std::filesystem::remove_all(empty_dir_, ec);
}

}  // namespace zt::testing
