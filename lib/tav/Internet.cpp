#include "tav/Internet.h"

#include "net/Http.h"
#include "win/Paths.h"

namespace tav {

bool DownloadFile(const std::string& URL, const std::string& Destination,
                  THTTPDownloadWorkGroup* WorkGroup) {
    try {
        auto target = win::ToHostPath(Destination);
        if (!target)
            return false;
        net::Client http;
        http.SetFollowRedirects(true);
        net::Progress progress;
        if (WorkGroup) {
            WorkGroup->FCancel = false;
            WorkGroup->FTotal = -1;
            progress = [WorkGroup](std::int64_t received, std::int64_t total) {
                WorkGroup->FTotal = total;
                if (WorkGroup->P)
                    WorkGroup->P(WorkGroup->FCancel, received, total);
                return !WorkGroup->FCancel;
            };
        }
        // One method only: there is no second downloader to fall back on here,
        // and a cancelled download must stay cancelled.
        http.Download(URL, *target, progress);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace tav
