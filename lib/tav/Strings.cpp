#include "tav/Strings.h"

#include <random>

namespace tav {

std::string RandomString(int length, unsigned charSets) {
    std::string pool;
    if (charSets & UpperCaseLetters)
        pool += "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (charSets & LowerCaseLetters)
        pool += "abcdefghijklmnopqrstuvwxyz";
    if (charSets & Digits)
        pool += "0123456789";
    if (charSets & Symbols)
        pool += "+-_!@#$%^&*/";
    if (pool.empty() || length <= 0)
        return {};
    // Seeded once from the system's random source: reseeding per character
    // from the clock gave equal strings for calls within one tick.
    thread_local std::mt19937_64 generator = [] {
        std::random_device source;
        std::seed_seq seed{source(), source(), source(), source()};
        return std::mt19937_64(seed);
    }();
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    std::string result(static_cast<size_t>(length), '\0');
    for (char& c : result)
        c = pool[pick(generator)];
    return result;
}

} // namespace tav
