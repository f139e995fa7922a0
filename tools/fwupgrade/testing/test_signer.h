// Test support: signs bytes with the test-only RSA key of fixtures/test_key.pem (SHA-256,
// PKCS#1 v1.5), and a key table that verifies with its public half.
#pragma once

#include <string>

#include "fw_signature.h"

// The 256-byte signature of `data`; empty when the key cannot be read.
std::string test_sign(const std::string& data);

// A key table whose boot-loader row and group 1 row 0x101 hold the test key.
const UPGRADE_KEY_ENTRY* test_key_table(size_t* rows);
