// Building and editing value trees: kinds, ownership (deep copies in and
// out of containers), object and array operations, key order, indented
// writing, and trees too deep for recursion.
#include "tav/JSON.h"

#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tav;

namespace {

// Joins the keys in stored order with commas, so an empty key shows only as a missing name:
// ",a,aa" means the first key is "".
std::string Keys(const IJObjectRef& o) {
    std::string keys;
    for (int i = 0; i < o->Count(); ++i)
        keys += (i ? "," : "") + o->GetItemKey(i);
    return keys;
}

// Each key gets its position as its value (0, 1, 2, …), so tests can check that a value moved
// together with its key.
IJObjectRef ObjectWithKeys(std::initializer_list<const char*> keys) {
    IJObjectRef o = TJObject::CreateNew();
    int n = 0;
    for (const char* k : keys)
        o->Put(k, n++);
    return o;
}

// Turns the exception from f into comparable text: index errors get the prefix "index: " so they
// can't be mistaken for runtime errors with the same message. Any other exception propagates, and
// "(no error)" makes a missing throw fail with a readable difference.
template <class F> std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const std::out_of_range& e) {
        return std::string("index: ") + e.what();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

// Each row lists in `kinds` every Is… test that must be true; an integer is marked "IF" because it
// also counts as a float and converts with AsFloat.
TEST(JsonValue, KindsAndConversions) {
    struct Case {
        IJValueRef value;
        const char* kinds; // O A S I F B N
        const char* json;
    } cases[] = {
        {TJValue::CreateNew(), "N", "null"},
        {TJValue::ParseJson("null"), "N", "null"},
        {TJValue::CreateNew("text"), "S", R"("text")"}, // a C string is a string, not a Boolean
        {TJValue::CreateNew(std::string("s")), "S", R"("s")"},
        {TJValue::CreateNew(-5), "IF", "-5"},
        {TJValue::CreateNew(2.5), "F", "2.5"},
        {TJValue::CreateNew(true), "B", "true"},
        {TJObject::CreateNew(), "O", "{}"},
        {TJArray::CreateNew(), "A", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const std::string k = c.kinds;
        auto has = [&](char x) { return k.find(x) != std::string::npos; };
        EXPECT_EQ(c.value->IsObject(), has('O'));
        EXPECT_EQ(c.value->IsArray(), has('A'));
        EXPECT_EQ(c.value->IsString(), has('S'));
        EXPECT_EQ(c.value->IsInteger(), has('I'));
        EXPECT_EQ(c.value->IsFloat(), has('F'));
        EXPECT_EQ(c.value->IsBoolean(), has('B'));
        EXPECT_EQ(c.value->IsNull(), has('N'));
        EXPECT_EQ(c.value->ToJSON(), c.json);
        EXPECT_EQ(c.value->Copy()->ToJSON(), c.json);
        // Scalars ignore formatting. An empty container is written with the base indentation's
        // spaces between its brackets, so base 8 gives eight spaces.
        EXPECT_EQ(c.value->Format(4, 8), c.json == std::string("{}")   ? "{        }"
                                         : c.json == std::string("[]") ? "[        ]"
                                                                       : c.json);
        // For a kind the value has, the As… call must succeed. For any other kind it must throw a
        // runtime error whose text names the wanted type.
        auto check = [&](char kind, const char* message, auto&& call) {
            if (has(kind))
                EXPECT_NO_THROW(call());
            else
                EXPECT_EQ(ErrorOf(call), message);
        };
        check('O', "JValue is not of [OBJECT] type.", [&] { c.value->AsObject(); });
        check('A', "JValue is not of [ARRAY] type.", [&] { c.value->AsArray(); });
        check('S', "JValue is not of [STRING] type.", [&] { c.value->AsString(); });
        check('I', "JValue is not of [INTEGER] type.", [&] { c.value->AsInteger(); });
        check('F', "JValue is not of [FLOAT] type.", [&] { c.value->AsFloat(); });
        check('B', "JValue is not of [BOOLEAN] type.", [&] { c.value->AsBoolean(); });
    }
    EXPECT_EQ(TJValue::CreateNew(-5)->AsFloat(), -5.0);
    EXPECT_EQ(TJValue::CreateNew(7)->AsInteger(), 7);
}

TEST(JsonValue, FloatsWithoutJsonTextWriteAsNull) {
    IJArrayRef a = TJArray::CreateNew();
    a->Add(std::numeric_limits<double>::infinity());
    a->Add(-std::numeric_limits<double>::infinity());
    a->Add(std::numeric_limits<double>::quiet_NaN());
    // 1e308 * 10 overflows to infinity, so it is written as null like the other non-finite values.
    a->Add(1e308 * 10);
    EXPECT_EQ(a->ToJSON(), "[null,null,null,null]");
    // The nulls read back as nulls, so writing and reparsing gives the same text.
    EXPECT_EQ(TJValue::ParseJson(a->ToJSON())->ToJSON(), "[null,null,null,null]");
}

TEST(JsonObject, PutKeepsPlaceAndSortedOrder) {
    IJObjectRef o = TJObject::CreateNew();
    o->Put("b", 1);
    o->Put("a", "x");
    EXPECT_EQ(o->ToJSON(), R"({"b":1,"a":"x"})");
    // Replacing a value in place.
    o->Put("b", true); // an existing key keeps its place
    EXPECT_EQ(o->ToJSON(), R"({"b":true,"a":"x"})");
    EXPECT_FALSE(o->Sorted());
    // Switching sorting on reorders the existing keys at once.
    o->SetSorted(true);
    EXPECT_EQ(o->ToJSON(), R"({"a":"x","b":true})");
    o->Put("c", 2.5);
    o->Put("aa", 0);
    // The empty key sorts before every other key, and "a" sorts before "aa" because a prefix comes
    // first.
    o->Put("", 1);
    EXPECT_EQ(Keys(o), ",a,aa,b,c");
    o->SetSorted(false);
    // Unsorted again, so a new key is appended at the end.
    o->Put("0", 1);
    EXPECT_EQ(Keys(o), ",a,aa,b,c,0");
    o->Sort(); // sorts without keeping it sorted
    EXPECT_EQ(Keys(o), ",0,a,aa,b,c");
    EXPECT_FALSE(o->Sorted());
    // Put by index replaces the value at index 1, which after the sort belongs to "0".
    o->Put(1, "by index");
    EXPECT_EQ(o->Get("0")->AsString(), "by index");
    EXPECT_EQ(o->GetItemKey(1), "0");
}

TEST(JsonObject, OrdinalOrderIsByUtf16CodeUnits) {
    // U+FF01 sorts after a character outside the BMP (its high surrogate is
    // 0xD83D), though its code point is smaller.
    const std::string fullwidth = "\xEF\xBC\x81", emoji = "\xF0\x9F\x98\x80", e = "\xC3\xA9";
    IJObjectRef o = TJObject::CreateNew();
    for (const auto& k : {fullwidth, emoji, e, std::string("z"), std::string("Z")})
        o->Put(k, 1);
    o->SetSorted(true);
    // Uppercase comes before lowercase because 'Z' (0x5A) is below 'z' (0x7A). Beyond ASCII the
    // order follows UTF-16 code units, as the comment above explains.
    EXPECT_EQ(Keys(o), "Z,z," + e + "," + emoji + "," + fullwidth);
    // Lookup on a sorted object has to use the same ordering as the sort, or it would miss these
    // keys.
    for (const auto& k : {fullwidth, emoji, e, std::string("z"), std::string("Z")})
        EXPECT_GE(o->GetKeyIndex(k), 0) << k;
    EXPECT_EQ(o->GetKeyIndex("y"), -1);
}

TEST(JsonObject, BinarySearchFindsEveryKey) {
    IJObjectRef o = TJObject::CreateNew();
    o->SetSorted(true);
    for (int i = 0; i < 300; ++i)
        o->Put("key" + std::to_string((i * 7919) % 300), i);
    ASSERT_EQ(o->Count(), 300);
    // The keys are ASCII, so std::string order matches the object's order and the keys must be
    // strictly increasing.
    for (int i = 1; i < o->Count(); ++i)
        EXPECT_LT(o->GetItemKey(i - 1), o->GetItemKey(i));
    for (int i = 0; i < 300; ++i) {
        const std::string key = "key" + std::to_string(i);
        const int index = o->GetKeyIndex(key);
        ASSERT_GE(index, 0) << key;
        EXPECT_EQ(o->GetItemKey(index), key);
    }
    EXPECT_EQ(o->GetKeyIndex("key300"), -1);
    // No key is empty, so the search must report -1 rather than land on the first slot.
    EXPECT_EQ(o->GetKeyIndex(""), -1);
}

TEST(JsonObject, MoveBeforeAndSwitchWith) {
    struct Case {
        int from, to;
        // The moved item ends up at index `to`. Moving forward therefore places it after the item
        // that was at `to`, as in a,b,c,d with 0→2 giving b,c,a,d.
        const char* keys;
    } cases[] = {{0, 2, "b,c,a,d"},
                 {3, 1, "a,d,b,c"},
                 {1, 1, "a,b,c,d"},
                 {0, 3, "b,c,d,a"},
                 {3, 0, "d,a,b,c"}};
    for (const auto& c : cases) {
        IJObjectRef o = ObjectWithKeys({"a", "b", "c", "d"});
        o->SetSorted(true);
        o->MoveBefore(c.from, c.to);
        EXPECT_EQ(Keys(o), c.keys) << c.from << "->" << c.to;
        // Every move clears Sorted, even the 1→1 case that changes nothing.
        EXPECT_FALSE(o->Sorted());
    }
    IJObjectRef o = ObjectWithKeys({"a", "b", "c", "d"});
    // By name the rule is the same: "a" takes the index "c" had, so it lands after "c".
    o->MoveBefore("a", "c");
    EXPECT_EQ(Keys(o), "b,c,a,d");
    o->SetSorted(true);
    o->SwitchWith("a", "d");
    EXPECT_EQ(Keys(o), "d,b,c,a");
    EXPECT_FALSE(o->Sorted());
    o->SwitchWith(0, 1);
    EXPECT_EQ(Keys(o), "b,d,c,a");
    // "a" was created with value 0.
    EXPECT_EQ(o->Get("a")->AsInteger(), 0); // values travel with their keys
}

TEST(JsonObject, RenameAndRemove) {
    IJObjectRef o = ObjectWithKeys({"a", "b", "c"});
    o->Rename("b", "z");
    EXPECT_EQ(Keys(o), "a,z,c");
    EXPECT_EQ(o->Get("z")->AsInteger(), 1);
    // Renaming a key to itself is not reported as a duplicate.
    o->Rename("z", "z"); // same name: nothing happens
    EXPECT_EQ(Keys(o), "a,z,c");
    o->SetSorted(true);
    EXPECT_EQ(Keys(o), "a,c,z");
    // Index 0 is "a" here. As "d" it moves between "c" and "z".
    o->Rename(0, "d"); // sorted: goes to its sorted place
    EXPECT_EQ(Keys(o), "c,d,z");
    EXPECT_EQ(o->Get("d")->AsInteger(), 0);
    o->Remove("d");
    // After the removal of "d", index 0 is "c".
    o->Remove(0);
    EXPECT_EQ(o->ToJSON(), R"({"z":1})");
    o->Clear();
    EXPECT_EQ(o->ToJSON(), "{}");
}

TEST(JsonObject, FailuresLeaveTheObjectUnchanged) {
    IJObjectRef o = ObjectWithKeys({"a", "b"});
    const std::string before = o->ToJSON();
    struct Case {
        const char* expected;
        std::function<void()> call;
    } cases[] = {
        {R"(There is no key with the name "x".)", [&] { o->Get("x"); }},
        {R"(There is no key with the name "x".)", [&] { o->GetMemory("x"); }},
        {R"(There is no key with the name "x".)", [&] { o->Remove("x"); }},
        {R"(There is no key with the name "x".)", [&] { o->Rename("x", "y"); }},
        {R"(There is no key with the name "x".)", [&] { o->MoveBefore("x", "a"); }},
        {R"(There is no key with the name "x".)", [&] { o->MoveBefore("a", "x"); }},
        {R"(There is no key with the name "x".)", [&] { o->SwitchWith("a", "x"); }},
        {R"(A key with the name "b" already exists.)", [&] { o->Rename("a", "b"); }},
        {R"(A key with the name "a" already exists.)", [&] { o->Rename(0, "a"); }},
        {"index: List index out of bounds (2)", [&] { o->Get(2); }},
        {"index: List index out of bounds (-1)", [&] { o->GetMemory(-1); }},
        {"index: List index out of bounds (2)", [&] { o->GetItemKey(2); }},
        {"index: List index out of bounds (2)", [&] { o->Put(2, 1); }},
        {"index: List index out of bounds (2)", [&] { o->Put(2, TJValue::CreateNew()); }},
        {"index: List index out of bounds (5)", [&] { o->Remove(5); }},
        {"index: List index out of bounds (2)", [&] { o->Rename(2, "q"); }},
        {"index: List index out of bounds (2)", [&] { o->MoveBefore(0, 2); }},
        {"index: List index out of bounds (-3)", [&] { o->SwitchWith(-3, 0); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf(c.call), c.expected);
        EXPECT_EQ(o->ToJSON(), before);
    }
}

TEST(JsonObject, GetCopiesGetMemoryShares) {
    IJObjectRef o = TJValue::ParseJson(R"({"inner":{"n":1},"list":[1]})")->AsObject();

    // Get hands out a deep copy, so editing it leaves the stored value alone.
    o->Get("inner")->AsObject()->Put("n", 2);
    o->Get(1)->AsArray()->Add(2);
    EXPECT_EQ(o->ToJSON(), R"({"inner":{"n":1},"list":[1]})");

    // GetMemory hands out the stored value itself, so edits show in the object.
    o->GetMemory("inner")->AsObject()->Put("n", 3);
    o->GetMemory(1)->AsArray()->Add(4);
    EXPECT_EQ(o->ToJSON(), R"({"inner":{"n":3},"list":[1,4]})");

    IJValueRef found = TJValue::CreateNew("stale");
    // On a hit the out parameter receives a copy, replacing whatever it held before.
    EXPECT_TRUE(o->KeyExists("inner", found));
    found->AsObject()->Put("n", 9); // a copy
    EXPECT_EQ(o->Get("inner")->AsObject()->Get("n")->AsInteger(), 3);
    // On a miss the out parameter is emptied, not left holding the earlier value.
    EXPECT_FALSE(o->KeyExists("missing", found));
    EXPECT_FALSE(found); // cleared
    EXPECT_TRUE(o->KeyExists("list"));
    // Key lookup is case-sensitive.
    EXPECT_FALSE(o->KeyExists("List"));
}

TEST(JsonObject, StoringCopiesTheCallersValue) {
    IJObjectRef mine = TJObject::CreateNew();
    mine->Put("n", 1);
    IJObjectRef o = TJObject::CreateNew();
    // Put, Add, Insert and Put by index all store deep copies, so the later change of `mine` to n
    // = 2 reaches none of them.
    o->Put("mine", mine);
    IJArrayRef a = TJArray::CreateNew();
    a->Add(mine);
    a->Insert(0, mine);
    a->Put(1, mine);
    mine->Put("n", 2);
    EXPECT_EQ(o->ToJSON(), R"({"mine":{"n":1}})");
    EXPECT_EQ(a->ToJSON(), R"([{"n":1},{"n":1}])");
    // Storing an object in itself stores what it was before.
    o->Put("self", o);
    // The first Put stores a copy of o without "self". The second stores a copy of o that already
    // contains that first copy, which gives one more level of nesting.
    o->Put("self", o);
    EXPECT_EQ(o->ToJSON(), R"({"mine":{"n":1},"self":{"mine":{"n":1},"self":{"mine":{"n":1}}}})");
    // An empty reference stores a null.
    o->Put("none", IJValueRef());
    // An empty reference is stored as a JSON null, not refused.
    a->Add(IJValueRef());
    EXPECT_TRUE(o->Get("none")->IsNull());
    EXPECT_EQ(a->ToJSON(), R"([{"n":1},{"n":1},null])");
}

TEST(JsonObject, CopiesAreDeepAndKeepSorted) {
    IJObjectRef o = TJValue::ParseJson(R"({"b":{"x":[1,{"y":2}]},"a":"s"})")->AsObject();
    o->SetSorted(true);
    // A copy keeps the sorted flag as well as the contents.
    IJObjectRef copy = o->Copy()->AsObject();
    EXPECT_TRUE(copy->Sorted());
    EXPECT_EQ(copy->ToJSON(), o->ToJSON());
    // The edit reaches only the copy's innermost object, which shows that the nested objects and
    // arrays were copied too.
    copy->GetMemory("b")->AsObject()->GetMemory("x")->AsArray()->GetMemory(1)->AsObject()->Put("y",
                                                                                               3);
    // The copy is still sorted, so "0" goes first.
    copy->Put("0", 0);
    EXPECT_EQ(Keys(copy), "0,a,b");
    EXPECT_EQ(o->ToJSON(), R"({"a":"s","b":{"x":[1,{"y":2}]}})");
}

TEST(JsonObject, ForEachHandsOutCopiesMemoryForEachTheValues) {
    IJObjectRef o = TJValue::ParseJson(R"({"a":{"n":1},"b":[]})")->AsObject();
    std::string seen;
    // ForEach passes a copy of each value, so the change made in the callback is lost.
    o->ForEach([&](const std::string& key, const IJValueRef& value) {
        seen += key + "=" + value->ToJSON() + ";";
        if (value->IsObject())
            value->AsObject()->Put("n", 2);
    });
    EXPECT_EQ(seen, R"(a={"n":1};b=[];)");
    EXPECT_EQ(o->ToJSON(), R"({"a":{"n":1},"b":[]})");
    // MemoryForEach passes the stored values, so changes stick.
    o->MemoryForEach([&](const std::string&, const IJValueRef& value) {
        if (value->IsArray())
            value->AsArray()->Add("x");
    });
    EXPECT_EQ(o->ToJSON(), R"({"a":{"n":1},"b":["x"]})");
    // The callback may change the object it walks.
    int calls = 0;
    // Clearing the object inside the callback ends the walk after the current item, and the value
    // passed in stays valid while the callback runs.
    o->MemoryForEach([&](const std::string& key, const IJValueRef& value) {
        ++calls;
        o->Clear();
        EXPECT_EQ(key, "a");
        EXPECT_EQ(value->ToJSON(), R"({"n":1})"); // still alive
    });
    EXPECT_EQ(calls, 1);
}

TEST(JsonArray, Operations) {
    IJArrayRef a = TJArray::CreateNew();
    a->Add("s");
    a->Add(1);
    a->Add(1.5);
    a->Add(false);
    a->Add(TJValue::CreateNew());
    EXPECT_EQ(a->ToJSON(), R"(["s",1,1.5,false,null])");
    a->Insert(0, 0);
    // Count is 6 at this point, and an index equal to Count appends.
    a->Insert(6, "end"); // at Count: appends
    a->Insert(3, TJValue::ParseJson("[]"));
    EXPECT_EQ(a->ToJSON(), R"([0,"s",1,[],1.5,false,null,"end"])");
    // On an array, Put replaces the item at the index ("s" here) rather than inserting.
    a->Put(1, TJValue::CreateNew(true));
    a->Remove(0);
    EXPECT_EQ(a->ToJSON(), R"([true,1,[],1.5,false,null,"end"])");
    EXPECT_EQ(a->Count(), 7);

    // As with objects, Get copies and GetMemory shares.
    a->Get(2)->AsArray()->Add(1);
    EXPECT_EQ(a->Get(2)->ToJSON(), "[]");
    a->GetMemory(2)->AsArray()->Add(1);
    EXPECT_EQ(a->Get(2)->ToJSON(), "[1]");

    std::string seen;
    a->ForEach([&](const IJValueRef& v) { seen += v->ToJSON() + " "; });
    EXPECT_EQ(seen, R"(true 1 [1] 1.5 false null "end" )");
    a->ForEach([&](const IJValueRef& v) {
        if (v->IsArray())
            v->AsArray()->Clear();
    });
    EXPECT_EQ(a->Get(2)->ToJSON(), "[1]");
    a->MemoryForEach([&](const IJValueRef& v) {
        if (v->IsArray())
            v->AsArray()->Clear();
    });
    EXPECT_EQ(a->Get(2)->ToJSON(), "[]");

    const std::string before = a->ToJSON();
    EXPECT_EQ(ErrorOf([&] { a->Get(7); }), "index: List index out of bounds (7)");
    EXPECT_EQ(ErrorOf([&] { a->GetMemory(-1); }), "index: List index out of bounds (-1)");
    EXPECT_EQ(ErrorOf([&] { a->Put(7, TJValue::CreateNew()); }),
              "index: List index out of bounds (7)");
    // Count is 7 here, so 7 would be a valid Insert position (an append) but 8 is not. Put and
    // Remove accept only 0 to 6.
    EXPECT_EQ(ErrorOf([&] { a->Insert(8, 1); }), "index: List index out of bounds (8)");
    EXPECT_EQ(ErrorOf([&] { a->Insert(-1, TJValue::CreateNew()); }),
              "index: List index out of bounds (-1)");
    EXPECT_EQ(ErrorOf([&] { a->Remove(7); }), "index: List index out of bounds (7)");
    EXPECT_EQ(a->ToJSON(), before);
    a->Clear();
    EXPECT_EQ(a->ToJSON(), "[]");
}

TEST(JsonValue, ReferencesOutliveTheirContainer) {
    IJValueRef inner;
    {
        IJObjectRef o = TJValue::ParseJson(R"({"a":{"b":[1,2,{"c":"d"}]}})")->AsObject();
        // The reference taken from the object keeps the inner value alive after the object is
        // cleared and goes out of scope.
        inner = o->GetMemory("a");
        o->Clear();
    }
    EXPECT_EQ(inner->ToJSON(), R"({"b":[1,2,{"c":"d"}]})");
    IJValueRef replaced = inner->AsObject()->GetMemory("b");
    // Replacing "b" drops only the object's hold on the old array, and `replaced` still holds it.
    inner->AsObject()->Put("b", 0); // releases the container's reference only
    EXPECT_EQ(replaced->ToJSON(), R"([1,2,{"c":"d"}])");
    IJValueRef shared = replaced;
    // The value survives as long as any reference to it remains.
    replaced.reset();
    EXPECT_EQ(shared->AsArray()->Count(), 3);
}

TEST(JsonFormat, IndentedLayout) {
    struct Case {
        const char* json;
        int indentation, base;
        const char* text;
    } cases[] = {
        {R"({"a":1,"b":[1,2]})", 4, 0,
         "{\r    \"a\": 1,\r    \"b\": [\r        1,\r        2\r    ]\r}"},
        {"{}", 4, 0, "{}"},
        {"[]", 4, 0, "[]"},
        {R"({"a":{},"b":[]})", 4, 0, "{\r    \"a\": {    },\r    \"b\": [    ]\r}"},
        {R"([1,[2]])", 2, 3, "[\r     1,\r     [\r       2\r     ]\r   ]"},
        {R"({"k/\u20ac":"v"})", 1, 0, "{\r \"k\\/\\u20AC\": \"v\"\r}"},
        {R"([1])", -4, 0, "[\r1\r]"},
        {"5", 4, 8, "5"},
    };
    for (const auto& c : cases) {
        IJValueRef v = TJValue::ParseJson(c.json);
        EXPECT_EQ(v->Format(c.indentation, c.base), c.text) << c.json;
        // Indented text reads back to the same value.
        EXPECT_EQ(TJValue::ParseJson(v->Format(c.indentation, c.base))->ToJSON(), v->ToJSON());
    }
}

TEST(JsonValue, TreesTooDeepForRecursion) {
    // Built by code, so no parser limit applies: writing, copying and
    // freeing must still work without exhausting the stack.
    constexpr int kDepth = 300000;
    IJArrayRef root = TJArray::CreateNew();
    {
        IJArrayRef current = root;
        for (int i = 0; i < kDepth; ++i) {
            current->Add(TJArray::CreateNew());
            // The walk has to descend through GetMemory: with Get, each Add would go to a copy and
            // the chain would never grow.
            current = current->GetMemory(0)->AsArray();
        }
        current->Add(1);
    }
    // kDepth + 1 brackets, because the root adds one level.
    const std::string expected = std::string(kDepth + 1, '[') + "1" + std::string(kDepth + 1, ']');
    EXPECT_EQ(root->ToJSON(), expected);
    // With zero indentation, every pair of neighbouring tokens is separated by "\r" alone. N
    // characters therefore become 2N − 1; for example, "[[1]]" (5 characters) becomes 9.
    EXPECT_EQ(root->Format(0, 0).size(), 2 * expected.size() - 1);
    IJValueRef copy = root->Copy();
    EXPECT_EQ(copy->ToJSON(), expected);
    // The parser refuses this nesting depth, while trees built by code are not limited.
    EXPECT_THROW(TJValue::ParseJson(expected), std::runtime_error);
}
