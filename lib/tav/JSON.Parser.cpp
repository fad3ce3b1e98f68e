/*
 * Turns JSON text into a tree of IJValueRef nodes in two ways. ParseFast reads the text once,
 * using a stack of Frames in place of recursion. Each opened object or array pushes a Frame, each
 * finished value is stored in the top frame's reserved pair or array, and closing a container
 * makes its node the next value to store; on anything it cannot read it returns an empty
 * reference. ParseFull trims a piece, classifies it by its first and last characters, finds item
 * and member boundaries with ScanValue and recurses through ParseText, reporting failures as
 * std::runtime_error. Both route keys through ObjectBuilder, so a repeated key overwrites the
 * earlier pair in place, and both stop at kMaxDepth nested containers.
 */
#include "tav/JSON.Parser.h"

#include "tav/JSON.Text.h"

#include <cstring>
#include <functional>
#include <stdexcept>

namespace tav::jsonparser {

namespace {

using jsontext::DecodeString;
using jsontext::StringError;

// Used by ParseText both for a piece that is no string, word, container or number and for nesting
// past kMaxDepth.
const char kInvalidFormat[] = "Invalid Json format provided.";

// Every byte up to and including space counts as blank, so tab, newline, carriage return and NUL
// are skipped like spaces.
inline bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

inline const char* SkipBlanks(const char* p, const char* end) {
    while (p < end && IsBlank(*p))
        ++p;
    return p;
}

// Where a number, true, false or null ends inside a container.
inline bool IsDelimiter(char c) {
    return IsBlank(c) || c == ',' || c == ']' || c == '}';
}

// Keys match byte for byte, with no case folding or Unicode normalisation.
inline bool SameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Finds the pair a parsed key goes to: a repeated key takes the earlier
// pair's place, a new one is appended with its value still missing. Past a
// few keys a hash index keeps a large object from costing quadratic time.
class ObjectBuilder {
public:
    // Must come before the first Slot for each object: it points the builder at that object's
    // pairs and drops any index from an earlier object, which matters because parser frames reuse
    // one builder for many objects.
    void Reset(TJObject* object) {
        pairs_ = &JAccess::Pairs(*object);
        table_.clear();
    }

    // Returns the index of key's pair. Without an index it scans the pairs linearly; appending the
    // 16th pair builds the index, and later calls probe it instead.
    size_t Slot(std::string_view key) {
        auto& pairs = *pairs_;
        if (table_.empty()) {
            for (size_t i = 0; i < pairs.size(); ++i)
                if (SameKey(pairs[i].Key, key))
                    return i;
            // The new pair's Item stays empty until the caller stores the value at the returned
            // index.
            pairs.push_back({std::string(key), IJValueRef()});
            if (pairs.size() >= kIndexFrom)
                Rebuild();
            return pairs.size() - 1;
        }
        // Open addressing with linear probing; the table size is a power of two, so masking with
        // size − 1 wraps the probe.
        const size_t mask = table_.size() - 1;
        for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
            if (table_[i] == 0) {
                pairs.push_back({std::string(key), IJValueRef()});
                // Cells hold pair index + 1 so that 0 can mark a free cell.
                table_[i] = static_cast<uint32_t>(pairs.size());
                // Keeps the table at most half full: with 64 cells the 33rd pair triggers Rebuild,
                // which grows it to 256, the first doubling of 64 that reaches 33 × 4 = 132.
                if (pairs.size() * 2 > table_.size())
                    Rebuild();
                return pairs.size() - 1;
            }
            if (SameKey(pairs[table_[i] - 1].Key, key))
                return table_[i] - 1;
        }
    }

private:
    static constexpr size_t kIndexFrom = 16;
    static size_t Hash(std::string_view key) { return std::hash<std::string_view>()(key); }

    // Rebuilds the index from all pairs. The size starts at 64 and doubles until it is at least
    // four times the pair count, so a fresh table is at most a quarter full; 16 pairs give 64
    // cells.
    void Rebuild() {
        size_t size = 64;
        while (size < pairs_->size() * 4)
            size *= 2;
        table_.assign(size, 0);
        const size_t mask = size - 1;
        for (size_t k = 0; k < pairs_->size(); ++k) {
            size_t i = Hash((*pairs_)[k].Key) & mask;
            while (table_[i] != 0)
                i = (i + 1) & mask;
            table_[i] = static_cast<uint32_t>(k + 1);
        }
    }

    // Points into the object given to Reset; the builder does not own it.
    std::vector<TJObject::TPair>* pairs_ = nullptr;
    std::vector<uint32_t> table_; // pair index + 1, 0 = free
};

// ---------------------------------------------------------------------------
// One pass over standard JSON.

struct Frame {
    // Holds the container while it is open; when it closes, the node moves out and becomes the
    // value stored in the frame below.
    IJValueRef node;
    // Exactly one of object and array is set, which tells the store step where a finished value
    // goes.
    TJObject* object = nullptr;
    TJArray* array = nullptr;
    size_t slot = 0; // pair that receives the value being read
    ObjectBuilder builder;
};

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads `"key" :` and reserves the key's pair in the frame's object.
bool ReadKey(const char*& p, const char* end, Frame& frame, std::string& scratch) {
    p = SkipBlanks(p, end);
    if (p == end || *p != '"')
        return false;
    // A key of plain ASCII with no escape is taken as a view into the text itself, with nothing
    // copied.
    const char* s = ++p;
    while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) < 0x80)
        ++p;
    std::string_view key;
    if (p < end && *p == '"') {
        key = std::string_view(s, static_cast<size_t>(p - s));
        ++p;
    } else {
        // Otherwise the plain prefix already scanned goes into scratch and DecodeString appends
        // the rest, stopping at the closing quote that r.stop points at.
        scratch.assign(s, p);
        auto r = DecodeString(p, end, true, scratch);
        if (r.error != StringError::None)
            return false;
        p = r.stop + 1;
        key = scratch;
    }
    p = SkipBlanks(p, end);
    if (p == end || *p != ':')
        return false;
    ++p;
    // Slot copies a new key into its pair, so the view into the text or scratch is not needed
    // after this call.
    frame.slot = frame.builder.Slot(key);
    return true;
}

} // namespace

IJValueRef ParseFast(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    std::vector<Frame> stack; // frames above `depth` are kept for reuse
    size_t depth = 0;
    std::string scratch;
    // The most recently completed value, waiting to be stored in its parent or returned.
    IJValueRef value;

    for (;;) {
        p = SkipBlanks(p, end);
        // Running out of text where a value should begin, including empty input, gives up.
        if (p == end)
            return {};
        const char c = *p;
        if (c == '{' || c == '[') {
            // Deeper nesting gives up with an empty reference; ParseFull applies the same limit.
            if (depth == kMaxDepth)
                return {};
            // Frames are only added when the stack is full, so frames reached before are reused
            // and a builder's table keeps its allocation.
            if (depth == stack.size())
                stack.emplace_back();
            Frame& f = stack[depth++];
            p = SkipBlanks(p + 1, end);
            if (c == '{') {
                TJObject* o = JAccess::NewObject();
                f.node = IJValueRef(o);
                f.object = o;
                f.array = nullptr;
                f.builder.Reset(o);
                // Unless the object is empty, its first key is read now and the loop continues to
                // read that key's value.
                if (p == end || *p != '}') {
                    if (!ReadKey(p, end, f, scratch))
                        return {};
                    continue;
                }
            } else {
                TJArray* a = JAccess::NewArray();
                f.node = IJValueRef(a);
                f.object = nullptr;
                f.array = a;
                // A non-empty array continues straight to reading its first item.
                if (p == end || *p != ']')
                    continue;
            }
            // An empty container is complete at once: its closing character is consumed and it
            // falls through to the store step as the value.
            ++p;
            value = std::move(f.node);
            --depth;
        } else if (c == '"') {
            // Plain ASCII without escapes is copied directly; anything else goes through
            // DecodeString from the first special byte on.
            const char* s = ++p;
            while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) < 0x80)
                ++p;
            if (p < end && *p == '"') {
                value = JAccess::NewString(std::string(s, p));
                ++p;
            } else {
                std::string out(s, p);
                auto r = DecodeString(p, end, true, out);
                // A decoding error gives up like any other failure here.
                if (r.error != StringError::None)
                    return {};
                p = r.stop + 1;
                value = JAccess::NewString(std::move(out));
            }
        } else if (c == 't' || c == 'f' || c == 'n') {
            // Only the lowercase words match; what may follow them is checked by the store step,
            // which accepts only blanks, a separator, a closing character or the end.
            const std::string_view word = c == 't' ? "true" : (c == 'f' ? "false" : "null");
            if (static_cast<size_t>(end - p) < word.size() ||
                std::memcmp(p, word.data(), word.size()) != 0)
                return {};
            p += word.size();
            value = c == 'n' ? JAccess::NewNull() : JAccess::NewBoolean(c == 't');
        } else {
            // Plain decimal integers of up to ten digits directly; every
            // other number by the general conversion.
            const char* q = p;
            const bool negative = *q == '-';
            q += negative;
            const char* digits = q;
            // At most ten digits keep v below 10^10, far inside uint64_t.
            uint64_t v = 0;
            while (q < end && q - digits < 10 && IsDigit(*q))
                v = v * 10 + static_cast<uint64_t>(*q++ - '0');
            // Taken only when the digits end the number: "12.5" or "1e3" stop at '.' or 'e' and
            // are rescanned by the general conversion below.
            if (q > digits && (q == end || IsDelimiter(*q))) {
                const int64_t n = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
                // Values outside 32-bit range become floats: "4294967295" is stored as
                // 4294967295.0, while "-2147483648" stays an integer.
                if (n >= INT32_MIN && n <= INT32_MAX)
                    value = JAccess::NewInteger(n);
                else
                    value = JAccess::NewFloat(static_cast<double>(n));
                p = q;
            } else {
                q = p;
                // Everything up to the next delimiter is the number's text, and ConvertNumber
                // alone decides whether it is valid.
                while (q < end && !IsDelimiter(*q))
                    ++q;
                const auto num = jsontext::ConvertNumber(std::string_view(p, size_t(q - p)));
                if (num.kind == jsontext::Number::Integer)
                    value = JAccess::NewInteger(num.integer);
                else if (num.kind == jsontext::Number::Float)
                    value = JAccess::NewFloat(num.real);
                else
                    return {};
                p = q;
            }
        }

        // A value is complete: store it, and close every container that
        // ends right after it.
        for (;;) {
            // At depth 0 the top-level value is done, and only trailing blanks may follow it.
            p = SkipBlanks(p, end);
            if (depth == 0)
                return p == end ? std::move(value) : IJValueRef();
            if (p == end)
                return {};
            Frame& f = stack[depth - 1];
            if (f.object) {
                // The value goes to the pair reserved by the last ReadKey, which for a repeated
                // key is the earlier pair.
                JAccess::Pairs(*f.object)[f.slot].Item = std::move(value);
                if (*p == ',') {
                    ++p;
                    if (!ReadKey(p, end, f, scratch))
                        return {};
                    // Back to the outer loop to read this new member's value.
                    break;
                }
                if (*p != '}')
                    return {};
            } else {
                JAccess::Items(*f.array).push_back(std::move(value));
                if (*p == ',') {
                    ++p;
                    break;
                }
                if (*p != ']')
                    return {};
            }
            // The closing character ends this container, whose node becomes the value; the loop
            // then stores it in the parent, so one value can close several containers, as the 1 in
            // [[[1]]] closes three.
            ++p;
            value = std::move(f.node);
            --depth;
        }
    }
}

// ---------------------------------------------------------------------------
// The full rules: decide by first and last character, split at top-level
// separators, recurse.

namespace {

// Every ParseFull failure leaves through here as std::runtime_error.
[[noreturn]] void Fail(const std::string& message) {
    throw std::runtime_error(message);
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Only s is folded to lowercase, so word must be lowercase; "TRUE" and "True" both match "true".
bool SameTextAscii(std::string_view s, std::string_view word) {
    if (s.size() != word.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

// 1-based character position (UTF-16 units) of byte offset pos.
std::string Position(std::string_view text, size_t pos) {
    // A prefix "é" is two UTF-8 bytes but one UTF-16 unit, so byte offset 2 is reported as
    // position 2.
    return std::to_string(jsontext::Utf16Length(text.substr(0, pos)) + 1);
}

std::string DecodeQuoted(std::string_view q) {
    // Needs a quote at both ends; everything between, including any further unescaped quote, is
    // decoded as content.
    if (q.size() < 2 || q.front() != '"' || q.back() != '"')
        Fail("Invalid JSON string.");
    std::string out;
    auto r = DecodeString(q.data() + 1, q.data() + q.size() - 1, false, out);
    switch (r.error) {
    case StringError::None:
        break;
    case StringError::Unterminated:
    case StringError::DanglingEscape:
        Fail("Invalid escape sequence in JSON string.");
    case StringError::IncompleteU:
        Fail("Incomplete \\u escape in JSON string");
    case StringError::InvalidU:
        Fail("Invalid \\uXXXX escape in JSON string");
    // The message carries the escaped character itself, written back as UTF-8.
    case StringError::UnknownEscape: {
        std::string message = "Unknown escape sequence: \\";
        jsontext::AppendUtf8(message, r.escaped);
        Fail(message);
    }
    }
    return out;
}

// End of a member's value (member) or an array item, from pos: a ',' with
// no open brace or bracket, for a member also a '}' with no open brace.
size_t ScanValue(std::string_view t, size_t pos, bool member) {
    // A backslash skips itself and the next byte, inside or outside a string, so an escaped quote
    // never toggles inString and nothing inside a string counts.
    bool inString = false;
    int64_t braces = 0, brackets = 0;
    const size_t n = t.size();
    while (pos < n) {
        const char c = t[pos];
        if (c == '\\') {
            pos += 2;
            continue;
        }
        if (inString) {
            inString = c != '"';
        } else if (c == '"') {
            inString = true;
        } else if (c == ',' && braces == 0 && brackets == 0) {
            break;
        } else if (c == '}' && member && braces == 0) {
            // For a member, a '}' at brace level 0 also ends the value; scanning 1} stops at the
            // '}'.
            break;
        } else if (c == '{') {
            ++braces;
        } else if (c == '}') {
            --braces;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            --brackets;
        }
        ++pos;
    }
    // A backslash as the last byte can push pos past n, hence the clamp.
    return pos < n ? pos : n;
}

size_t SkipCommasAndBlanks(std::string_view t, size_t pos) {
    while (pos < t.size() && (t[pos] == ',' || IsBlank(t[pos])))
        ++pos;
    return pos;
}

IJValueRef ParseText(std::string_view source, size_t depth);

// inner is the text between the braces; each member is a quoted key, ':', and a value whose end
// ScanValue finds.
IJValueRef ParseObject(std::string_view inner, size_t depth) {
    TJObject* object = JAccess::NewObject();
    IJValueRef result(object);
    ObjectBuilder builder;
    builder.Reset(object);
    const std::string_view t = Trim(inner);
    const size_t n = t.size();
    size_t pos = 0;
    while (pos < n) {
        while (pos < n && IsBlank(t[pos]))
            ++pos;
        if (pos >= n || t[pos] != '"')
            Fail("Expected string key at position " + Position(t, pos));
        // The key's end is found by skipping escape pairs; DecodeQuoted then checks both quotes
        // and decodes it.
        size_t i = pos + 1;
        while (i < n && t[i] != '"')
            i += t[i] == '\\' ? 2 : 1;
        const size_t keyEnd = i < n ? i + 1 : n;
        const std::string key = DecodeQuoted(t.substr(pos, keyEnd - pos));
        pos = keyEnd;
        while (pos < n && IsBlank(t[pos]))
            ++pos;
        if (pos >= n || t[pos] != ':')
            Fail("Expected \":\" after key at position " + Position(t, pos));
        ++pos;
        while (pos < n && IsBlank(t[pos]))
            ++pos;
        const size_t start = pos;
        pos = ScanValue(t, pos, true);
        // The value's text is parsed recursively at the depth of this object's contents.
        IJValueRef value = ParseText(t.substr(start, pos - start), depth);
        // Slot appends a pair for a new key or returns a repeated key's earlier pair, whose value
        // is then replaced.
        JAccess::Pairs(*object)[builder.Slot(key)].Item = std::move(value);
        // Any run of commas and blanks after a value is skipped, so a trailing comma before the
        // closing brace ends the loop without error.
        pos = SkipCommasAndBlanks(t, pos);
    }
    return result;
}

IJValueRef ParseArray(std::string_view inner, size_t depth) {
    TJArray* array = JAccess::NewArray();
    IJValueRef result(array);
    const std::string_view t = Trim(inner);
    const size_t n = t.size();
    size_t pos = 0;
    while (pos < n) {
        while (pos < n && IsBlank(t[pos]))
            ++pos;
        if (pos >= n)
            break;
        const size_t start = pos;
        pos = ScanValue(t, pos, false);
        const std::string_view item = Trim(t.substr(start, pos - start));
        // Items that trim to nothing, such as the gap in [1,,2], are dropped.
        if (!item.empty())
            JAccess::Items(*array).push_back(ParseText(item, depth));
        pos = SkipCommasAndBlanks(t, pos);
    }
    return result;
}

// Tries the shapes in order: quoted string, the three words in any letter case, container, number;
// anything else fails.
IJValueRef ParseText(std::string_view source, size_t depth) {
    const std::string_view s = Trim(source);
    if (s.size() > 1 && s.front() == '"' && s.back() == '"')
        return JAccess::NewString(DecodeQuoted(s));
    if (SameTextAscii(s, "true"))
        return JAccess::NewBoolean(true);
    if (SameTextAscii(s, "false"))
        return JAccess::NewBoolean(false);
    if (SameTextAscii(s, "null"))
        return JAccess::NewNull();
    if (s.size() > 1 &&
        ((s.front() == '{' && s.back() == '}') || (s.front() == '[' && s.back() == ']'))) {
        // depth counts the containers already open around s, so at most kMaxDepth can nest.
        if (depth >= kMaxDepth)
            Fail(kInvalidFormat);
        const std::string_view inner = s.substr(1, s.size() - 2);
        return s.front() == '{' ? ParseObject(inner, depth + 1) : ParseArray(inner, depth + 1);
    }
    // ConvertNumber also accepts a leading '+' and hexadecimal with '$' or 0x, so these read as
    // numbers here.
    const auto num = jsontext::ConvertNumber(s);
    if (num.kind == jsontext::Number::Integer)
        return JAccess::NewInteger(num.integer);
    if (num.kind == jsontext::Number::Float)
        return JAccess::NewFloat(num.real);
    Fail(kInvalidFormat);
}

} // namespace

// Starts at depth 0; after trimming, the whole text must form one value, as ParseText classifies
// it by its first and last characters.
IJValueRef ParseFull(std::string_view text) {
    return ParseText(text, 0);
}

} // namespace tav::jsonparser
