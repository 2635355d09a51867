// Certificates made per test run with the openssl tool (EC P-256, fast): a test
// CA, a second CA nobody trusts, and leaves for the TLS peers.
#pragma once

#include <string>

struct TestPki {
    std::string dir;
    std::string ca;        // the trusted CA (PEM)
    std::string good;      // CN and SAN "localhost", by the CA; key in good_key
    std::string good_key;
    std::string untrusted; // "localhost", by the other CA
    std::string expired;   // "localhost", by the CA, expired yesterday
    std::string wrong_name; // "wrong.example", by the CA
    std::string leaf_key;  // the key of untrusted, expired and wrong_name
};

// Makes the set in dir (created); fails the calling test on error.
TestPki tk_test_pki_make(const std::string &dir);

// Lower-case hex SHA-256 of data (by the openssl tool, independent of the
// program's own digests).
std::string tk_test_sha256_hex(const std::string &data);
