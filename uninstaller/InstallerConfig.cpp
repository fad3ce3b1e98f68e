/*
 * Product-specific uninstall hooks; both report success by returning an empty text.
 */
#include "InstallerConfig.h"

namespace uninstaller {

std::string CustomUninstallBefore() {
    return {};
}

std::string CustomUninstallAfter() {
    return {};
}

} // namespace uninstaller
