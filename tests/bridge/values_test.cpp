// Lua values to atoms and back, tables to atom arrays and back, type names.
#include "bridge_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace bridge_test;

namespace {

// Pairs a Lua expression with the atom it must convert to.
struct ToAtomCase {
    const char *expr;
    Atom expected;
};

// Unlike a test that loads the module, these run in a plain state and call the conversion
// functions directly from C++. L depends on e, so e must stay the first member.
class Values : public ::testing::Test {
protected:
    Engine e;
    lua_State *L = e.L();

    // Evaluates the expression, converts the result at the top of the stack and returns the atom.
    // It also checks on each call that the conversion reports 1 and leaves the stack height alone,
    // then clears the stack for the next case.
    Atom convert(const char *expr)
    {
        std::string err = e.run(std::string("return ") + expr, true);
        EXPECT_EQ(err, "") << expr;
        int top = lua_gettop(L);
        Atom a;
        // Filling the atom with a non-zero pattern exposes a field that the conversion forgets to
        // write. With zeroed memory, a missing write could pass for a 0 or a null pointer.
        std::memset(&a, 0xAB, sizeof a);
        EXPECT_EQ(lua_zel_to_atom(L, -1, &a), 1);
        EXPECT_EQ(lua_gettop(L), top) << "stack changed converting " << expr;
        lua_settop(L, 0);
        return a;
    }
};

// A number becomes a long when it is integral and fits in 64 signed bits, otherwise a float. So
// -2^63 is still a long, while 2^63, one past the largest long, is a float. Strings end at the
// first zero byte, since a symbol is a C string: 'ab\0cd' gives ab. Tables and functions give an
// empty atom, but threads and foreign userdata give an object atom holding null.
TEST_F(Values, LuaValueToAtom)
{
    const ToAtomCase cases[] = {
        {"nil", nothing_atom()},
        {"{1, 2}", nothing_atom()},
        {"print", nothing_atom()},
        {"true", long_atom(1)},
        {"false", long_atom(0)},
        {"3.0", long_atom(3)},
        {"-0.0", long_atom(0)},
        {"-7", long_atom(-7)},
        {"2^53", long_atom(9007199254740992LL)},
        {"-2^63", long_atom(INT64_MIN)},
        {"2.5", float_atom(2.5)},
        {"2^63", float_atom(9223372036854775808.0)},
        {"-2^64", float_atom(-18446744073709551616.0)},
        {"1/0", float_atom(HUGE_VAL)},
        {"-1/0", float_atom(-HUGE_VAL)},
        {"'abc'", sym_atom("abc")},
        {"''", sym_atom("")},
        {"'ab\\0cd'", sym_atom("ab")},
        {"coroutine.create(function() end)", obj_atom(nullptr)},
        {"newproxy()", obj_atom(nullptr)},
        {"newproxy(true)", obj_atom(nullptr)},
    };
    for (const auto &c : cases) {
        Atom a = convert(c.expr);
        EXPECT_TRUE(same_atom(a, c.expected)) << c.expr << ": got type " << a.a_type;
    }
}

// NaN is not equal to itself, so it cannot sit in the table of expected atoms and is checked by
// type and isnan instead.
TEST_F(Values, NanBecomesFloat)
{
    Atom a = convert("0/0");
    ASSERT_EQ(a.a_type, A_FLOAT);
    EXPECT_TRUE(std::isnan(a.a_w.w_float));
}

// A light userdata passes its pointer on unchanged, even when it points at a plain int, so an
// object atom is no proof of a live object. A wrapper is replaced by the object it refers to.
TEST_F(Values, UserdataToAtom)
{
    HostObject *list = host_list_new();
    ASSERT_NE(list, nullptr);
    int dummy = 0;

    lua_pushlightuserdata(L, &dummy);
    Atom a;
    lua_zel_to_atom(L, -1, &a);
    EXPECT_TRUE(same_atom(a, obj_atom(reinterpret_cast<HostObject *>(&dummy))));

    lua_push_zel_object(L, list, 0);
    lua_zel_to_atom(L, -1, &a);
    EXPECT_TRUE(same_atom(a, obj_atom(list)));
    lua_settop(L, 0);
    host_release_object(list);
}

TEST_F(Values, TableToAtomArray)
{
    HostObject *array = host_array_new(0, nullptr);
    ASSERT_NE(array, nullptr);

    ASSERT_EQ(e.run("local t = {} for i = 1, 100 do t[i] = i * 10 end return t", true), "");
    EXPECT_EQ(lua_zel_to_atom_array(L, -1, array), 1);
    // The table has 100 elements but the array takes 64. The last one, at index 63, comes from
    // t[64] and is therefore 640.
    ASSERT_EQ(host_array_size(array), 64);
    Atom a;
    host_array_at(array, 63, &a);
    EXPECT_TRUE(same_atom(a, long_atom(640)));
    lua_settop(L, 0);

    // A hole in the sequence converts to an empty atom.
    ASSERT_EQ(e.run("return {1, nil, 'x'}", true), "");
    lua_zel_to_atom_array(L, -1, array);
    lua_settop(L, 0);
    // The size falls from 64 to 3, so a conversion replaces the earlier contents rather than
    // appending to them. The hole keeps its place and 'x' stays at index 2.
    ASSERT_EQ(host_array_size(array), 3);
    host_array_at(array, 1, &a);
    EXPECT_EQ(a.a_type, A_NOTHING);
    host_array_at(array, 2, &a);
    EXPECT_TRUE(same_atom(a, sym_atom("x")));

    // A value that is not a table leaves the array as it was.
    int64_t before = host_array_size(array);
    lua_pushstring(L, "not a table");
    EXPECT_EQ(lua_zel_to_atom_array(L, -1, array), 0);
    EXPECT_EQ(host_array_size(array), before);
    lua_settop(L, 0);

    // An empty table is a valid conversion: it returns 1 and empties the array, unlike the string
    // above.
    lua_newtable(L);
    EXPECT_EQ(lua_zel_to_atom_array(L, -1, array), 1);
    EXPECT_EQ(host_array_size(array), 0);
    lua_settop(L, 0);
    host_release_object(array);
}

// Each atom is pushed and then judged by a small Lua function. The atoms with default, gimme,
// usurp or unknown tags are built from the long 5, so reading the payload despite the tag would
// show up as 5 instead of nil.
TEST_F(Values, AtomToLuaValue)
{
    HostObject *list = host_list_new();
    int not_an_object[8] = {0};
    struct Case {
        Atom atom;
        const char *check; // Lua expression over v that must be true
    };
    Atom null_sym{};
    null_sym.a_type = A_SYM;
    null_sym.a_w.w_sym = nullptr;
    Atom odd_tag = long_atom(5);
    odd_tag.a_type = -3;
    Atom deflong = long_atom(5);
    deflong.a_type = A_DEFLONG;
    Atom gimme = long_atom(5);
    gimme.a_type = A_GIMME;
    Atom usurp = long_atom(5);
    usurp.a_type = A_USURP_LOW;
    const Case cases[] = {
        {long_atom(7), "v == 7"},
        {long_atom(INT64_MIN), "v == -2^63"},
        {float_atom(2.5), "v == 2.5"},
        {float_atom(3.0), "v == 3"},
        {sym_atom("x"), "v == 'x'"},
        {null_sym, "v == nil"},
        {obj_atom(nullptr), "v == nil"},
        {obj_atom(reinterpret_cast<HostObject *>(not_an_object)), "type(v) == 'userdata' and getmetatable(v) == nil"},
        {obj_atom(list), "type(v) == 'userdata' and getmetatable(v).zelclass == 'linklist'"},
        {nothing_atom(), "v == nil"},
        {deflong, "v == nil"},
        {gimme, "v == nil"},
        {usurp, "v == nil"},
        {odd_tag, "v == nil"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(e.run(std::string("return function(v) return ") + c.check + " end", true), "");
        // The check function is already on the stack, so the pushed value becomes its argument.
        // lua_pcall then consumes both and leaves the verdict.
        EXPECT_EQ(lua_zel_push_atom(L, c.atom), 1);
        ASSERT_EQ(lua_gettop(L), 2) << "exactly one value pushed for " << c.check;
        ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0);
        EXPECT_TRUE(lua_toboolean(L, -1)) << c.check;
        lua_settop(L, 0);
    }
    // The list was wrapped by one of the cases and that wrapper is now unreachable. Pushing an
    // atom must not take ownership, or this collection would release the list.
    e.collect();
    EXPECT_TRUE(host_object_is_live(list)) << "a pushed object stays alive after its wrapper is collected";
    host_release_object(list);
}

// Positions are kept, with array index 0 going to t[1]. The empty atom is stored as nil, which
// leaves no key, so pairs finds two entries while t[3] is still 'x'.
TEST_F(Values, AtomArrayToTable)
{
    Atom atoms[] = {long_atom(7), nothing_atom(), sym_atom("x")};
    HostObject *array = host_array_new(3, atoms);
    EXPECT_EQ(lua_zel_push_atom_array(L, array), 1);
    lua_setglobal(L, "t");
    EXPECT_EQ(e.run("assert(t[1] == 7 and t[2] == nil and t[3] == 'x')"
                    "local n = 0 for _ in pairs(t) do n = n + 1 end assert(n == 2, n)"),
              "");
    host_release_object(array);

    // An array without atoms gives an empty table, not nil, so a script can index the result
    // without a check.
    HostObject *empty = host_array_new(0, nullptr);
    lua_zel_push_atom_array(L, empty);
    EXPECT_TRUE(lua_istable(L, -1));
    EXPECT_EQ(lua_objlen(L, -1), 0u);
    lua_settop(L, 0);
    host_release_object(empty);
}

// The target table must be on top of the stack when the entry is pushed, and it stays there for
// the next one. The symbol's name becomes the key, and an empty atom leaves that key absent.
TEST_F(Values, DictionaryEntryIntoATable)
{
    lua_newtable(L);
    ZelDictEntry entries[] = {
        {host_intern_symbol("n"), long_atom(5)},
        {host_intern_symbol("s"), sym_atom("text")},
        {host_intern_symbol("none"), nothing_atom()},
    };
    for (auto &entry : entries) {
        dictionary_push_entry(&entry, L);
        ASSERT_EQ(lua_gettop(L), 1) << "the value is stored, not left on the stack";
    }
    lua_setglobal(L, "t");
    EXPECT_EQ(e.run("assert(t.n == 5 and t.s == 'text' and t.none == nil)"), "");
}

// Lua holds 3.0 and 3 as the same number, so the float tag is lost on the way and the value
// returns as a long.
TEST_F(Values, RoundTripOfIntegralFloat)
{
    lua_zel_push_atom(L, float_atom(3.0));
    Atom back;
    lua_zel_to_atom(L, -1, &back);
    EXPECT_TRUE(same_atom(back, long_atom(3)));
    lua_settop(L, 0);
}

// Codes run from 0 to 14 and from 65 to 68. A code outside these ranges pushes nil, so one value
// can be popped after either outcome.
TEST_F(Values, AtomTypeNames)
{
    const struct {
        int64_t code;
        const char *name;
    } named[] = {
        {0, "A_NOTHING"}, {1, "A_LONG"},      {2, "A_FLOAT"},   {3, "A_SYM"},        {4, "A_OBJ"},
        {5, "A_DEFLONG"}, {6, "A_DEFFLOAT"},  {7, "A_DEFSYM"},  {8, "A_GIMME"},      {9, "A_CANT"},
        {10, "A_SEMI"},   {11, "A_COMMA"},    {12, "A_DOLLAR"}, {13, "A_DOLLSYM"},   {14, "A_GIMMEBACK"},
        {65, "A_DEFER"},  {66, "A_USURP"},    {67, "A_DEFER_LOW"}, {68, "A_USURP_LOW"},
    };
    for (const auto &n : named) {
        lua_push_atom_type(L, n.code);
        ASSERT_EQ(lua_type(L, -1), LUA_TSTRING) << n.code;
        EXPECT_STREQ(lua_tostring(L, -1), n.name);
        lua_pop(L, 1);
    }
    // The values test the edges of both ranges: -1 and 15 around the first, 64 and 69 around the
    // second, with 40 in the gap and two far beyond.
    for (int64_t code : {-1LL, 15LL, 40LL, 64LL, 69LL, 255LL, 1000000LL}) {
        lua_push_atom_type(L, code);
        EXPECT_TRUE(lua_isnil(L, -1)) << code;
        lua_pop(L, 1);
    }
}

} // namespace
