#pragma once
// The emulated security token. A process is elevated when it was started
// through the "runas" verb; the marker is inherited by its children.

#include <string_view>

namespace win {

// True when this process carries the elevation marker (WINENV_ELEVATED=1).
bool IsUserAnAdmin();

// Asks the user to let `program` run with administrator rights.
// WINENV_CONSENT=accept or refuse answers without asking (tests); otherwise
// the environment's consent prompt is shown on the desktop. False when the
// user refuses or no prompt can be shown.
bool AskElevationConsent(std::string_view program, std::string_view parameters);

// Name of the marker variable a launcher sets for an elevated child.
inline constexpr std::string_view kElevatedVariable = "WINENV_ELEVATED";

} // namespace win
