// Verification and extraction of a large release archive, each against the
// standard tool doing the same job in the same run: `minisign -V` and `tar xzf`.
// Prints medians and the ratio ours / tool.
//   quorlan_updater_bench <work folder> [megabytes]
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sodium.h>

#include "updater/install.h"
#include "updater/minisign.h"

// Builds a compressible bundle of files, packs it with tar, signs it with a fresh minisign key,
// and then times the updater's code and the standard tools on that same archive. run starts the
// tools, and median_seconds does the timing, with preparation kept off the clock. The order
// matters: the archive must exist before it is signed, and the updater's unpacked output is
// measured before tar's runs clear the folder. The work folder is deleted at the start and again
// at the end.
extern char** environ;
namespace fs = std::filesystem;
namespace up = quorlan::updater;

namespace {

// Runs a program found through PATH and waits for it. Its standard output is discarded, while
// standard error still reaches the terminal. The result is the exit status, or -1 if the program
// could not be started or was ended by a signal.
int run(std::vector<std::string> argv) {
  // posix_spawnp wants writable char pointers and a null at the end. The pointers refer into argv,
  // so argv has to stay unchanged until the spawn.
  std::vector<char*> c;
  for (auto& a : argv) c.push_back(a.data());
  c.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, c[0], &fa, nullptr, c.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Reads a whole file in one go. A missing file makes file_size throw.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string data(fs::file_size(p), '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  return data;
}

std::string b64(const std::string& s) {
  // The encoded length from libsodium counts a closing NUL. Three input bytes give a length of 5,
  // and dropping the last character below leaves the 4 of base64.
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()),
                    s.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

double median_seconds(int runs, const std::function<void()>& prepare,
                      const std::function<bool()>& job) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    // Runs before each timed job and outside the clock.
    prepare();
    const auto start = std::chrono::steady_clock::now();
    if (!job()) {
      std::fprintf(stderr, "a benchmark step failed\n");
      std::exit(1);
    }
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  // With 5 runs this is t[2], the middle one, so a single slow run does not shift the result. An
  // even count would take the upper of the two middle values.
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (argc < 2 || sodium_init() < 0) return 2;
  const fs::path work = argv[1];
  const int megabytes = argc > 2 ? std::atoi(argv[2]) : 170;
  const int runs = 5;
  // Whatever the folder held is lost, so the argument must name one that can be deleted.
  fs::remove_all(work);
  fs::create_directories(work / "src/Quorlan");

  // A bundle of files with about four bits of entropy per byte (like machine
  // code, gzip halves them), twice `megabytes` large, so that the archive is
  // about `megabytes` and inflating it is real work.
  std::mt19937_64 rng(42);
  std::string chunk(1 << 20, '\0');
  const int raw_megabytes = 2 * megabytes;
  // Files hold 10 MB each and the last takes the rest: for 7 megabytes, raw_megabytes is 14,
  // giving part-0 with 10 and part-1 with 4.
  for (int f = 0; f * 10 < raw_megabytes; ++f) {
    std::ofstream out(work / "src/Quorlan" / ("part-" + std::to_string(f)), std::ios::binary);
    for (int m = 0; m < std::min(10, raw_megabytes - f * 10); ++m) {
      for (size_t i = 0; i < chunk.size(); i += 16) {
        std::uint64_t r = rng();
        // One 64-bit draw supplies 16 letters, 4 bits at a time from the low end. A draw ending in
        // hex 12 starts with a, then t.
        for (int k = 0; k < 16; ++k, r >>= 4) chunk[i + k] = "etaoinshrdlucmfw"[r & 15];
      }
      out << chunk;
    }
  }
  const fs::path archive = work / "release.tar.gz";
  if (run({"tar", "czf", archive.string(), "-C", (work / "src").string(), "Quorlan"}) != 0)
    return 1;
  // The key is made without a password, so neither this step nor the signing stops to ask for one.
  if (run({"minisign", "-G", "-W", "-f", "-p", (work / "k.pub").string(), "-s",
           (work / "k.key").string()}) != 0)
    return 1;
  if (run({"minisign", "-S", "-s", (work / "k.key").string(), "-m", archive.string()}) != 0)
    return 1;
  // verify_base64 takes the whole text of the key and signature files in base64, so they are
  // encoded here, outside the timed part.
  const std::string pub = b64(read_file(work / "k.pub"));
  const std::string sig = b64(read_file(archive.string() + ".minisig"));
  std::printf("archive: %.1f MB\n", fs::file_size(archive) / 1e6);

  // The updater works on the downloaded bytes in memory: ours is timed on
  // them, the tools read the archive from the page cache.
  const std::string data = read_file(archive);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  auto nothing = [] {};
  const double ours_verify = median_seconds(runs, nothing, [&] {
    return up::minisign::verify_base64(pub, sig, {bytes, data.size()}).ok();
  });
  const double tool_verify = median_seconds(runs, nothing, [&] {
    return run({"minisign", "-V", "-q", "-p", (work / "k.pub").string(), "-m", archive.string()}) ==
           0;
  });

  const fs::path out = work / "out";
  // Each extraction starts with an empty folder. sync writes out what earlier steps left pending,
  // so that this disk work does not fall into the timed part.
  auto fresh = [&] {
    fs::remove_all(out);
    fs::create_directories(out);
    run({"sync"});
  };
  const double ours_extract = median_seconds(runs, fresh, [&] {
    return up::extract_bundle_archive({bytes, data.size()}, out).ok();
  });
  // The folder still holds the last timed extraction, because fresh runs before a job and not
  // after it.
  std::uintmax_t unpacked = 0;
  for (const auto& e : fs::recursive_directory_iterator(out))
    unpacked += e.is_regular_file() ? e.file_size() : 0;
  std::printf("unpacked by ours: %.1f MB\n", unpacked / 1e6);
  const double tool_extract = median_seconds(runs, fresh, [&] {
    return run({"tar", "xzf", archive.string(), "-C", out.string(), "--strip-components=1"}) == 0;
  });

  // A ratio below 1 means ours is faster: 0.5 s against 1.0 s prints 0.50. The tool's time
  // includes starting its process.
  std::printf("verify:  ours %.3f s, minisign -V %.3f s, ratio %.2f\n", ours_verify, tool_verify,
              ours_verify / tool_verify);
  std::printf("extract: ours %.3f s, tar xzf %.3f s, ratio %.2f\n", ours_extract, tool_extract,
              ours_extract / tool_extract);
  fs::remove_all(work);
  return 0;
}
