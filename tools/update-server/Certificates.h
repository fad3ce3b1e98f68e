#pragma once

#include <string>
#include <vector>

namespace updateserver {

// Writes into dir (created when missing) a test CA and certificates for the
// server: ca.pem/ca.key; server.pem/.key for 127.0.0.1 and localhost, signed
// by the CA; wronghost.pem/.key signed by the CA for another host name;
// selfsigned.pem/.key for 127.0.0.1 but not signed by the CA. Returns the
// files written; throws std::runtime_error when openssl fails.
std::vector<std::string> MakeCertificates(const std::string& dir);

} // namespace updateserver
