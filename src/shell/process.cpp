/*
 * Finds out how this process was started, launches that command again and answers the page's exit
 * and restart calls. startup_command() caches what self_command() reads from /proc, and the
 * restart call checks that cached command before handing over to the host. ProcessPlugin rejects
 * its calls until attach() has supplied the host.
 */
#include "shell/process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

extern char** environ;

namespace quorlan::shell {

Result<SelfCommand> self_command() {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return make_error("cannot find the running executable: " + ec.message());
  // An executable replaced on disk (an installed update) shows as "(deleted)";
  // relaunch whatever is now installed under its name.
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted))
    exe.resize(exe.size() - kDeleted.size());

  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return make_error("cannot read the process's arguments");
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  SelfCommand command{exe, {}};
  // Arguments in cmdline each end with a NUL: "app\0--x\0" yields "app" at 0 and "--x" at 4, then
  // start reaches 8 and the loop stops. Empty arguments are kept.
  std::size_t start = 0;
  while (start < raw.size()) {
    auto end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    command.argv.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  if (command.argv.empty()) command.argv.push_back(exe);
  return command;
}

const Result<SelfCommand>& startup_command() {
  // Initialised once, even with concurrent callers; a failure is kept as well and not retried.
  static const Result<SelfCommand> command = self_command();
  return command;
}

Status spawn_detached(const SelfCommand& command) {
  // Checked up front because posix_spawn may report a failed exec only through the child's exit
  // status.
  if (::access(command.executable.c_str(), X_OK) != 0) {
    return make_error("cannot start " + command.executable.string() + ": " + std::strerror(errno));
  }
  std::vector<char*> argv;
  argv.reserve(command.argv.size() + 1);
  // These pointers borrow from command's strings, which must outlive the spawn call; the list has
  // to end with a null pointer.
  for (const auto& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, command.executable.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) {
    return make_error("cannot start " + command.executable.string() + ": " + std::strerror(rc));
  }
  return {};
}

void ProcessPlugin::handle(const Call& call, Reply reply) {
  if (host_ == nullptr) {
    reply.reject(not_available(call.op));
    return;
  }
  if (call.op == "process.exit") {
    int code = 0;
    if (const auto c = call.args.find("code"); c != call.args.end() && !c->is_null()) {
      // Unsigned values are compared as unsigned, because 2^64-1 read as int64_t would turn into
      // -1 and pass. 3000000000, 1.5 and "1" are rejected, -1 is accepted, and a missing or null
      // code means 0.
      const bool in_range = c->is_number_unsigned()
                                ? c->get<std::uint64_t>() <=
                                      static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                                : c->is_number_integer() &&
                                      c->get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                                      c->get<std::int64_t>() <= std::numeric_limits<int>::max();
      if (!in_range) {
        reply.reject(
            make_error(ErrorCode::invalid_argument, "process.exit needs an integer \"code\""));
        return;
      }
      code = c->get<int>();
    }
    // The answer is sent before the host is told to exit, while the page can still be reached.
    reply.resolve(nullptr);
    host_->exit(code);
  } else if (call.op == "process.restart") {
    // Refuse early when there is nothing to relaunch, so the page learns of it
    // while the application still runs.
    const auto& self = startup_command();
    if (!self) {
      reply.reject(self.error());
      return;
    }
    if (::access(self->executable.c_str(), X_OK) != 0) {
      reply.reject(make_error(ErrorCode::refused, "cannot restart: " + self->executable.string() +
                                                      " is not executable"));
      return;
    }
    reply.resolve(nullptr);
    host_->restart();
  } else {
    reply.reject(not_available(call.op));
  }
}

}  // namespace quorlan::shell
