#pragma once
// The service's version: the build's QUORLAN_VERSION, the one its package and
// the app of the same build carry.

namespace quorlan::service {

const char* service_version();

}  // namespace quorlan::service
