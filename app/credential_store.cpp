#include "app/credential_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zt::credentials {
namespace {

// Items are found by `target` alone, whichever program wrote them, as a generic credential is by its name.
const SecretSchema kSchema = {
    "org.zorviktranslator.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

// A GError's code is its domain's own (GSpawnError 8 is no errno 8). Where the message is, or ends in, the
// system's text for an errno ("Could not connect: No such file or directory"), that errno is shown;
// otherwise no number.
std::string error_text(std::string_view message) {
  constexpr int kLastErrno = 200;  // Linux names fewer than 140
  const auto colon = message.rfind(": ");
  const std::string_view tail = colon == std::string_view::npos ? message : message.substr(colon + 2);
  if (!tail.starts_with("Unknown error")) {
    for (int code = 1; code <= kLastErrno; ++code) {
      if (tail == g_strerror(code)) return fmt::format("{} (os error {})", message, code);
    }
  }
  return std::string(message);
}

Error error_from(GError* error) {
  Error e(error_text(error->message));
  g_error_free(error);
  return e;
}

Result<std::unique_ptr<SecretService, GObjectUnref>> service() {
  GError* error = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (svc == nullptr) return error_from(error);
  return std::unique_ptr<SecretService, GObjectUnref>(svc);
}

// The attribute table of one target; `target` must outlive it.
std::unique_ptr<GHashTable, HashTableUnref> attributes(const std::string& target) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>("target"), const_cast<char*>(target.c_str()));
  return std::unique_ptr<GHashTable, HashTableUnref>(t);
}

}  // namespace

Result<std::optional<std::string>> read(std::string_view target) {
  auto svc = service();
  if (!svc) return std::move(svc).error();
  const std::string name(target);
  const auto attrs = attributes(name);
  GError* error = nullptr;
  // Without SECRET_SEARCH_UNLOCK a locked item is listed without its secret instead of prompting.
  std::unique_ptr<GList, ListFree> items(secret_service_search_sync(
      svc->get(), &kSchema, attrs.get(), SECRET_SEARCH_LOAD_SECRETS, nullptr, &error));
  if (error != nullptr) return error_from(error);
  for (GList* l = items.get(); l != nullptr; l = l->next) {
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(SECRET_ITEM(l->data)));
    if (!value) continue;
    gsize size = 0;
    const gchar* bytes = secret_value_get(value.get(), &size);
    return std::optional<std::string>(std::in_place, bytes, size);
  }
  return std::optional<std::string>();
}

Status write(std::string_view target, std::string_view secret) {
  auto svc = service();
  if (!svc) return std::move(svc).error();
  const std::string name(target);
  const auto attrs = attributes(name);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* error = nullptr;
  // The store replaces an item with the same attributes.
  if (!secret_service_store_sync(svc->get(), &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT, name.c_str(),
                                 value.get(), nullptr, &error)) {
    return error_from(error);
  }
  return {};
}

Status remove(std::string_view target) {
  auto svc = service();
  if (!svc) return std::move(svc).error();
  const std::string name(target);
  const auto attrs = attributes(name);
  GError* error = nullptr;
  // FALSE without an error: nothing was deleted, which a locked collection also answers.
  if (secret_service_clear_sync(svc->get(), &kSchema, attrs.get(), nullptr, &error)) return {};
  if (error != nullptr) return error_from(error);

  // A locked collection hides its items from the delete: unlock it (a prompt, like a store's) and delete
  // again, or fail, so that a key meant to be gone never survives a successful save.
  std::unique_ptr<SecretCollection, GObjectUnref> collection(secret_collection_for_alias_sync(
      svc->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  if (error != nullptr) return error_from(error);
  if (!collection || !secret_collection_get_locked(collection.get())) return {};
  GList objects = {collection.get(), nullptr, nullptr};
  secret_service_unlock_sync(svc->get(), &objects, nullptr, nullptr, &error);
  if (error != nullptr) return error_from(error);
  if (secret_collection_get_locked(collection.get())) {
    return Error("Cannot delete an item in a locked collection");
  }
  secret_service_clear_sync(svc->get(), &kSchema, attrs.get(), nullptr, &error);
  if (error != nullptr) return error_from(error);
  return {};
}

}  // namespace zt::credentials
