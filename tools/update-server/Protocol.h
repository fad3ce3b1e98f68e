#pragma once
// The update service's protocol: a JSON request
//   {"mode":"getversion","app":"<id>","client-version":"<version>"}
// answered from a products file
//   {"<id>": {"version": "2.12.0.0", "updateurl": "...", "message": "..."}}
// with {"result":true,"version":...,"updateurl":...,"message":...}, or with
// {"result":false,"message":...} when it cannot answer.

#include <optional>
#include <string>

namespace updateserver {

struct Answer {
    unsigned status = 200;
    std::string contentType = "application/json";
    std::string body;
};

// Answer to one request body. "${SERVER}" in a product's texts becomes
// serverBase (https://127.0.0.1:PORT), so a products file can point at this
// server's own /files/ before the port is known.
Answer UpdateAnswer(const std::string& requestBody, const std::string& productsFile,
                    const std::string& serverBase);

// The broken answers the server can be told to give instead; nullopt when
// mode names none of them.
std::optional<Answer> BrokenUpdateAnswer(const std::string& mode);

} // namespace updateserver
