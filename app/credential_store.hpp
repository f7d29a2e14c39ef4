#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/support/result.hpp"

// The user's protected credential store: the Secret Service (gnome-keyring, KWallet, ...) over D-Bus. Each
// credential is one item of the default collection named by its `target` attribute, holding the secret's
// bytes unchanged. Failures are the library's message, followed by " (os error N)" when it is, or ends in,
// the system's text for errno N; they never carry the secret.
namespace zt::credentials {

// The stored secret, or nullopt when there is none that can be read without asking the user: no item, or
// only items of a locked collection. Never shows an unlock prompt.
Result<std::optional<std::string>> read(std::string_view target);

// Creates the item, or replaces the secret of the one there is. May prompt to unlock the collection.
Status write(std::string_view target, std::string_view secret);

// Deletes the item; no item is no error.
Status remove(std::string_view target);

}  // namespace zt::credentials
