// Routes of the update server: the update check and the release files.
#include <httplib.h>

#include "http_util.h"
#include "routes.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "html.h"
#include "releases.h"
#include "common/semver.h"

namespace quorlan::service {

// Both handlers call load_release again for each request, so what is offered follows the folder's
// present content.
void add_update_routes(Router& router, RouteEnv& env) {
  router.add("GET", "/api/" + env.options.update_path + "/:platform/:version", [&env](Ctx& c) {
    const std::string& platform = c.params[0];
    // The first dash splits target from arch, and neither side may be empty: "linux-x86_64" has it
    // at 5 and passes, while "linux-" has it at 5 with size 6 and is refused.
    auto dash = platform.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == platform.size() ||
        platform.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") !=
            std::string::npos)
      return send_error(c.res, 400, "The platform must be written {target}-{arch}");
    auto current = parse_version(c.params[1]);
    if (!current)
      return send_error(c.res, 400, "\"" + c.params[1] + "\" is not a semantic version");
    // Without a release folder the answer is "no update", but a malformed platform or version has
    // already been answered with 400.
    if (env.options.release_dir.empty()) return void(c.res.status = 204);
    auto release = load_release(env.options.release_dir);
    // Two levels to test: a failed load is a 500 with its reason kept in the log, while a
    // successful load may still hold no release, which the next test treats as "no update".
    if (!release) {
      std::cerr << "quorlan-service: release folder: " << release.error().message << std::endl;
      return send_error(c.res, 500, "The release folder is not usable");
    }
    // An equal version is no update either: a client at 1.4.0 gets 204 when the folder holds
    // 1.4.0.
    if (!*release || compare((*release)->version, *current) <= 0) return void(c.res.status = 204);
    const Release& r = **release;
    Json record;
    record["version"] = r.version_text;
    record["notes"] = r.notes;
    record["pub_date"] = r.pub_date;
    record["platforms"][platform] = {{"url", env.origin + "/releases/" + url_encode(r.archive)},
                                     {"signature", r.signature}};
    send_json(c.res, 200, record);
  });
  router.add("GET", "/releases/:file", [&env](Ctx& c) {
    if (env.options.release_dir.empty()) return send_error(c.res, 404, "No releases are served");
    auto release = load_release(env.options.release_dir);
    const std::string& file = c.params[0];
    // The requested name must equal the archive or its signature file exactly. The path below is
    // built from it, so no other file of the folder can be opened here.
    if (!release || !*release ||
        (file != (*release)->archive && file != (*release)->archive + ".minisig"))
      return send_error(c.res, 404, "No such release file");
    // Streamed from the open file: a request never holds the archive in memory.
    auto stream =
        std::make_shared<std::ifstream>(env.options.release_dir + "/" + file, std::ios::binary);
    std::error_code ec;
    auto size = std::filesystem::file_size(env.options.release_dir + "/" + file, ec);
    if (!*stream || ec) return send_error(c.res, 404, "No such release file");
    long long rate = env.options.download_rate;
    c.res.status = 200;
    // The provider runs after this handler has returned, so the lambda shares ownership of the
    // stream. It is called repeatedly with the next offset until the announced size is sent.
    c.res.set_content_provider(
        static_cast<size_t>(size), file.ends_with(".minisig") ? "text/plain" : "application/gzip",
        [stream, rate](size_t offset, size_t length, httplib::DataSink& sink) {
          // With a test rate, ten slices a second.
          size_t slice = rate > 0 ? std::max<size_t>(1, static_cast<size_t>(rate) / 10) : 65536;
          // A rate of 1000000 gives slices of 100000 bytes, each followed by a 100 ms pause. A
          // rate below 10 would divide to 0, so the slice is kept at 1 byte or more.
          std::vector<char> buffer(std::min(length, slice));
          stream->seekg(static_cast<std::streamoff>(offset));
          stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
          // Nothing read means the file no longer reaches this offset; returning false ends the
          // transfer.
          if (stream->gcount() <= 0) return false;
          if (rate > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return sink.write(buffer.data(), static_cast<size_t>(stream->gcount()));
        });
  });
}

}  // namespace quorlan::service
