/*
 * Sets up the program-wide services in a fixed order: application identity and name, then the
 * update version checker, then notifications. Finalizing tears down notifications first and the
 * checker after; VersionChecker gives out the checker in between.
 */
#include "Services.h"

#include "Globals.h"
#include "SoundBridge.h"
#include "tav/WindowsRT.AppRegistration.h"

#include <memory>
#include <string>

namespace chat {

namespace {

std::unique_ptr<tav::TStandardVersionCheckerUpdateUrl> gVersionChecker;

} // namespace

void InitializeServices() {
    tav::AppRegistration().AppUserModelID(std::string(AppIdentifier));
    tav::AppRegistration().AppName(std::string(ProductName));
    gVersionChecker = std::make_unique<tav::TStandardVersionCheckerUpdateUrl>(
        std::string(UpdateProductKey), AppVersion, tav::UpdateServiceEndpoint());
    InitializeNotifications();
}

void FinalizeServices() {
    FinalizeNotifications();
    gVersionChecker.reset();
}

tav::TStandardVersionCheckerUpdateUrl* VersionChecker() {
    // Null before InitializeServices and after FinalizeServices.
    return gVersionChecker.get();
}

} // namespace chat
