// Test-only entry of the signature checks: verify with a test key table instead of the
// build's (which holds no key); nullptr puts the build's table back. Never called by the tool.
#pragma once

#include <cstddef>

#include "fw_signature.h"

extern "C" void fw_signature_use_table(const UPGRADE_KEY_ENTRY* table, size_t rows);
