#pragma once
// The explicit App User Model ID of the process: a process-wide value the
// shell and the notification service attribute windows and toasts by. Like
// the Windows call it stands in for, it is not inherited by child processes.

#include <optional>
#include <string>
#include <string_view>

namespace win {

// Longest ID the system accepts, in UTF-16 code units.
inline constexpr size_t kMaxAppUserModelIdLength = 128;

// Sets the ID for the whole process. An empty ID clears it. False (and the
// old value stays) when the ID is longer than kMaxAppUserModelIdLength or is
// not valid UTF-8 text without control characters.
bool SetCurrentProcessExplicitAppUserModelID(std::string_view id);

// The ID set for the process; nullopt when none is set.
std::optional<std::string> GetCurrentProcessExplicitAppUserModelID();

} // namespace win
