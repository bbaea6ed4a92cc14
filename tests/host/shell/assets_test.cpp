/*
 * Follows an embedded file from request path to bytes: the path is mapped to a table key, the key
 * is looked up, and the entry found is decompressed. The files under QUORLAN_TEST_SITE_DIR serve
 * as the expected content, so the table must have been built from the same directory. Damaged
 * entries are built by hand, and content types are also checked without a table.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace quorlan::assets {
// Declared by hand instead of through a header, so a change of its name or namespace must be
// repeated here or the link fails.
const shell::AssetTable& test_site();
}

namespace quorlan::shell {
namespace {

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetTable, EveryEmbeddedFileComesBackByteForByte) {
  const std::filesystem::path root = QUORLAN_TEST_SITE_DIR;
  const auto& table = assets::test_site();
  std::size_t files = 0;
  for (const auto& f : std::filesystem::recursive_directory_iterator(root)) {
    if (!f.is_regular_file()) continue;
    ++files;
    // Keys are rooted at the site directory and use forward slashes on each platform, which
    // generic_string provides: assets/app.js under the root becomes "/assets/app.js".
    const std::string path = "/" + std::filesystem::relative(f.path(), root).generic_string();
    const AssetEntry* entry = table.find(path);
    ASSERT_NE(entry, nullptr) << path;
    auto bytes = decompress(*entry);
    ASSERT_TRUE(bytes.ok()) << path;
    EXPECT_EQ(*bytes, read_bytes(f.path())) << path;
  }
  // The loop proves that each file on disk is in the table; equal counts prove the reverse, that
  // the table holds nothing extra.
  EXPECT_EQ(table.entries().size(), files);
  // Stored compressed: the repetitive blob shrinks to a fraction.
  EXPECT_LT(table.find("/assets/blob.bin")->size * 4,
            table.find("/assets/blob.bin")->original_size);
}

TEST(AssetTable, ServesEachFileWithItsMimeType) {
  const auto& table = assets::test_site();
  struct Case {
    const char* path;
    const char* mime;
  };
  for (const auto& c : {Case{"/index.html", "text/html; charset=utf-8"},
                        Case{"/assets/app.js", "text/javascript; charset=utf-8"},
                        Case{"/assets/style.css", "text/css; charset=utf-8"},
                        Case{"/img/flag.svg", "image/svg+xml"},
                        Case{"/assets/blob.bin", "application/octet-stream"},
                        Case{"/name with space.txt", "text/plain; charset=utf-8"}}) {
    const AssetEntry* entry = table.find(c.path);
    ASSERT_NE(entry, nullptr) << c.path;
    EXPECT_EQ(entry->mime, c.mime) << c.path;
  }
}

TEST(AssetTable, UnknownPathsAreNotFound) {
  const auto& table = assets::test_site();
  for (const char* path :
       {"/missing.js", "/assets", "/assets/", "index.html", "/INDEX.HTML", "/../index.html"}) {
    // Lookup is an exact match, so a directory, a different case, a lost leading slash and an
    // unresolved ".." all miss.
    EXPECT_EQ(table.find(path), nullptr) << path;
  }
}

TEST(AssetTable, DamagedDataIsAnErrorNotACrash) {
  static const std::uint8_t junk[] = {0x1b, 0xff, 0x00, 0x42};
  const AssetEntry entry{"/x.js", "text/javascript", junk, sizeof junk, 100};
  auto bytes = decompress(entry);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().message, "embedded file /x.js is damaged");

  // A right stream with the wrong recorded size is damaged as well.
  const AssetEntry* real = assets::test_site().find("/assets/app.js");
  // Only the recorded original size differs, by one byte, so the refusal must come from comparing
  // it with the decompressed length.
  const AssetEntry wrong_size{real->path, real->mime, real->data, real->size,
                              real->original_size + 1};
  EXPECT_FALSE(decompress(wrong_size).ok());
}

TEST(AssetPath, MapsRequestPathsToTablePaths) {
  struct Case {
    const char* uri_path;
    const char* expected;
  };
  for (const auto& c :
       {Case{"/", "/index.html"}, Case{"", "/index.html"}, Case{"/index.html", "/index.html"},
        Case{"/assets/app.js?v=3#top", "/assets/app.js"}, Case{"/?x=1", "/index.html"},
        Case{"/name%20with%20space.txt", "/name with space.txt"}, Case{"/%41%62c", "/Abc"},
        Case{"assets/app.js", "/assets/app.js"}, Case{"/bad%zzescape", ""}, Case{"/cut%2", ""},
        Case{"/cut%", ""}, Case{"/nul%00byte", ""}}) {
    // An empty result marks a path that cannot be decoded: a bad or cut escape, or an encoded NUL.
    // Query and fragment are dropped first, so "/?x=1" counts as "/" and gives the index page.
    EXPECT_EQ(asset_path_for(c.uri_path), c.expected) << c.uri_path;
  }
}

TEST(MimeType, FollowsTheExtensionCaseInsensitively) {
  EXPECT_EQ(mime_type_for("/a/B.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_type_for("x.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/dir.v2/noext"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("/archive.tar.gz"), "application/octet-stream");
}

}  // namespace
}  // namespace quorlan::shell
