// Update archive extraction into a temporary folder. Anything the extraction
// leaves outside the destination folder, or a link inside it that leads out,
// is a crash.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "updater/install.h"

namespace fs = std::filesystem;
namespace qu = quorlan::updater;

namespace {

// Unpacks each input into root/run/dest and then looks for anything that got out. The check covers
// stray entries beside dest, links inside it that point elsewhere, and two fixed marker paths, and
// any find aborts the process. The sandbox folder is shared by all inputs, so run is cleared
// before and after each one.
[[noreturn]] void escaped(const fs::path& p) {
  std::fprintf(stderr, "archive entry outside the destination: %s\n", p.c_str());
  std::abort();
}

// Compares the paths as text, without touching the disk. For root /t/dest, /t/dest/a/../../x
// becomes /t/x, which is ../x from root and so outside.
bool inside(const fs::path& p, const fs::path& root) {
  const auto rel = p.lexically_normal().lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

struct Sandbox {
  fs::path root;
  Sandbox() {
    std::string tmpl = (fs::temp_directory_path() / "quorlan-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    // Links in the temporary path are resolved once, so that the text comparison in inside works
    // on real paths.
    root = fs::canonical(tmpl);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static Sandbox sandbox;
  // root/run/dest is written; root/run must hold nothing else afterwards.
  const fs::path run = sandbox.root / "run";
  const fs::path dest = run / "dest";
  std::error_code ec;
  fs::remove_all(run, ec);
  fs::create_directories(dest);

  (void)qu::extract_bundle_archive({data, size}, dest);

  for (const auto& entry : fs::directory_iterator(run, ec))
    if (entry.path() != dest) escaped(entry.path());
  for (auto it = fs::recursive_directory_iterator(dest, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) continue;
    const fs::path target = fs::read_symlink(it->path(), ec);
    // A relative target counts from the folder that holds the link: dest/a/l pointing to ../b
    // resolves to dest/b.
    const fs::path resolved = target.is_absolute() ? target : it->path().parent_path() / target;
    if (!inside(resolved, dest)) escaped(it->path());
  }
  if (fs::exists(sandbox.root / "escaped") || fs::exists("/tmp/quorlan-fuzz-escaped"))
    escaped("escaped");
  fs::remove_all(run, ec);
  return 0;
}
