#pragma once

#include <string>

namespace tav {

// Character sets of RandomString, combinable.
enum RandomCharSet : unsigned {
    UpperCaseLetters = 1, // A-Z
    LowerCaseLetters = 2, // a-z
    Digits = 4,           // 0-9
    Symbols = 8,          // +-_!@#$%^&*/
};

// A text of `length` characters drawn uniformly from the selected sets
// (pooled in the order 1, 2, 4, 8). Empty when no set is selected.
std::string RandomString(int length, unsigned charSets);

} // namespace tav
