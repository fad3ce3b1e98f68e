#pragma once
// Downloading a file over HTTPS.

#include <cstdint>
#include <functional>
#include <string>

namespace tav {

// Progress of a download: Cancel may be set to stop it; Total is -1 while
// the size is unknown.
using THTTPDownloadWorkProc =
    std::function<void(bool& Cancel, std::int64_t Transferred, std::int64_t Total)>;

class THTTPDownloadWorkGroup {
public:
    THTTPDownloadWorkGroup() = default;
    explicit THTTPDownloadWorkGroup(THTTPDownloadWorkProc AProc) : P(std::move(AProc)) {}

    THTTPDownloadWorkProc P;
    bool FCancel = false;
    std::int64_t FTotal = 0;
};

// Downloads URL (https only, redirects followed only to https) to the file
// Destination, a Windows path. Returns whether it succeeded; never raises.
// Destination is replaced only by a complete download: a failed or cancelled
// one leaves no file behind and an existing file as it was.
bool DownloadFile(const std::string& URL, const std::string& Destination,
                  THTTPDownloadWorkGroup* WorkGroup = nullptr);

} // namespace tav
