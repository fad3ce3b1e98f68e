#pragma once
// The parser of Tav.JSON and the internal access its builders need.
//
// ParseJson's rules (see JSON.h) are those of a parser that splits the text
// at its top-level separators and recurses into each piece; ParseFull
// follows them to the letter. ParseFast reads the common case, standard
// JSON, in one pass without recursion and gives up (an empty reference) on
// anything else, so ParseFull decides every odd or broken text. Both refuse
// nesting deeper than kMaxDepth containers.

#include "tav/JSON.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav {

// Construction and container internals for the parser, copier and writers.
struct JAccess {
    static IJValueRef NewNull() { return IJValueRef(new TJNull()); }
    static IJValueRef NewBareNull() { return IJValueRef(new TJValue()); }
    static IJValueRef NewString(std::string value) {
        return IJValueRef(new TJString(std::move(value)));
    }
    static IJValueRef NewInteger(int64_t value) { return IJValueRef(new TJInteger(value)); }
    static IJValueRef NewFloat(double value) { return IJValueRef(new TJFloat(value)); }
    static IJValueRef NewBoolean(bool value) { return IJValueRef(new TJBoolean(value)); }
    static TJObject* NewObject() { return new TJObject(); }
    static TJArray* NewArray() { return new TJArray(); }

    static std::vector<TJObject::TPair>& Pairs(TJObject& o) { return o.FList; }
    static const std::vector<TJObject::TPair>& Pairs(const TJObject& o) { return o.FList; }
    static std::vector<IJValueRef>& Items(TJArray& a) { return a.FList; }
    static const std::vector<IJValueRef>& Items(const TJArray& a) { return a.FList; }
    static void SetSortedFlag(TJObject& o, bool sorted) { o.FSortedKeys = sorted; }

    static const std::string& StringOf(const IJValue& v) {
        return static_cast<const TJString&>(v).FValue;
    }
    static int64_t IntegerOf(const IJValue& v) { return static_cast<const TJInteger&>(v).FValue; }
    static double FloatOf(const IJValue& v) { return static_cast<const TJFloat&>(v).FValue; }
    static bool BooleanOf(const IJValue& v) { return static_cast<const TJBoolean&>(v).FValue; }
};

namespace jsonparser {

inline constexpr size_t kMaxDepth = 512;

// The value of a standard JSON text, or an empty reference when the text is
// anything else (ParseFull then decides).
IJValueRef ParseFast(std::string_view text);

// The value of a text by the full rules; throws std::runtime_error.
IJValueRef ParseFull(std::string_view text);

} // namespace jsonparser
} // namespace tav
