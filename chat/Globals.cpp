/*
 * Storage for the two program-wide switches, both off unless set.
 */
#include "Globals.h"

namespace chat {

bool DebugMode = false;
bool PackagedInstall = false;

} // namespace chat
