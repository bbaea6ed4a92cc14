// The TLS test server moved to the shared test-support library; this name stays
// for the tests that still include it by its old path.
#pragma once

#include "../support/tls_test_server.h"
