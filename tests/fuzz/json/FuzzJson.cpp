// Fuzz target of the JSON parser. Any text either fails with the parser's
// error or gives a tree whose compact and indented texts read back to the
// same text; where the one-pass reader answers, the full rules give the
// very same tree.
#include "tav/JSON.Parser.h"
#include "tav/JSON.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// The tree with every value's kind, so 1 and 1.0 differ. Parsed trees are
// at most 512 levels deep, so recursion is fine here.
void Dump(const tav::IJValue& v, std::string& out) {
    if (v.IsObject()) {
        tav::IJObjectRef o = v.AsObject();
        out += '{';
        for (int i = 0; i < o->Count(); ++i) {
            out += o->GetItemKey(i);
            out += '\x01';
            Dump(*o->GetMemory(i), out);
        }
        out += '}';
    } else if (v.IsArray()) {
        tav::IJArrayRef a = v.AsArray();
        out += '[';
        for (int i = 0; i < a->Count(); ++i)
            Dump(*a->GetMemory(i), out);
        out += ']';
    } else {
        out += v.IsInteger() ? 'I' : v.IsFloat() ? 'F' : v.IsString() ? 'S' : 'O';
        out += v.ToJSON();
    }
    out += '\x02';
}

std::string Dump(const tav::IJValueRef& v) {
    std::string out;
    Dump(*v, out);
    return out;
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (tav::IJValueRef fast = tav::jsonparser::ParseFast(text)) {
        tav::IJValueRef full;
        try {
            full = tav::jsonparser::ParseFull(text);
        } catch (const std::runtime_error&) {
            std::abort(); // the full rules must take what the fast reader takes
        }
        Check(Dump(fast) == Dump(full));
    }

    tav::IJValueRef value;
    try {
        value = tav::TJValue::ParseJson(text);
    } catch (const std::runtime_error&) {
        return 0;
    }
    const std::string compact = value->ToJSON();
    Check(tav::TJValue::ParseJson(compact)->ToJSON() == compact);
    Check(tav::TJValue::ParseJson(value->Format(4, 0))->ToJSON() == compact);
    Check(value->Copy()->ToJSON() == compact);
    return 0;
}
