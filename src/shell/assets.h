// The page's files, embedded at build time by tools/ as a table of
// path -> (MIME type, Brotli-compressed bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorlan::shell {

struct AssetEntry {
  std::string_view path;  // "/index.html"
  std::string_view mime;
  const std::uint8_t* data;  // Brotli stream
  std::size_t size;
  std::size_t original_size;
};

class AssetTable {
 public:
  constexpr explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  // nullptr when the table has no such path.
  const AssetEntry* find(std::string_view path) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

Result<std::vector<std::uint8_t>> decompress(const AssetEntry& entry);

// The table path for the path of a request URI: query and fragment dropped,
// percent-escapes decoded, "" and "/" mean "/index.html". An undecodable path
// yields an empty string, which no table holds.
std::string asset_path_for(std::string_view uri_path);

// The MIME type served for a file name, by extension.
std::string_view mime_type_for(std::string_view file_name);

}  // namespace quorlan::shell
