/*
 * Tests the embedded-resource lookup in win/Resources.h. win::FindResource must match names in any
 * letter case and return exactly the bytes of the fixture files or of the generated big blob.
 * Names that are close but not equal must not be found. win::ResourceNames must list names as they
 * were given, and repeated lookups must return the same memory.
 */
#include "win/Resources.h"

#include "BigBlob.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Copies the span into a std::string so EXPECT_EQ compares the whole contents and prints them on
// failure.
std::string AsString(std::span<const uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string Fixture(const char* name) {
    return test::ReadFile(test::SourcePath(std::string("tests/unit/resources/fixtures/") + name));
}

TEST(Resources, FixturesAreEmbeddedByteExactInAnyLetterCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"Hello.txt", "Hello.txt"},        {"hello.txt", "Hello.txt"},
        {"HELLO.TXT", "Hello.txt"},        {"hElLo.TxT", "Hello.txt"},
        {"binary data.dat", "binary.dat"}, {"BINARY DATA.DAT", "binary.dat"},
    };
    for (const auto& [name, file] : cases) {
        const auto found = win::FindResource(name);
        ASSERT_TRUE(found) << name;
        const std::string expected = Fixture(file);
        // An empty read would let an empty resource pass the comparison, so the fixture itself
        // must have content.
        ASSERT_FALSE(expected.empty()) << file;
        EXPECT_EQ(AsString(*found), expected) << name;
    }
}

TEST(Resources, BigGeneratedFileIsEmbeddedWhole) {
    for (const char* name : {"BIG_BLOB", "big_blob", "Big_Blob"}) {
        const auto found = win::FindResource(name);
        ASSERT_TRUE(found) << name;
        ASSERT_EQ(found->size(), kBigBlobSize) << name;
        size_t mismatches = 0;
        // Counts mismatches instead of asserting each byte, so a corrupt blob gives one failure
        // rather than about a million.
        for (size_t i = 0; i < kBigBlobSize; ++i)
            mismatches += (*found)[i] != BigBlobByte(i);
        EXPECT_EQ(mismatches, 0u) << name;
    }
}

TEST(Resources, MissingNamesAreNotFound) {
    // Near misses: an empty name, a missing extension, a padded or cut name, and an underscore
    // where the stored name has a space.
    for (const char* name : {"", "missing", "Hello", "Hello.txt ", " Hello.txt", "Hello.tx",
                             "binary_data.dat", "BIG_BLOB2"})
        EXPECT_FALSE(win::FindResource(name)) << '"' << name << '"';
}

TEST(Resources, NamesAreListedAsGiven) {
    EXPECT_EQ(win::ResourceNames(),
              (std::vector<std::string>{"BIG_BLOB", "Hello.txt", "binary data.dat"}));
}

TEST(Resources, TheSameBytesOnEveryLookup) {
    const auto a = win::FindResource("hello.txt");
    const auto b = win::FindResource("HELLO.txt");
    ASSERT_TRUE(a && b);
    // Equal data pointers show that both letter cases resolve to one embedded copy.
    EXPECT_EQ(a->data(), b->data());
    EXPECT_EQ(a->size(), b->size());
}

} // namespace
