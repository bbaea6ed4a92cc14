// The update endpoint's release JSON and the values taken from it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updater/release.h"

namespace qu = quorlan::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_discarded()) {
    const auto release = qu::parse_release(json);
    if (release) {
      for (const auto& [key, entry] : release->platforms) {
        const auto found = release->entry_for(key);
        if (!found || found->url != entry.url) std::abort();
      }
      (void)release->entry_for("linux-x86_64");
      if (release->pub_date) {
        // A re-written date reads back as itself.
        const auto again = qu::normalise_rfc3339(*release->pub_date);
        if (!again || *again != *release->pub_date) std::abort();
      }
    }
  }

  // The same bytes as a date and as the current version in the endpoint.
  if (const auto date = qu::normalise_rfc3339(text)) {
    const auto again = qu::normalise_rfc3339(*date);
    if (!again || *again != *date) std::abort();
  }
  (void)qu::substitute_endpoint(
      "https://example.test/api/updates/{{target}}-{{arch}}/{{current_version}}", "linux", "x86_64",
      text);
  return 0;
}
