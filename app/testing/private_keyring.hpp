#pragma once

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "core/runtime/child_process.hpp"
#include "core/support/result.hpp"

namespace zt::testing {

// A private D-Bus session bus for tests of the credential store, with an unlocked gnome-keyring as its Secret
// Service. Neither daemon sees a display and the bus activates nothing, so no unlock prompt can ever wait
// for a user. Sets DBUS_SESSION_BUS_ADDRESS of this process: start it before anything here talks to D-Bus.
// Destroying it kills both daemons by PID and removes its directory.
class PrivateKeyring {
 public:
  // Without the keyring the bus has no Secret Service at all.
  static Result<std::unique_ptr<PrivateKeyring>> start(bool with_keyring = true);
  ~PrivateKeyring();

  const std::filesystem::path& dir() const { return dir_; }

  // Locks the default collection, as a screen lock or a logout would; only a prompt could unlock it again.
  static Status lock_default_collection();

 private:
  PrivateKeyring() = default;

  std::filesystem::path dir_;
  net::io_context io_;
  std::unique_ptr<rt::ChildProcess> bus_;
  std::unique_ptr<rt::ChildProcess> keyring_;
};

// The test environment of a test program that uses the credential store. ZT_TEST_SECRET_SERVICE chooses what
// the program finds: unset or "keyring" a private keyring, "locked" the same for tests that lock it, "none" a
// bus without a Secret Service, "no-bus" no session bus at all. Tests of one setting skip themselves in the
// others (`mode()`).
class SecretServiceEnvironment : public ::testing::Environment {
 public:
  enum class Mode { keyring, locked, none, no_bus };
  static Mode mode();

  void SetUp() override;
  void TearDown() override;

 private:
  std::unique_ptr<PrivateKeyring> keyring_;
  std::filesystem::path empty_dir_;
};

}  // namespace zt::testing
