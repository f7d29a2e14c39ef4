/*
 * Tests the asset table and the decompressor against streams made here with the brotli encoder. It
 * covers exact key matching, the page script's hash, streams that span several 4096-byte buffers,
 * and damaged input.
 */
#include "app/config/page_assets.hpp"

#include <random>
#include <string>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

namespace zt {
PageAssets test_page_assets();

namespace {

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& plain) {
  // Sized with the encoder's worst-case bound so compression cannot run out of room; size comes
  // back as the bytes actually written.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(), plain.data(),
                                    &size, out.data()));
  out.resize(size);
  return out;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(PageAssets, FindsOnlyExactKeys) {
  const PageAssets assets = test_page_assets();
  struct Case {
    const char* key;
    bool found;
  };
  // Root, missing-slash, upper-case, trailing-slash and empty keys all miss, because get compares
  // whole keys.
  for (const Case& c : {Case{"/index.html", true}, Case{"/assets/index-T3st.js", true},
                        Case{"/assets/index-T3st.css", true}, Case{"/", false}, Case{"index.html", false},
                        Case{"/INDEX.HTML", false}, Case{"/index.html/", false}, Case{"", false}}) {
    EXPECT_EQ(assets.get(c.key).has_value(), c.found) << c.key;
  }
  EXPECT_EQ(text(*assets.get("/assets/index-T3st.js")),
            "document.getElementById(\"out\").textContent = \"script ran\";\n");
  ASSERT_EQ(assets.entries().size(), 3u);
  EXPECT_EQ(assets.entries()[0].key, "/assets/index-T3st.css");
}

TEST(PageAssets, ScriptHashIsTheSha256OfThePlainScript) {
  const PageAssets assets = test_page_assets();
  const auto script = assets.get("/assets/index-T3st.js");
  ASSERT_TRUE(script);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, script->data(), script->size());
  char b64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  const std::string expected = std::string("'sha256-") + b64 + "'";
  // 53 is "'sha256-" (8) plus 44 base64 characters for a 32-byte digest plus the closing quote.
  EXPECT_EQ(expected.size(), 53u);
  EXPECT_EQ(assets.csp_hashes("/index.html"), std::vector<std::string>{expected});
}

TEST(PageAssets, DecompressesStreamsLongerThanOneBuffer) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> plain;
  // Every third byte is random so the output stays larger than the three buffers the next
  // assertion needs; the rest cycle through a to z.
  for (int i = 0; i < 300'000; ++i)
    plain.push_back(i % 3 == 0 ? static_cast<std::uint8_t>(random()) : 'a' + i % 26);
  const std::vector<std::uint8_t> stored = compress(plain);
  ASSERT_GT(stored.size(), 3 * 4096u);
  EXPECT_EQ(brotli_decompress(stored), plain);
  // An empty stream decodes to an empty vector, not to nothing.
  EXPECT_EQ(brotli_decompress(compress({})), std::vector<std::uint8_t>{});
}

TEST(PageAssets, DamagedStreamsGiveNothing) {
  const std::string page(10'000, 'x');
  const std::vector<std::uint8_t> good = compress({page.begin(), page.end()});
  // Truncation, one byte after the end, and flipped bits must each give nothing through get.
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<std::uint8_t> corrupt = good;
  corrupt[good.size() / 2] ^= 0xff;
  corrupt[0] ^= 0xff;
  for (const auto* stored : {&truncated, &trailing, &corrupt}) {
    const PageAssetEntry entries[] = {{"/index.html", *stored}};
    EXPECT_FALSE(PageAssets(entries, {}).get("/index.html").has_value());
  }
}

}  // namespace
}  // namespace zt
