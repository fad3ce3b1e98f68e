#pragma once
// Client of the maker's update service: asks which version of an application
// is the newest and where its installer can be downloaded.
//
// Request (POST, application/json):
//   {"mode":"getversion","app":"<AppId>","client-version":"1.0.3.0","uuid":"..."}
// Answer: {"result":true,"version":"2.12.0.0","updateurl":"https://..."} or
//         {"result":false,"message":"<why>"}

#include "net/Http.h"
#include "tav/JSON.h"
#include "tav/Version.h"

#include <memory>
#include <string>

namespace tav {

// The service's address: MURMEL_UPDATE_URL when set, else the maker's.
std::string UpdateServiceEndpoint();

enum class TVersionUpdateCheckState { None, Loading, Error, Warning, Success };

class TBaseVersionChecker {
public:
    TBaseVersionChecker() = default;
    virtual ~TBaseVersionChecker() = default;
    TBaseVersionChecker(const TBaseVersionChecker&) = delete;
    TBaseVersionChecker& operator=(const TBaseVersionChecker&) = delete;

    // Forgets what the last check loaded.
    virtual void ClearData();
    // One check; raises on failure.
    virtual void DoLoad();
    // Raises "Cannot interrupt loading." while a check runs.
    virtual void Clear();
    // Runs one check. A failure sets Status to Error and is raised again
    // only when RaiseE is true.
    virtual void Load(bool RaiseE);
    void Load() { Load(false); }

    bool Loaded() const {
        return FStatus == TVersionUpdateCheckState::Warning ||
               FStatus == TVersionUpdateCheckState::Success;
    }
    bool Loading() const { return FStatus == TVersionUpdateCheckState::Loading; }
    // The newest version the service reported.
    const TVersion& ServerVersion() const { return FVersion; }
    TVersionUpdateCheckState Status() const { return FStatus; }

protected:
    TVersion FVersion;
    TVersionUpdateCheckState FStatus = TVersionUpdateCheckState::None;
};

class TBaseVersionCheckerHTTP : public TBaseVersionChecker {
public:
    // The client does not follow redirects and speaks TLS 1.2 or newer.
    TBaseVersionCheckerHTTP();

    // The HTTP client of the checks (its timeouts can be changed).
    net::Client& HTTP() { return *FHTTP; }

protected:
    std::unique_ptr<net::Client> FHTTP;
};

class TStandardVersionChecker : public TBaseVersionCheckerHTTP {
public:
    TStandardVersionChecker(std::string AAppId, std::string AEndpoint);
    TStandardVersionChecker(std::string AAppId, const TVersion& AClientVersion,
                            std::string AEndpoint);

    const std::string& AppId() const { return FAppId; }
    const TVersion& ClientVersion() const { return FClientVersion; }
    const std::string& Endpoint() const { return FEndpoint; }
    // Installation identifier sent as "uuid"; empty until generated.
    const std::string& UniqueIdentifier() const { return FUniqueIdentifier; }
    // The parsed answer of the last check, or none.
    const IJObjectRef& ApiResponse() const { return FApiResponse; }

    // A new random GUID: upper-case hexadecimal, 8-4-4-4-12, no braces.
    void GenerateUniqueIdentifier();

    // The request body of a check, compact JSON.
    std::string RequestBody() const;

    // Downloads URL to the file Destination (a Windows path); never raises.
    bool DownloadFile(const std::string& URL, const std::string& Destination);

    void ClearData() override;
    void DoLoad() override;

protected:
    std::string FAppId;
    TVersion FClientVersion;
    std::string FEndpoint;
    std::string FUniqueIdentifier;
    IJObjectRef FApiResponse;
};

class TStandardVersionCheckerUpdateUrl : public TStandardVersionChecker {
public:
    using TStandardVersionChecker::TStandardVersionChecker;

    // The installer's address from the last answer, or empty.
    const std::string& UpdateUrl() const { return FUpdateUrl; }

    void ClearData() override;
    void DoLoad() override;

protected:
    std::string FUpdateUrl;
};

} // namespace tav
