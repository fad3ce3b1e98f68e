#pragma once
// Program-wide constants and flags of MurmelChatDesktop.

#include "tav/Version.h"
#include "ui/Messages.h"

#include <string_view>

namespace chat {

// Names the single-instance semaphore and record, the process's explicit App
// User Model ID and the ID its notifications are registered under.
inline constexpr std::string_view AppIdentifier = "com.zazozazizu.murmelchatdesktop";

// The installer names the Start-menu shortcut that carries AppIdentifier
// after the product; the registration check looks for that shortcut.
inline constexpr std::string_view ProductName = "MurmelChat";
inline constexpr std::string_view AppTitle = "MurmelChat Desktop";
inline constexpr std::string_view AppTitleOffline = "MurmelChat Desktop (Offline)";

// The product key the update service knows the program by.
inline constexpr std::string_view UpdateProductKey = "murmel-chat-desktop";

// The program's own version and the web client build it carries.
inline constexpr tav::TVersion AppVersion{1, 0, 3, 0};
inline constexpr tav::TVersion WebClientVersion{2, 11, 2, 0};

// Sent by a second start to the first instance's main window.
inline constexpr ui::UINT WM_SECOND_INSTANCE = ui::WM_USER + 100;

// "Give feedback..." opens this page in the default browser.
inline constexpr std::string_view FeedbackURL = "https://murmelchat.example/feedback";

// Switch --debug: debug panel, developer tools, closing really closes.
extern bool DebugMode;
// The program file lies in the system's package folder (no update checks).
extern bool PackagedInstall;

} // namespace chat
