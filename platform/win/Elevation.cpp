/*
 * Reports elevation by checking that the marker variable's value is exactly "1".
 */
#include "win/Elevation.h"

#include <cstdlib>
#include <string>

namespace win {

bool IsUserAnAdmin() {
    const char* marker = std::getenv(std::string(kElevatedVariable).c_str());
    return marker && std::string_view(marker) == "1";
}

} // namespace win
