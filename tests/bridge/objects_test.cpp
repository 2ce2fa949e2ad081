// Wrappers, their class metatables, release by the collector, method entries.
#include "bridge_support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace bridge_test;

namespace {

// Each test gets a fresh state with the zel module loaded into a global. e.run returns an empty
// string on success and the error text otherwise, which is why results are compared with "" or
// searched for a message. The member e must be declared before L, because L is initialised from
// it. Most wrappers here are pushed with flag 0, which leaves the object to the test, so those
// tests end with host_release_object; flag 1 hands the release to the collector.
class Objects : public ::testing::Test {
protected:
    Engine e;
    lua_State *L = e.L();
    void SetUp() override { ASSERT_EQ(e.run("zel = require 'zel'"), ""); }
};

// Has the signature of a Lua C function so that the error is raised inside e.pcall and comes back
// as text. The return is reached only if no error is raised.
int raise_null_class(lua_State *L)
{
    lua_zel_class_get(L, nullptr);
    return 0;
}

// A push leaves one value whatever the pointer is: nil for null, a plain light userdata for memory
// without the marker. The owning flag of 1 has no effect in either case, as neither value carries
// a finalizer for that pointer.
TEST_F(Objects, NullAndForeignPointers)
{
    lua_push_zel_object(L, nullptr, 1);
    EXPECT_TRUE(lua_isnil(L, -1));
    EXPECT_EQ(lua_gettop(L), 1);

    uint64_t foreign[4] = {0, 0x12345678, 0, 0}; // second word is not the live marker
    lua_push_zel_object(L, reinterpret_cast<HostObject *>(foreign), 1);
    ASSERT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA);
    EXPECT_EQ(lua_touserdata(L, -1), foreign);
    EXPECT_EQ(lua_to_zel_object(L, -1), nullptr);
    EXPECT_EQ(lua_gettop(L), 2);
    lua_settop(L, 0);
}

// Unwrapping has to reject a value by what it is, not by a zelclass field that a script can set.
// The stack height is compared before and after because the lookup may push a metatable and must
// pop it again.
TEST_F(Objects, NonWrappersGiveNullAndKeepTheStack)
{
    int anything = 0;
    const char *exprs[] = {
        "return 42",
        "return 'text'",
        "return {zelclass = 'linklist'}",
        "return newproxy()",
        "return newproxy(true)",
        "return io.stdout", // a library userdata
        // A userdata too small to be a wrapper, disguised with a class table.
        "local u = newproxy() debug.setmetatable(u, {zelclass = 'linklist'}) return u",
    };
    // Passing true as the second argument of e.run keeps the chunk's result on the stack, where
    // the unwrap call reads it at -1.
    for (const char *x : exprs) {
        ASSERT_EQ(e.run(x, true), "") << x;
        int top = lua_gettop(L);
        EXPECT_EQ(lua_to_zel_object(L, -1), nullptr) << x;
        EXPECT_EQ(lua_gettop(L), top) << x;
        lua_settop(L, 0);
    }
    // A light userdata given a metatable naming a class is still no wrapper:
    // its pointer is never read as one.
    lua_pushlightuserdata(L, &anything);
    // The table lands above the light userdata, so lua_setmetatable pops it and applies it to the
    // value now at -2.
    ASSERT_EQ(e.run("return {zelclass = 'linklist'}", true), "");
    lua_setmetatable(L, -2);
    EXPECT_EQ(lua_to_zel_object(L, -1), nullptr);
    // Light userdata share one metatable per state in Lua, so the one set above would otherwise
    // stay on later light userdata in this state. Setting nil removes it.
    lua_pushnil(L);
    lua_setmetatable(L, -2);
    lua_settop(L, 0);
}

// Two pushes of one object give two distinct userdata that unwrap to the same pointer. Both are
// non-owning, so collecting them cannot release the object twice.
TEST_F(Objects, TwoPushesShareOneMetatable)
{
    HostObject *o = new_case();
    ASSERT_NE(o, nullptr);
    lua_push_zel_object(L, o, 0);
    lua_push_zel_object(L, o, 0);
    EXPECT_FALSE(lua_rawequal(L, -1, -2));
    EXPECT_EQ(lua_to_zel_object(L, -1), o);
    EXPECT_EQ(lua_to_zel_object(L, -2), o);
    ASSERT_TRUE(lua_getmetatable(L, -1));
    // The first metatable now sits on top, which moves the first wrapper from -2 to -3.
    ASSERT_TRUE(lua_getmetatable(L, -3));
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    // The metatable is the one cached in the registry under the class handle.
    lua_pushlightuserdata(L, case_class());
    // The raw get replaces the pushed class handle with the cached table, so -1 is the registry
    // entry and -2 the metatable of the first wrapper.
    lua_rawget(L, LUA_REGISTRYINDEX);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_settop(L, 0);
    host_release_object(o);
}

// The object is at -2 and the list at -1. A wrapper of another class gives null, and so does a
// null class: it matches nothing rather than acting as a wildcard.
TEST_F(Objects, TypedUnwrap)
{
    HostObject *o = new_case();
    HostObject *list = host_list_new();
    lua_push_zel_object(L, o, 0);
    lua_push_zel_object(L, list, 0);
    EXPECT_EQ(lua_to_zel_object_typed(L, -2, case_class()), o);
    EXPECT_EQ(lua_to_zel_object_typed(L, -1, case_class()), nullptr);
    EXPECT_EQ(lua_to_zel_object_typed(L, -2, nullptr), nullptr);
    lua_settop(L, 0);
    host_release_object(o);
    host_release_object(list);
}

TEST_F(Objects, OnlyOwningWrappersRelease)
{
    // The counter also advances in other tests, so releases are measured as a difference from this
    // starting value.
    int64_t released = case_releases();
    HostObject *kept = new_case();
    HostObject *owned = new_case();
    lua_push_zel_object(L, kept, 0);
    lua_push_zel_object(L, owned, 1);
    // Clearing the stack drops the last references to both wrappers, which makes them collectable
    // in the next line.
    lua_settop(L, 0);
    e.collect();
    EXPECT_TRUE(host_object_is_live(kept));
    EXPECT_FALSE(host_object_is_live(owned));
    EXPECT_EQ(case_releases(), released + 1);
    host_release_object(kept);
}

// An object whose wrapper is still reachable when the state closes must be released as well, since
// closing a Lua state runs the remaining finalizers.
TEST_F(Objects, ClosingTheStateReleasesOwnedObjects)
{
    int64_t released = case_releases();
    HostObject *owned = new_case();
    {
        // The inner scope ends the life of this second engine before the checks below. The global
        // keeps the wrapper reachable, so the explicit collection must leave the object alive and
        // the release can only come from the closing.
        Engine other;
        lua_push_zel_object(other.L(), owned, 1);
        lua_setglobal(other.L(), "keep");
        other.collect();
        EXPECT_TRUE(host_object_is_live(owned)) << "still referenced";
    }
    EXPECT_FALSE(host_object_is_live(owned));
    EXPECT_EQ(case_releases(), released + 1);
}

// The finalizer is reachable from scripts through the metatable, so it can run by hand and then
// again at collection. The first call has to detach the object from the wrapper; without that, the
// second call and the final collection would release it again.
TEST_F(Objects, GcCalledByHandReleasesOnce)
{
    int64_t released = case_releases();
    lua_push_zel_object(L, new_case(), 1);
    lua_setglobal(L, "w");
    ASSERT_EQ(e.run("local gc = getmetatable(w).__gc gc(w) gc(w)"), "");
    EXPECT_EQ(case_releases(), released + 1);
    // The wrapper no longer refers to the freed object.
    EXPECT_NE(e.run("w:bang()").find("attempt to call method with no object"), std::string::npos);
    ASSERT_EQ(e.run("assert(tostring(w) == 'bridgecase (released)', tostring(w))"), "");
    // The wrapper itself is collected only here, which runs its finalizer a third time. The count
    // must stay at one release.
    ASSERT_EQ(e.run("w = nil collectgarbage()"), "");
    EXPECT_EQ(case_releases(), released + 1);
}

// select('#', ...) counts results, so a zero shows that the entries return nothing at all rather
// than nil. ptr is taken from a linklist metatable because the test class has a method named ptr
// that replaces the fixed entry.
TEST_F(Objects, GcAndPtrIgnoreNonWrappers)
{
    HostObject *o = new_case();
    lua_push_zel_object(L, o, 0);
    lua_setglobal(L, "w");
    ASSERT_EQ(e.run("local mt = getmetatable(w)\n"
                    "assert(select('#', mt.__gc(5)) == 0)\n"
                    "assert(select('#', mt.__gc({})) == 0)\n"
                    "local ptr = getmetatable(zel.linklist()).ptr\n"
                    "assert(select('#', ptr(5)) == 0)\n"
                    "assert(select('#', ptr(newproxy(true))) == 0)\n"),
              "");
    EXPECT_TRUE(host_object_is_live(o));
    host_release_object(o);
}

// Because __index is the metatable itself, w:name() finds methods as plain fields of it. Methods
// that can be called directly appear as functions, while num and rawp appear as the name of their
// argument type. rawget is used where a lookup through __index could blur whether the entry
// exists.
TEST_F(Objects, MetatableFields)
{
    HostObject *o = new_case();
    lua_push_zel_object(L, o, 0);
    lua_setglobal(L, "w");
    ASSERT_EQ(e.run("local mt = getmetatable(w)\n"
                    "assert(mt.zelclass == 'bridgecase')\n"
                    "assert(rawget(mt, '__index') == mt)\n"
                    "assert(type(mt.__tostring) == 'function' and type(mt.__gc) == 'function')\n"
                    "assert(type(mt.method) == 'function')\n"
                    "assert(type(mt.bang) == 'function', 'no-argument method')\n"
                    "assert(type(mt.list) == 'function', 'gimme method')\n"
                    "assert(type(mt.echo) == 'function', 'gimmeback method')\n"
                    "assert(mt.num == 'A_LONG', tostring(mt.num))\n"
                    "assert(mt.rawp == 'A_CANT')\n"
                    "assert(rawget(mt, 'odd') == nil, 'a code without a name leaves no entry')\n"
                    "assert(mt.gone == 'A_LONG', 'the later method of a name wins')\n"
                    "local fixed = getmetatable(zel.linklist()).ptr\n"
                    "assert(mt.ptr ~= fixed, 'a host method named ptr replaces the fixed entry')\n"),
              "");
    // The replaced entry is the host method.
    ASSERT_EQ(e.run("w:ptr(9)"), "");
    // The record kept by the object shows which host method ran and with what. The single atom 9
    // confirms that the wrapper passed as self is not counted among the arguments.
    EXPECT_EQ(record(o)->last, "ptr");
    ASSERT_EQ(record(o)->atoms.size(), 1u);
    EXPECT_TRUE(same_atom(record(o)->atoms[0], long_atom(9)));
    host_release_object(o);
}

// ptr gives the bare host pointer as a light userdata. The expected text is built with
// lua_pushfstring, so both sides print the pointer with Lua's own %p format, which differs between
// platforms.
TEST_F(Objects, PtrAndTostringOfAWrapper)
{
    HostObject *list = host_list_new();
    lua_push_zel_object(L, list, 0);
    lua_setglobal(L, "w");
    ASSERT_EQ(e.run("return w:ptr(), tostring(w)", true), "");
    ASSERT_EQ(lua_type(L, 1), LUA_TLIGHTUSERDATA);
    EXPECT_EQ(lua_touserdata(L, 1), list);
    lua_pushfstring(L, "linklist %p", static_cast<void *>(list));
    EXPECT_STREQ(lua_tostring(L, 2), lua_tostring(L, 3));
    lua_settop(L, 0);
    host_release_object(list);
}

// Tables and functions are matched by prefix since their addresses vary. The table with its own
// __tostring must still print as a table, so the entry cannot call metamethods.
TEST_F(Objects, TostringOfOtherValues)
{
    // The entry is reachable as a field of every wrapper; given anything
    // else it prints the value as the base library does without metamethods.
    ASSERT_EQ(e.run("local ts = getmetatable(zel.linklist()).__tostring\n"
                    "assert(ts(5) == '5')\n"
                    "assert(ts('abc') == 'abc')\n"
                    "assert(ts(nil) == 'nil' and ts() == 'nil')\n"
                    "assert(ts(true) == 'true')\n"
                    "local t = setmetatable({}, {__tostring = function() return 'meta' end})\n"
                    "assert(ts(t):match('^table: '), ts(t))\n"
                    "assert(ts(print):match('^function: '))\n"),
              "");
}

TEST_F(Objects, NullClassIsAnError)
{
    EXPECT_NE(e.pcall(raise_null_class, 0, 0).find("null class"), std::string::npos);
}

// nobox gives an owning wrapper and nobox_nogc a non-owning one. An unknown class yields exactly
// one nil instead of an error, while an argument of the wrong type is an error.
TEST_F(Objects, NoboxCreatesOwnedObjects)
{
    int64_t live = zelhost_live_objects();
    int64_t released = case_releases();
    ASSERT_EQ(e.run("local a = zel.nobox('bridgecase', 1, 'x')\n"
                    "assert(getmetatable(a).zelclass == 'bridgecase')\n"
                    "b = zel.nobox_nogc('bridgecase')\n"
                    "assert(zel.nobox('no such class') == nil)\n"
                    "assert(select('#', zel.nobox('no such class')) == 1)\n"),
              "");
    ASSERT_EQ(e.run("return b", true), "");
    // The pointer is fetched while b still refers to the wrapper, because the test must release
    // this object itself after the wrapper is gone.
    HostObject *b = lua_to_zel_object(L, -1);
    lua_settop(L, 0);
    ASSERT_EQ(e.run("b = nil collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(case_releases(), released + 1) << "only the nobox object is released";
    EXPECT_TRUE(host_object_is_live(b));
    host_release_object(b);
    EXPECT_EQ(zelhost_live_objects(), live);
    EXPECT_NE(e.run("zel.nobox({})").find("bad argument #1 to 'nobox'"), std::string::npos);
}

// Containers take an optional ownership flag, and true, 1 and 'yes' all count as set. The 8 given
// to hashtab is its first argument, not the flag. atomarray and nobox own by default and have
// _nogc variants instead.
TEST_F(Objects, ContainersAreOwnedOnlyWhenFlagged)
{
    int64_t live = zelhost_live_objects();
    ASSERT_EQ(e.run("kept = { zel.linklist(), zel.dictionary(false), zel.hashtab(8), zel.string('x'),\n"
                    "         zel.atomarray_nogc(1), zel.nobox_nogc('probe') }\n"
                    "do\n"
                    "  local owned = { zel.linklist(true), zel.dictionary(1), zel.hashtab(0, true),\n"
                    "                  zel.string('y', 'yes'), zel.atomarray(1), zel.nobox('probe') }\n"
                    "  assert(#owned == 6)\n"
                    "end\n"
                    "collectgarbage() collectgarbage()\n"),
              "");
    // Twelve objects were made, and the six in the owned table became unreachable when the do
    // block ended, so six remain above the starting count.
    EXPECT_EQ(zelhost_live_objects(), live + 6);
    std::vector<HostObject *> kept;
    // The pointers are copied out one by one before the table is dropped, as the wrappers are the
    // only way to reach these objects. Lua indexes start at 1.
    for (int i = 1; i <= 6; ++i) {
        ASSERT_EQ(e.run("return kept[" + std::to_string(i) + "]", true), "");
        kept.push_back(lua_to_zel_object(L, -1));
        lua_settop(L, 0);
        ASSERT_NE(kept.back(), nullptr) << i;
    }
    ASSERT_EQ(e.run("kept = nil collectgarbage()"), "");
    EXPECT_EQ(zelhost_live_objects(), live + 6) << "collecting non-owning wrappers releases nothing";
    for (HostObject *o : kept)
        host_release_object(o);
    EXPECT_EQ(zelhost_live_objects(), live);
}

// Counts constructor runs, so the test can tell a refusal before construction from a constructor
// that ran and failed.
int g_raw_made = 0;
// Makes no object and returns null, so only the counter shows that it was called.
void *raw_words_new(void *, void *)
{
    ++g_raw_made;
    return nullptr;
}

TEST_F(Objects, ClassesOfRawWordsAreNotMadeFromScriptValues)
{
    // A host's own class of raw words, besides the library's two.
    static HostClass *raw = nullptr;
    if (!raw) {
        raw = host_define_class("bridgeraw", reinterpret_cast<HostMethod>(raw_words_new), nullptr,
                                sizeof(HostObject), nullptr, A_CANT, 0);
        // Registered under nobox so that the lookup by name succeeds. The refusals below therefore
        // concern the kind of class; a name that is not found would give nil instead of an error.
        host_register_class(host_intern_symbol("nobox"), raw);
    }
    int64_t live = zelhost_live_objects();
    // Must exist before the calls, as it collects the console lines they cause. The refusals from
    // nobox arrive as Lua errors and leave it empty.
    Console console;
    struct {
        const char *code;
        const char *error;
    } cases[] = {
        {"zel.nobox('lua_module', 'name', 4096)", "class lua_module cannot be created from Lua"},
        {"zel.nobox('lua_module', 77)", "class lua_module cannot be created from Lua"},
        {"zel.nobox_nogc('lua_module')", "class lua_module cannot be created from Lua"},
        {"zel.nobox('lua')", "class lua cannot be created from Lua"},
        {"zel.nobox('bridgeraw', 1, 2)", "class bridgeraw cannot be created from Lua"},
    };
    for (const auto &c : cases)
        EXPECT_NE(e.run(c.code).find(c.error), std::string::npos) << c.code;
    EXPECT_EQ(g_raw_made, 0);
    EXPECT_EQ(zelhost_live_objects(), live);
    EXPECT_TRUE(console.lines.empty());
    // Boxes typed into a patch are refused too, with the host's console error.
    ASSERT_EQ(e.run("local patch = zel.nobox('patcher')\n"
                    "assert(zel.newobject_sprintf(patch, 'lua_module m 4096') == nil)\n"
                    "assert(zel.newobject_sprintf(patch, 'bridgeraw 77') == nil)\n"
                    "assert(zel.call(patch, 'count') == 0)\n"),
              "");
    // One console error for each of the two refused boxes; the patch count of 0 shows that neither
    // was added.
    EXPECT_EQ(console.texts(HOST_CONSOLE_ERROR).size(), 2u);
    // Host C code keeps its raw path.
    EXPECT_EQ(host_create_object_raw(host_intern_symbol("nobox"), host_intern_symbol("bridgeraw"), nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    // The null result alone would not prove that the constructor ran, so the counter is checked to
    // have moved from 0 to 1.
    EXPECT_EQ(g_raw_made, 1);
}

// Without this rule a stale or made-up pointer would get methods that act on memory which is not
// an object. After the release the address is used only as a value to compare.
TEST_F(Objects, APointerThatIsNoLiveObjectIsNeverWrapped)
{
    // A header with the marker that the host does not know: the host's
    // liveness query decides, so it stays a plain pointer.
    uint64_t fake[4] = {0, HOST_OBJECT_MAGIC, 0, 0};
    lua_push_zel_object(L, reinterpret_cast<HostObject *>(fake), 1);
    ASSERT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA);
    lua_settop(L, 0);
    // A released object, as a stored reference still names it.
    HostObject *o = host_create_object(host_intern_symbol("nobox"), host_intern_symbol("probe"), 0, nullptr);
    host_release_object(o);
    lua_push_zel_object(L, o, 0);
    ASSERT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA);
    EXPECT_EQ(lua_touserdata(L, -1), o);
    // The same decision must hold when the stale reference arrives inside an atom, so the atom
    // path is tried with the same pointer.
    Atom a = obj_atom(o);
    lua_zel_push_atom(L, a);
    EXPECT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA);
    lua_settop(L, 0);
}

// Of 80 arguments the first 64 reach the constructor and the rest are dropped without an error.
// The atom at index 63 holds 64, which shows that the order is kept and the cut is at the end.
TEST_F(Objects, NoboxGathersAtMost64Arguments)
{
    ASSERT_EQ(e.run("local t = {} for i = 1, 80 do t[i] = i end\n"
                    "p = zel.nobox('probe', unpack(t))\n"),
              "");
    ASSERT_EQ(e.run("return p", true), "");
    HostObject *p = lua_to_zel_object(L, -1);
    lua_settop(L, 0);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(zelhost_probe_arg_count(p), 64);
    EXPECT_TRUE(same_atom(zelhost_probe_args(p)[63], long_atom(64)));
}

} // namespace
