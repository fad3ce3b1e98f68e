/*
 * Runs an update check as a small state machine around one HTTP POST. Load marks the checker
 * Loading, calls the virtual DoLoad and records Success or Error. Each subclass's DoLoad first
 * calls its base, so the chain clears old data, sends the JSON request and then picks fields out
 * of the answer. Because ClearData is virtual, the base DoLoad clears every layer's fields before
 * a new answer is read.
 */
#include "tav/ZazozaZizuware.API.Update.h"

#include "tav/Internet.h"

#include <cstdio>
#include <random>
#include <stdexcept>

namespace tav {

namespace {
// Ample for the few hundred bytes an answer has; a larger one is not ours.
constexpr std::size_t kMaxAnswerSize = 1024 * 1024;
} // namespace

std::string UpdateServiceEndpoint() {
    return net::UpdateServiceUrl();
}

void TBaseVersionChecker::ClearData() {
    FVersion = TVersion::Empty;
}

void TBaseVersionChecker::DoLoad() {
    ClearData();
}

void TBaseVersionChecker::Clear() {
    // Refused while a check runs, because DoLoad is still filling the fields that would be
    // cleared.
    if (Loading())
        throw std::runtime_error("Cannot interrupt loading.");
    FStatus = TVersionUpdateCheckState::None;
    ClearData();
}

void TBaseVersionChecker::Load(bool RaiseE) {
    FStatus = TVersionUpdateCheckState::Loading;
    try {
        DoLoad();
    } catch (...) {
        FStatus = TVersionUpdateCheckState::Error;
        if (RaiseE)
            throw;
        return;
    }
    // Only Loading is promoted, so a DoLoad that sets another status, such as Warning, keeps it.
    if (FStatus == TVersionUpdateCheckState::Loading)
        FStatus = TVersionUpdateCheckState::Success;
}

TBaseVersionCheckerHTTP::TBaseVersionCheckerHTTP() : FHTTP(std::make_unique<net::Client>()) {
    // With redirects off and the body capped at kMaxAnswerSize (1048576 bytes), a larger answer
    // makes the request fail instead of being read.
    FHTTP->SetFollowRedirects(false);
    FHTTP->SetMaxBodySize(kMaxAnswerSize);
}

TStandardVersionChecker::TStandardVersionChecker(std::string AAppId, std::string AEndpoint)
    : TStandardVersionChecker(std::move(AAppId), TVersion::Empty, std::move(AEndpoint)) {}

TStandardVersionChecker::TStandardVersionChecker(std::string AAppId, const TVersion& AClientVersion,
                                                 std::string AEndpoint)
    : FAppId(std::move(AAppId)), FClientVersion(AClientVersion), FEndpoint(std::move(AEndpoint)) {}

void TStandardVersionChecker::GenerateUniqueIdentifier() {
    std::random_device rd;
    std::uint32_t w[4];
    for (auto& x : w)
        x = rd();
    // A version 4 (random) GUID with the standard variant bits.
    w[1] = (w[1] & 0xFFFF0FFFu) | 0x00004000u;
    w[2] = (w[2] & 0x3FFFFFFFu) | 0x80000000u;
    char text[37];
    // The low half of w[2] and all of w[3] form the last 12 digits; 36 characters plus the
    // terminator fill the 37-byte buffer.
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%04X%08X", w[0], w[1] >> 16,
                  w[1] & 0xFFFFu, w[2] >> 16, w[2] & 0xFFFFu, w[3]);
    FUniqueIdentifier = text;
}

std::string TStandardVersionChecker::RequestBody() const {
    auto request = TJObject::CreateNew();
    request->Put("mode", "getversion");
    request->Put("app", FAppId);
    // Optional fields are left out rather than sent empty.
    if (!FClientVersion.IsEmpty())
        request->Put("client-version", FClientVersion.ToString());
    if (!FUniqueIdentifier.empty())
        request->Put("uuid", FUniqueIdentifier);
    return request->ToJSON();
}

bool TStandardVersionChecker::DownloadFile(const std::string& URL, const std::string& Destination) {
    return tav::DownloadFile(URL, Destination);
}

void TStandardVersionChecker::ClearData() {
    TBaseVersionCheckerHTTP::ClearData();
    FApiResponse = nullptr;
}

void TStandardVersionChecker::DoLoad() {
    // Called first: through the virtual ClearData it empties the version, the previous answer and
    // any subclass fields, so a failing check leaves nothing from the one before.
    TBaseVersionCheckerHTTP::DoLoad();
    net::Response response = FHTTP->Post(FEndpoint, RequestBody(), "application/json");
    FApiResponse = TJValue::ParseJson(response.body)->AsObject();
    // A missing result means a malformed answer; a false result raises the service's own message.
    if (!FApiResponse->KeyExists("result"))
        throw std::runtime_error("Invalid response from server.");
    if (!FApiResponse->GetMemory("result")->AsBoolean())
        throw std::runtime_error(FApiResponse->GetMemory("message")->AsString());
    FVersion = TVersion(FApiResponse->GetMemory("version")->AsString());
}

void TStandardVersionCheckerUpdateUrl::ClearData() {
    TStandardVersionChecker::ClearData();
    FUpdateUrl.clear();
}

void TStandardVersionCheckerUpdateUrl::DoLoad() {
    TStandardVersionChecker::DoLoad();
    IJValueRef url;
    // An absent updateurl leaves the address empty, as ClearData set it.
    if (FApiResponse->KeyExists("updateurl", url))
        FUpdateUrl = url->AsString();
}

} // namespace tav
