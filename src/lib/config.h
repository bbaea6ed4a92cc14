// The application's fixed configuration: identity, the window "main", its
// permission table, and the context the shell is started with.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "shell/app.h"

namespace quorlan::app {

inline constexpr const char* kProductName = "Quorlan";
// The semantic version this build was configured with (QUORLAN_VERSION);
// defined in version.cpp alone so a build of another version recompiles one file.
extern const char* const kVersion;
inline constexpr const char* kIdentifier = "dev.quorlan.macos-app";
inline constexpr const char* kPackageName = "Quorlan";
inline constexpr const char* kEnvironment = "development";

// "Quorlan@0.1.0", formed once per process.
const std::string& release_name();

shell::AppIdentity identity();
shell::WindowConfig main_window();
// The operations the page in the window "main" may call.
shell::PermissionTable main_permissions();

struct ContextInputs {
  const shell::AssetTable* page = nullptr;   // the embedded page
  const shell::AssetTable* icons = nullptr;  // holds "/app-icon.png", the built-in icon
  std::string dev_url;                       // non-empty in development builds
  std::string trusted_cert_pem;
  std::string api_origin;
  // Further origins the page may fetch from besides the API origin: the error
  // sink (a DSN is fine) and, in test builds, a test's report sink.
  std::vector<std::string> connect_origins;
};

// Checks and assembles everything the shell needs; fails with a message when
// the embedded files or settings cannot make a working application.
Result<shell::Context> build_context(const ContextInputs& inputs);

}  // namespace quorlan::app
