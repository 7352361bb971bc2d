// Certificates made on the fly for TLS tests, with the OpenSSL API. Any thread.
#pragma once

#include <string>
#include <vector>

namespace ondrava::test {

struct TestCertificate {
    std::string certificatePem;
    std::string privateKeyPem;
};

struct TestPki {
    TestCertificate authority;  // a self-signed CA
    TestCertificate server;     // signed by it
};

// A self-signed server certificate (no CA behind it) with these subject alternative names, e.g.
// {"DNS:localhost", "IP:127.0.0.1"}.
TestCertificate selfSignedCertificate(const std::vector<std::string>& altNames);
enum class Validity { current, expired };

// A CA and a server certificate it signed, with these subject alternative names; an expired server
// certificate ran out a day ago (the CA stays current).
TestPki certificateAuthorityAndServer(const std::vector<std::string>& altNames, Validity validity = Validity::current);

}  // namespace ondrava::test
