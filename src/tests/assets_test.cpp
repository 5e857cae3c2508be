/*
 * Checks the files built into the program and the content policy served with them. Lookups go
 * through load(), whose results are compared with the embedded table or with known page content;
 * the policy is compared as whole text, so any change to a directive has to be repeated here.
 */
#include "assets/assets.hpp"

#include <gtest/gtest.h>

#include "app_config.hpp"
#include "assets/embedded_files.hpp"

namespace quorvel::assets {
namespace {

TEST(Assets, EveryEmbeddedFileDecompressesToItsSize) {
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(embedded_files().empty());
  for (const EmbeddedFile& file : embedded_files()) {
    auto asset = load(file.path);
    ASSERT_TRUE(asset) << file.path;
    EXPECT_EQ(asset->body.size(), file.original_size) << file.path;
  }
}

TEST(Assets, StartPageAndUnknownPaths) {
  for (const char* path : {"", "/", "index.html", "/index.html"}) {
    auto page = load(path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->mime_type, "text/html; charset=utf-8");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(page->body.rfind("<!doctype html>", 0), 0u);
  }
  // Paths are neither normalised nor case-folded: "js/../index.html" and "INDEX.HTML" find nothing
  // although index.html exists.
  for (const char* path : {"nope.html", "js/../index.html", "/etc/passwd", "INDEX.HTML", "js/",
                           ".stamp", "js/main.js.br"}) {
    EXPECT_FALSE(load(path)) << path;
  }
}

TEST(Assets, MediaTypes) {
  EXPECT_EQ(mime_type("js/main.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type("css/tokens.css"), "text/css; charset=utf-8");
  EXPECT_EQ(mime_type("fonts/geist.woff2"), "font/woff2");
  EXPECT_EQ(mime_type("img/ring-96.png"), "image/png");
  EXPECT_EQ(mime_type("README"), "application/octet-stream");
}

TEST(Assets, ServedPolicyAddsTheBridgeHashAndTheStyleNonce) {
  const std::string policy = served_policy("abc123");
  const std::string hash(config::kBridgeScriptHash);
  // The hash joins script-src and the nonce joins style-src; the other directives match the base
  // policy below.
  EXPECT_EQ(policy,
            "default-src 'self'; script-src 'self' " + hash +
                "; style-src 'self' 'unsafe-inline' 'nonce-abc123'; img-src 'self' data: blob:; "
                "font-src 'self'; media-src 'self' blob:; connect-src ipc: ipc://localhost; "
                "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'");
  EXPECT_EQ(std::string(config::kContentPolicy),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
            "'self' data: blob:; font-src 'self'; media-src 'self' blob:; connect-src ipc: "
            "ipc://localhost; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
            "form-action 'none'");
  EXPECT_EQ(hash.rfind("'sha256-", 0), 0u);
}

TEST(Assets, NoncesDifferPerLaunch) {
  const std::string a = new_nonce();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, new_nonce());
}

}  // namespace
}  // namespace quorvel::assets
