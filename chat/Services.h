#pragma once
// The program-wide service objects, created once at start-up in a fixed
// order before anything else runs, and freed at the end.

#include "tav/ZazozaZizuware.API.Update.h"

namespace chat {

// 1. the application registration gets AppIdentifier as its App User Model
//    ID (which also sets the process's explicit ID); 2. the version checker
//    for the update service; 3. the notification manager.
void InitializeServices();
void FinalizeServices();

// The version checker (exists between InitializeServices and FinalizeServices).
tav::TStandardVersionCheckerUpdateUrl* VersionChecker();

} // namespace chat
