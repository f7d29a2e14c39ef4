/*
 * Tests the minisign checks, manifest parsing, the atomic executable swap and the updater plugin
 * end to end. Keys uses the minisign command to make two key pairs and a set of signatures once
 * per process, through keys(). The UpdaterTest suite serves a temporary site from a loopback HTTPS
 * server with a self-signed certificate and writes one manifest per case. Each test gets its own
 * installed file. Commands run on threads the fixture's runner starts, and call() blocks on a
 * promise until the responder fires, so a test reads each answer in order.
 */
#include "shell/updater.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <sodium.h>

#include "shell/minisign.hpp"
#include "shell/testing/service_process.hpp"
#include "shell/update_manifest.hpp"

namespace zt {
// Declared here so the fixture can build a generated AppContext for the plugin host.
PageAssets test_page_assets();
}

namespace zt::shell {
namespace {

using testing::run_command;
using testing::ServiceProcess;
using testing::TempDir;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string base64_of_file(const std::string& path) {
  std::string out;
  // -w0 keeps the base64 on one line, as a manifest or configuration value needs; the path is
  // single-quoted for the shell.
  FILE* pipe = popen(("base64 -w0 '" + path + "'").c_str(), "r");
  for (int c; (c = fgetc(pipe)) != EOF;) out.push_back(static_cast<char>(c));
  pclose(pipe);
  return out;
}

// A view over the string's bytes, valid only while the string lives.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The release time of the build under test; the signatures minisign makes now are later.
constexpr std::int64_t kReleaseTime = 1'700'000'000;

// The release file's name, named for this platform as a publisher names it, and one for another platform.
const std::string kName = "zorvik-translator-0.2.0-" + update_platform();
// Picks a platform key certain to differ from this machine's: x86_64 when running on aarch64,
// aarch64 otherwise.
const std::string kForeignPlatform = update_platform() == "linux-aarch64" ? "linux-x86_64" : "linux-aarch64";
// This platform's file named with an extension after the platform key, as an AppImage is.
const std::string kAppImageName = "zorvik-translator-" + update_platform() + ".AppImage";

// Two minisign key pairs and a signed release file, made fresh for the test process.
struct Keys {
  TempDir dir;
  // Initialised after dir, which is declared first, so the path is built in the temporary
  // directory that already exists.
  std::string release = dir.file(kName);
  Keys() {
    write_file(release, "#!/bin/sh\necho 'new release'\n");
    for (const char* name : {"good", "other"}) {
      const std::string base = dir.file(name);
      // -W makes keys without a password, and stdin from /dev/null keeps minisign from waiting on
      // a prompt.
      EXPECT_TRUE(
          run_command("minisign -G -W -p '" + base + ".pub' -s '" + base + ".key' </dev/null >/dev/null"));
    }
    sign("good", release, release + ".minisig");
    // -l makes a legacy, non-prehashed signature of the same release, which verification is
    // expected to refuse.
    EXPECT_TRUE(run_command("minisign -S -l -s '" + dir.file("good.key") + "' -m '" + release + "' -x '" +
                            release + ".legacy' </dev/null >/dev/null"));
    sign("other", release, release + ".other");
    // The same bytes released as another file, and as another platform's file under its own name.
    const std::string foreign = dir.file(kName + ".exe");
    std::filesystem::copy_file(release, foreign);
    sign("good", foreign, release + ".foreign");
    const std::string other_platform = dir.file("zorvik-translator-0.2.0-" + kForeignPlatform);
    std::filesystem::copy_file(release, other_platform);
    sign("good", other_platform, other_platform + ".minisig");
    const std::string app_image = dir.file(kAppImageName);
    std::filesystem::copy_file(release, app_image);
    sign("good", app_image, app_image + ".minisig");
    // Signed with a trusted comment of the signer's choosing (tab-separated fields, as minisign writes them).
    for (const auto& [suffix, comment] : std::vector<std::pair<std::string, std::string>>{
             {".replayed", "timestamp:1600000000\\tfile:" + kName},
             {".at-release", "timestamp:1700000000\\tfile:" + kName},
             {".no-timestamp", "file:" + kName},
             {".bad-timestamp", "timestamp:1800000000x\\tfile:" + kName},
             {".no-file", "timestamp:1800000000"},
             // The platform key inside a longer word is not this platform's.
             {".joined", "timestamp:1800000000\\tfile:zorvik-translator-x" + update_platform()},
             {".suffixed", "timestamp:1800000000\\tfile:zorvik-translator-" + update_platform() + "0"},
         }) {
      // All of these sign the same release bytes with the good key, so only the trusted comment
      // differs from the valid signature.
      sign("good", release, release + suffix, comment);
    }
  }
  void sign(const char* key, const std::string& file, const std::string& signature,
            const std::string& comment = "") {
    // The comments above hold a literal backslash-t. printf turns it into the tab minisign puts
    // between fields, so "timestamp:1600000000\\tfile:..." becomes two fields.
    const std::string trusted = comment.empty() ? "" : " -t \"$(printf '" + comment + "')\"";
    EXPECT_TRUE(run_command("minisign -S -s '" + dir.file(std::string(key) + ".key") + "' -m '" + file +
                            "' -x '" + signature + "'" + trusted + " </dev/null >/dev/null"));
  }
  std::string pub(const char* name) const { return read_file(dir.file(std::string(name) + ".pub")); }
};

const Keys& keys() {
  // A function-local static makes the keys once, on first use, and shares them across all tests.
  static const Keys k;
  return k;
}

TEST(Minisign, VerifiesOnlyGoodSignaturesOfTheKey) {
  const Keys& k = keys();
  const std::string data = read_file(k.release);
  const std::string signature = read_file(k.release + ".minisig");
  const std::string legacy = read_file(k.release + ".legacy");
  std::string edited_comment = signature;
  // 18 is the length of "\ntrusted comment: ", so the 'x' is inserted at the start of the comment
  // text, which the global signature covers.
  edited_comment.insert(edited_comment.find("\ntrusted comment: ") + 18, 1, 'x');
  struct Case {
    std::string name, data, signature, key;
    bool ok;
  };
  for (const Case& c : {
           // Only the good key's prehashed signature over the unchanged bytes verifies; each other
           // case changes one input.
           Case{"prehashed", data, signature, k.pub("good"), true},
           Case{"legacy", data, legacy, k.pub("good"), false},
           Case{"tampered", data + " ", signature, k.pub("good"), false},
           Case{"wrong key", data, signature, k.pub("other"), false},
           Case{"signed by another key", data, read_file(k.release + ".other"), k.pub("good"), false},
           Case{"missing", data, "", k.pub("good"), false},
           Case{"edited comment", data, edited_comment, k.pub("good"), false},
           Case{"no key", data, signature, "", false},
       }) {
    EXPECT_EQ(verify_minisign(bytes(c.data), c.signature, c.key).ok(), c.ok) << c.name;
  }
  EXPECT_EQ(verify_minisign(bytes(data), signature, k.pub("other")).error().message(),
            "the update is signed with another key than the application's");
  EXPECT_EQ(verify_minisign(bytes(data), legacy, k.pub("good")).error().message(),
            "the update's signature is a legacy one, not prehashed, and is refused");
}

// Neither signature covers the algorithm bytes: a prehashed signature relabelled as legacy ("ED" to "Ed")
// would verify the file's hash served in place of the file.
TEST(Minisign, APrehashedSignatureRelabelledAsLegacyVerifiesNothing) {
  const Keys& k = keys();
  const std::string data = read_file(k.release);
  std::string signature = read_file(k.release + ".minisig");
  // The second line of the signature file is the base64 signature line, which the test decodes,
  // relabels and puts back.
  const std::size_t line = signature.find('\n') + 1;
  const std::size_t line_end = signature.find('\n', line);
  std::vector<std::uint8_t> sig(74);
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(sig.data(), sig.size(), signature.data() + line, line_end - line, nullptr,
                              &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  // Checks the byte before flipping it, so the test fails loudly if minisign's default output has
  // another form.
  ASSERT_EQ(sig[1], 'D');
  sig[1] = 'd';
  std::string relabelled(sodium_base64_ENCODED_LEN(sig.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(relabelled.data(), relabelled.size(), sig.data(), sig.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // ENCODED_LEN counts the terminating zero that sodium_bin2base64 writes, and that zero must not
  // end up in the signature text.
  relabelled.resize(relabelled.size() - 1);  // the terminating zero
  signature.replace(line, line_end - line, relabelled);

  std::vector<std::uint8_t> hash(crypto_generichash_BYTES_MAX);
  // crypto_generichash at its maximum length gives a 64-byte hash of the release. Passing the hash
  // as the data checks that the relabelled signature is refused rather than verified over the
  // hash.
  crypto_generichash(hash.data(), hash.size(), bytes(data).data(), data.size(), nullptr, 0);
  const auto verified = verify_minisign(hash, signature, k.pub("good"));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message(),
            "the update's signature is a legacy one, not prehashed, and is refused");
  // The trusted-comment check must refuse the relabelled signature too, since offers rely on it
  // alone.
  EXPECT_FALSE(verify_trusted_comment(signature, k.pub("good")));
}

// A fixed signed file whose key line and signature line both hold a "/".
constexpr std::string_view kFixedData = "#!/bin/sh\necho release\n";
constexpr std::string_view kFixedKey =
    "untrusted comment: minisign public key E86E218F0B49A9FA\n"
    "RWT6qUkLjyFu6FZjn7Jli8Vbw9/yGmf74zRu55IK1rsNQSuWEw1pmq2c\n";
constexpr std::string_view kFixedSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUT6qUkLjyFu6KDfhoO3MgZ+wwRCDJZpcv/PXNXXop188SNWQiPC89GaaKmN97pB3RCv9xJyh8u9gFvoU51/kCrULwGBdjBkGAY=\n"
    "trusted comment: fixture\n"
    "1Vhy4OlShB0swdxrI6bksPGca8bjBftOLgzVOntvu8F+uPwioRz25XvsWCIQoxqbL9u1VxT3CAIv8fVCoVvZDg==\n";

TEST(Minisign, RefusesBytesOutsideTheBase64Alphabet) {
  const std::string file(kFixedData);
  const auto data = bytes(file);
  ASSERT_TRUE(verify_minisign(data, kFixedSignature, kFixedKey));
  // The first "/" after the first line break, that is in the key or signature line.
  const auto high_byte_for_slash = [](std::string_view text, char byte) {
    std::string edited(text);
    // Replaces the first '/' after the first line break, which lies in the key or signature line,
    // with a byte outside the base64 alphabet.
    edited[edited.find('/', edited.find('\n'))] = byte;
    return edited;
  };
  const auto outcome = [&](std::string_view signature, std::string_view key) {
    const auto verified = verify_minisign(data, signature, key);
    return verified ? std::string("verified") : verified.error().message();
  };
  for (const char byte : {'\x80', '\xff'}) {
    // For both 0x80 and 0xff, a high byte in the key yields the key error and a high byte in the
    // signature yields the signature error.
    EXPECT_EQ(outcome(kFixedSignature, high_byte_for_slash(kFixedKey, byte)), "invalid update public key");
    EXPECT_EQ(outcome(high_byte_for_slash(kFixedSignature, byte), kFixedKey), "invalid update signature");
  }
}

TEST(UpdateManifest, ReadsThePlatformEntry) {
  const auto m = parse_update_manifest(
      R"({"version":"v0.2.0","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z","platforms":{
          "linux-x86_64":{"url":"https://example.org/a","signature":"c2ln"},"windows-x86_64":{"url":"x","signature":"y"}}})",
      "linux-x86_64");
  ASSERT_TRUE(m) << m.error().full_text();
  // The leading "v" of "v0.2.0" is dropped, and only the linux-x86_64 entry is read; the windows
  // entry is ignored.
  EXPECT_EQ(m->version.text(), "0.2.0");
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(m->url, "https://example.org/a");
  EXPECT_EQ(m->signature, "c2ln");
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {
           // Each case fails at a different step; a platform without an entry gets its own message
           // rather than a missing-field one.
           Case{R"({"platforms":{}})", "invalid update manifest: missing field `version`"},
           Case{R"({"version":"0.2","platforms":{}})", "invalid update manifest: invalid version `0.2`"},
           Case{R"({"version":"0.2.0"})", "invalid update manifest: missing field `platforms`"},
           Case{R"({"version":"0.2.0","platforms":{"linux-aarch64":{}}})",
                "the update has no build for linux-x86_64"},
           Case{R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"u"}}})",
                "invalid update manifest: missing field `signature`"},
       }) {
    const auto r = parse_update_manifest(c.text, "linux-x86_64");
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().full_text(), c.error) << c.text;
  }
}

TEST(ReplaceExecutable, SwapsTheFileWhole) {
  TempDir dir;
  const std::string target = dir.file("program");
  write_file(target, "old");
  // A mode other than 0755, so the assertion below shows that the target's own mode is kept.
  chmod(target.c_str(), 0750);
  ASSERT_TRUE(replace_executable(target, bytes("new contents")));
  EXPECT_EQ(read_file(target), "new contents");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  // Only the target is left in the directory, so no temporary file remains beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("")), {}), 1);  // no temporary left
  EXPECT_FALSE(replace_executable(dir.file("missing-dir/program"), bytes("x")));
}

// The updater against a loopback HTTPS server with a throw-away certificate.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = std::make_unique<TempDir>();
    const Keys& k = keys();
    ASSERT_TRUE(
        run_command("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                    "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                    site_->file("key.pem") + "' -out '" + site_->file("cert.pem") + "' 2>/dev/null"));
    // Served under the name they were signed as, in a folder per release.
    std::filesystem::create_directories(site_->file("v0.2.0"));
    std::filesystem::create_directories(site_->file("tampered"));
    std::filesystem::copy_file(k.release, site_->file("v0.2.0/" + kName));
    // The served bytes differ from the signed ones by one appended line, under the same file name.
    write_file(site_->file("tampered/" + kName), read_file(k.release) + "# more\n");
    const std::string other_platform = "zorvik-translator-0.2.0-" + kForeignPlatform;
    std::filesystem::copy_file(k.dir.file(other_platform), site_->file("v0.2.0/" + other_platform));
    server_ = std::make_unique<ServiceProcess>(
        "/usr/bin/python3", std::vector<std::string>{ZT_HTTPS_SERVER, site_->file(""),
                                                     site_->file("cert.pem"), site_->file("key.pem")});
    // The server process prints its port as its first line of output.
    base_ = "https://127.0.0.1:" + server_->first_line() + "/";
    const std::string good = base64_of_file(k.release + ".minisig");
    const std::string other = base64_of_file(k.release + ".other");
    // Every manifest has the same notes and date and a single entry, for this platform, whose url
    // and signature vary per case.
    const auto manifest = [&](const char* version, const std::string& file, const std::string& signature) {
      return nlohmann::json{
          {"version", version},
          {"notes", "Better captions"},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms", {{update_platform(), {{"url", base_ + file}, {"signature", signature}}}}}}
          .dump();
    };
    const std::string release = "v0.2.0/" + kName;
    write_file(site_->file("latest.json"), manifest("0.2.0", release, good));
    // Version 0.1.0 equals the context's package version, so the check answers null.
    write_file(site_->file("same.json"), manifest("0.1.0", release, good));
    write_file(site_->file("other-key.json"), manifest("0.2.0", release, other));
    write_file(site_->file("tampered.json"), manifest("0.2.0", "tampered/" + kName, good));
    // Another platform's newer release, signed for its own name and offered under it in this platform's
    // entry.
    write_file(site_->file("other-platform.json"),
               manifest("99.0.0", "v0.2.0/" + other_platform,
                        base64_of_file(k.dir.file(other_platform + ".minisig"))));
    // A version of 99.0.0 is newer than any current version, so cases like this one are decided by
    // the signature checks alone.
    write_file(site_->file("app-image.json"),
               manifest("99.0.0", "v0.2.0/" + kAppImageName,
                        base64_of_file(k.dir.file(kAppImageName + ".minisig"))));
    // Served slowly enough to pass the low-speed limit, and never to finish in time.
    write_file(site_->file("trickled-download.json"), manifest("0.2.0", "trickle/" + release, good));
    // An empty signature field, which the check refuses as an invalid signature.
    write_file(site_->file("unsigned.json"), manifest("0.2.0", release, ""));
    // Each name matches a signature Keys wrote beside the release, and each manifest points at the
    // genuine release file, so only the trusted comment differs.
    for (const char* name : {"replayed", "at-release", "foreign", "no-timestamp", "bad-timestamp", "no-file",
                             "joined", "suffixed"}) {
      const std::string signature = base64_of_file(k.release + "." + name);
      write_file(site_->file(std::string(name) + ".json"), manifest("99.0.0", release, signature));
    }
  }
  static void TearDownTestSuite() {
    // The server is stopped before its site directory is removed.
    server_.reset();
    site_.reset();
  }

  void SetUp() override {
    // Every test starts from the same content and mode, so a refusal can be checked by "old
    // program" still being in place.
    write_file(installed_, "old program");
    chmod(installed_.c_str(), 0755);
  }
  ~UpdaterTest() override {
    // Joins every background job before the fixture's members are destroyed, since the jobs use
    // its resource table and its plugin's options.
    for (auto& t : threads_) t.join();
  }

  CommandAnswer call(std::string_view manifest, std::string_view command, const nlohmann::json& args = {}) {
    // Points the single configured endpoint at the given manifest before each command, since the
    // plugin reads its settings again on every call.
    context_.config.plugins["updater"]["endpoints"] = {base_ + std::string(manifest)};
    std::promise<CommandAnswer> answer;
    PluginHost host{context_, resources_, "main"};
    EXPECT_TRUE(plugin_.call(command, args.is_null() ? nlohmann::json::object() : args, host,
                             [&](CommandAnswer a) { answer.set_value(std::move(a)); }));
    // Blocks until the responder fires on the background thread.
    return answer.get_future().get();
  }

  // The update offered by `manifest`, installed; the answer of the install.
  CommandAnswer install(std::string_view manifest) {
    const CommandAnswer offer = call(manifest, "check");
    EXPECT_TRUE(offer.ok) << offer.text;
    // The rid from the check's answer is passed back unchanged.
    return call(manifest, "download_and_install", {{"rid", nlohmann::json::parse(offer.text)["rid"]}});
  }

  static inline std::unique_ptr<TempDir> site_;
  static inline std::unique_ptr<ServiceProcess> server_;
  static inline std::string base_;

  TempDir dir_;
  std::string installed_ = dir_.file("zorvik-translator");
  std::vector<std::thread> threads_;
  AppContext context_ = [] {
    AppContext c = *generated_context(test_page_assets());
    // The good key's public file, base64-encoded, is the key every offer in the suite is checked
    // against.
    c.config.plugins["updater"]["pubkey"] = base64_of_file(keys().dir.file("good.pub"));
    return c;
  }();
  ResourceTable resources_;
  // Each background job gets its own thread. The platform is left empty so update_platform() fills
  // it, and the release time is kReleaseTime so the freshly made signatures count as later.
  UpdaterPlugin plugin_{
      UpdaterOptions{[this](std::function<void()> job) { threads_.emplace_back(std::move(job)); }, installed_,
                     site_->file("cert.pem"), "", kReleaseTime}};
};

TEST_F(UpdaterTest, OffersANewerVersionAndInstallsItVerified) {
  const CommandAnswer offer = call("latest.json", "check");
  ASSERT_TRUE(offer.ok) << offer.text;
  const auto json = nlohmann::json::parse(offer.text);
  EXPECT_EQ(json["version"], "0.2.0");
  EXPECT_EQ(json["currentVersion"], "0.1.0");
  EXPECT_EQ(json["body"], "Better captions");
  EXPECT_EQ(json["date"], "2026-12-01T10:00:00Z");
  EXPECT_TRUE(json["rid"].is_number_unsigned());

  const CommandAnswer installed = call("latest.json", "download_and_install", {{"rid", json["rid"]}});
  ASSERT_TRUE(installed.ok) << installed.text;
  // The installed file holds exactly the signed release bytes and keeps its executable bit.
  EXPECT_EQ(read_file(installed_), read_file(keys().release));
  EXPECT_TRUE(run_command("test -x '" + installed_ + "'"));
}

TEST_F(UpdaterTest, OffersNothingWithoutANewerVersion) {
  const CommandAnswer answer = call("same.json", "check");
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
}

TEST_F(UpdaterTest, ABadSignatureChangesNothing) {
  // Signed with another key, or not at all: not even offered.
  const CommandAnswer other_key = call("other-key.json", "check");
  EXPECT_FALSE(other_key.ok);
  EXPECT_EQ(other_key.text,
            "refusing the offered update: the update is signed with another key than the application's");
  const CommandAnswer unsigned_offer = call("unsigned.json", "check");
  EXPECT_FALSE(unsigned_offer.ok);
  EXPECT_EQ(unsigned_offer.text, "refusing the offered update: invalid update signature");
  // Bytes that are not the signed ones: offered, and refused once downloaded.
  const CommandAnswer tampered = install("tampered.json");
  EXPECT_FALSE(tampered.ok);
  EXPECT_EQ(tampered.text, "the update's signature does not verify");
  EXPECT_EQ(read_file(installed_), "old program");
  // Only the installed file remains, so the refused download left no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.file("")), {}), 1);
}

TEST_F(UpdaterTest, OffersOnlyAReleaseSignedLaterForTheFileItDownloads) {
  const std::string refused = "refusing the offered update: ";
  struct Case {
    const char* manifest;
    std::string error;  // none: offered
  };
  for (const Case& c : {
           // This file name carries an extension after the platform key and is still offered.
           Case{"app-image.json", ""},
           Case{
               "replayed.json",
               refused + "the update was signed at 1600000000, not after this build's release at 1700000000"},
           Case{
               "at-release.json",
               refused + "the update was signed at 1700000000, not after this build's release at 1700000000"},
           Case{"foreign.json",
                refused + "the update's signature is for the file " + kName + ".exe, not for " + kName},
           Case{"other-platform.json",
                refused + "the update's signature is for the file zorvik-translator-0.2.0-" +
                    kForeignPlatform + ", which is not named for " + update_platform()},
           Case{"joined.json", refused + "the update's signature is for the file zorvik-translator-x" +
                                   update_platform() + ", which is not named for " + update_platform()},
           Case{"suffixed.json", refused + "the update's signature is for the file zorvik-translator-" +
                                     update_platform() + "0, which is not named for " + update_platform()},
           Case{"no-timestamp.json", refused + "the update's signature carries no timestamp"},
           Case{"bad-timestamp.json", refused + "the update's signature carries no timestamp"},
           Case{"no-file.json", refused + "the update's signature names no file"},
       }) {
    // Only check is called: every case is decided before any download.
    const CommandAnswer answer = call(c.manifest, "check");
    EXPECT_EQ(answer.ok ? std::string() : answer.text, c.error) << c.manifest;
  }
  EXPECT_EQ(read_file(installed_), "old program");
}

// A server that trickles its answer ends the check, or the download, at its deadline.
TEST_F(UpdaterTest, SlowServersEndAtTheDeadlines) {
  // Both deadlines are one second; the other options match the fixture's plugin.
  UpdaterPlugin impatient{UpdaterOptions{
      [this](std::function<void()> job) { threads_.emplace_back(std::move(job)); }, installed_,
      site_->file("cert.pem"), "", kReleaseTime, std::chrono::seconds(1), std::chrono::seconds(1)}};
  const auto call_impatient = [&](const std::string& endpoint, std::string_view command,
                                  const nlohmann::json& args) {
    context_.config.plugins["updater"]["endpoints"] = {endpoint};
    std::promise<CommandAnswer> answer;
    PluginHost host{context_, resources_, "main"};
    EXPECT_TRUE(
        impatient.call(command, args, host, [&](CommandAnswer a) { answer.set_value(std::move(a)); }));
    return answer.get_future().get();
  };
  const std::string trickled_manifest = base_ + "trickle/latest.json";
  // The trickled manifest never completes within a second, so the check fails with the deadline
  // message naming the address.
  const CommandAnswer check = call_impatient(trickled_manifest, "check", nlohmann::json::object());
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.text, trickled_manifest + ": no complete answer within 1 s");

  // Offered by a patient check: only the download is to meet the deadline.
  const CommandAnswer offer = call("trickled-download.json", "check");
  ASSERT_TRUE(offer.ok) << offer.text;
  // The rid comes from the fixture's plugin but is found by the impatient one, because both use
  // the same resource table.
  const CommandAnswer installed = call_impatient(base_ + "trickled-download.json", "download_and_install",
                                                 {{"rid", nlohmann::json::parse(offer.text)["rid"]}});
  EXPECT_FALSE(installed.ok);
  // The download under "trickle/" is the one that times out, and its error carries the download
  // context as a prefix.
  EXPECT_EQ(installed.text, "failed to download the update: " + base_ + "trickle/v0.2.0/" + kName +
                                ": no complete answer within 1 s");
  EXPECT_EQ(read_file(installed_), "old program");
}

TEST_F(UpdaterTest, RefusesPlainHttpAndUnknownUpdates) {
  // A plain http address, whose answer must mention HTTPS only.
  context_.config.plugins["updater"]["endpoints"] = {"http://127.0.0.1:9/latest.json"};
  std::promise<CommandAnswer> answer;
  PluginHost host{context_, resources_, "main"};
  plugin_.call("check", nlohmann::json::object(), host,
               [&](CommandAnswer a) { answer.set_value(std::move(a)); });
  const CommandAnswer refused = answer.get_future().get();
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("HTTPS only"), std::string::npos) << refused.text;

  const CommandAnswer offer = call("latest.json", "check");
  ASSERT_TRUE(offer.ok) << offer.text;
  const std::uint64_t rid = nlohmann::json::parse(offer.text)["rid"];
  // An unknown small id, the real id plus 1 << 32, a negative number and a string all answer as
  // unknown, and none of them installs anything.
  for (const nlohmann::json& other : {nlohmann::json(999), nlohmann::json(rid + (std::uint64_t{1} << 32)),
                                      nlohmann::json(-1), nlohmann::json("1")}) {
    const CommandAnswer unknown = call("latest.json", "download_and_install", {{"rid", other}});
    EXPECT_FALSE(unknown.ok) << other;
    EXPECT_EQ(unknown.text, "no pending update with this id") << other;
  }
  EXPECT_EQ(read_file(installed_), "old program");
}

}  // namespace
}  // namespace zt::shell
