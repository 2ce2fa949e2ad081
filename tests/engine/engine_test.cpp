// The "lua" class: creation, registry link, stack accessors, runs, reports
// and the owner protocol.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine_support.h"

namespace {

Symbol *S(const char *t) { return host_intern_symbol(t); }

// Packs an integer into a pointer-sized argument word; the signed casts let a negative index such
// as -1 through unchanged.
void *W(int64_t v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }

void *raw(LuaObject *x, const char *msg, void *a = nullptr, void *b = nullptr, void *c = nullptr) {
    return host_call_method_raw(&x->header, S(msg), a, b, c, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Reads the reply word as an integer, so it fits messages such as lua_type but not those that
// answer with a pointer or through one.
int64_t raw_int(LuaObject *x, const char *msg, int64_t a) {
    return reinterpret_cast<intptr_t>(raw(x, msg, W(a)));
}

} // namespace

TEST(EngineClass, InitIsIdempotentAndRegistersBothClasses) {
    zel_lua_init();
    // The pointers are saved between the two calls: a second init that defined the classes again
    // would show up as a changed address.
    HostClass *lua = lua_class;
    HostClass *mod = lua_module_class;
    zel_lua_init();
    EXPECT_EQ(lua, lua_class);
    EXPECT_EQ(mod, lua_module_class);
    EXPECT_EQ(host_find_class(S("nobox"), S("lua")), lua_class);
    EXPECT_EQ(host_find_class(S("nobox"), S("lua_module")), lua_module_class);
    EXPECT_EQ(_common_symbols, host_common_symbols());
}

// A module published before the engine's classes exist is not made; the
// host's console says why.  Run in a fresh process, where nothing has
// called zel_lua_init yet.
TEST(EngineClass, PublishingBeforeInitIsReported) {
    // The threadsafe style starts the test program anew for the child, so lua_module_class is
    // still null there even if earlier tests in this process have run the init.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const char *const source[] = {"return 1", nullptr};
    auto publish = [] {
        return host_create_object_raw(S("nobox"), S("lua_module"), S("early.module"), const_cast<char **>(source),
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    };
    // The child exits with 0 only if the class is missing and publishing gives null. With no sink
    // set, the host's line goes to standard error, where EXPECT_EXIT looks for the text.
    EXPECT_EXIT(
        {
            host_set_console_sink(nullptr, nullptr);
            std::exit(lua_module_class == nullptr && publish() == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "error: host_create_object_raw: no class lua_module in namespace nobox: call zel_lua_init first");
    // Back in the parent, the same publish call now succeeds, which shows that the missing init
    // alone made it fail.
    zel_lua_init();
    HostObject *m = publish();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(lua_module_get_module(S("early.module")), reinterpret_cast<LuaModule *>(m));
    host_release_object(m);
}

TEST(EngineClass, MessagesInOrder) {
    zel_lua_init();
    const char *names[] = {"doscript", "dolisting", "dostring", "dochunk", "call", "trycall", "getstate",
                           "lua_pop", "lua_type", "lua_isboolean", "lua_isuserdata", "lua_isstring",
                           "lua_toboolean", "lua_tostring", "lua_touserdata", "lua_tonumber", "do_pcall",
                           "clearstack", "gc"};
    // Each code is the first entry of a method's type list, and the 0 checked after it ends the
    // list. The 0 for getstate means that its list is empty.
    const int codes[] = {A_SYM, A_CANT, A_CANT, A_CANT, A_GIMME, A_GIMME, 0, A_CANT, A_CANT, A_CANT,
                         A_CANT, A_CANT, A_CANT, A_CANT, A_CANT, A_CANT, A_CANT, A_CANT, A_CANT};
    ASSERT_EQ(lua_class->c_methcount, 20);
    for (int i = 0; i < 19; ++i) {
        // Entry 0 of the table is skipped, which is why 20 methods face 19 names: names[0],
        // "doscript", is compared with c_methods[1].
        const HostMethodEntry &e = lua_class->c_methods[i + 1];
        EXPECT_STREQ(e.m_sym->s_name, names[i]);
        EXPECT_EQ(e.m_type[0], codes[i]) << names[i];
        if (codes[i]) {
            EXPECT_EQ(e.m_type[1], 0);
        }
    }
}

TEST_F(EngineTest, FreshEngine) {
    lua_State *L = static_cast<lua_State *>(raw(x, "getstate"));
    ASSERT_EQ(L, x->state);
    EXPECT_EQ(lua_gettop(L), 0);
    // Checks the way back from the Lua state to its engine object; the line above checked the way
    // from the object to the state.
    EXPECT_EQ(lua_to_udata(L), x);
    lua_getfield(L, LUA_REGISTRYINDEX, "DEBUG_STACKTRACE");
    EXPECT_TRUE(lua_isfunction(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(host_get_attribute_int(&x->header, S("trace")), 1);
    // The owner attribute reads as one object atom that holds null until an owner is set. The
    // values arrive in an array that the caller must give back with host_mem_free.
    int64_t n = 0;
    Atom *v = nullptr;
    host_get_attribute_values(&x->header, S("owner"), &n, &v);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(v[0].a_type, A_OBJ);
    EXPECT_EQ(v[0].a_w.w_obj, nullptr);
    host_mem_free(v);
    EXPECT_TRUE(lines.empty());
}

TEST(EngineBare, ToUdataOnForeignState) {
    lua_State *L = luaL_newstate();
    // The pushed value makes a stray push or pop inside lua_to_udata visible: the top must still
    // be 1 after the failed lookup.
    lua_pushinteger(L, 5);
    EXPECT_EQ(lua_to_udata(L), nullptr);
    EXPECT_EQ(lua_gettop(L), 1);
    lua_close(L);
    EXPECT_EQ(lua_to_udata(nullptr), nullptr);
}

TEST_F(EngineTest, StackAccessorsThroughRawMessages) {
    // The indexes below refer to this stack: 1 is 42, 2 is 'seven', 3 is true and 4, also
    // reachable as -1, is nil.
    run("return 42, 'seven', true, nil");
    ASSERT_EQ(lua_gettop(L()), 4);
    EXPECT_EQ(raw_int(x, "lua_type", 1), LUA_TNUMBER);
    EXPECT_EQ(raw_int(x, "lua_type", -1), LUA_TNIL);
    EXPECT_EQ(raw_int(x, "lua_type", 5), LUA_TNONE);
    EXPECT_EQ(raw_int(x, "lua_type", -99), LUA_TNONE);   // below the bottom: no value, no crash
    EXPECT_EQ(raw_int(x, "lua_isboolean", 1), 0);
    EXPECT_EQ(raw_int(x, "lua_isboolean", 3), 1);
    EXPECT_EQ(raw_int(x, "lua_isstring", 1), 1);          // numbers count as strings
    EXPECT_EQ(raw_int(x, "lua_toboolean", 4), 0);
    EXPECT_STREQ(static_cast<const char *>(raw(x, "lua_tostring", W(2))), "seven");
    EXPECT_EQ(raw(x, "lua_tostring", W(4)), nullptr);
    // lua_tonumber answers through the pointer. Starting at -1 proves that 42 was written, and the
    // later 0 for 'seven' proves that a failed conversion overwrites the old value too.
    double d = -1;
    raw(x, "lua_tonumber", W(1), &d);
    EXPECT_EQ(d, 42);
    raw(x, "lua_tonumber", W(2), &d);
    EXPECT_EQ(d, 0);                                      // not convertible
    raw(x, "lua_pop", W(0));
    EXPECT_EQ(lua_gettop(L()), 4);
    raw(x, "lua_pop", W(3));
    EXPECT_EQ(lua_gettop(L()), 1);
    raw(x, "lua_pop", W(10));                             // more than there is
    EXPECT_EQ(lua_gettop(L()), 0);
    // A negative count pops nothing: set as a top it would clear the stack
    // (-1) or grow it past its checked size (below -1).
    run("return 1, 2");
    // Each count goes through the raw message and through the direct function. INT64_MIN is the
    // extreme case, since it cannot be negated without overflow.
    for (int64_t n : {int64_t{-1}, int64_t{-3}, int64_t{-100000}, INT64_MIN}) {
        raw(x, "lua_pop", W(n));
        EXPECT_EQ(lua_gettop(L()), 2) << n;
        lua_lua_pop(x, n);
        EXPECT_EQ(lua_gettop(L()), 2) << n;
    }
    run("return {}");
    raw(x, "clearstack");
    EXPECT_EQ(lua_gettop(L()), 0);
    raw(x, "gc");
}

TEST_F(EngineTest, ResultsStayOnTheStack) {
    run("function three() return 1, 2, 3 end return 'a', 'b'");
    EXPECT_EQ(lua_gettop(L()), 2);
    // Drops 'a' and 'b' first, so that index 3 below is the third result of the call.
    lua_lua_pop(x, 2);
    // The 0 is a success status, not a result count; the three results are found by looking at the
    // stack.
    EXPECT_EQ(lua_docall(x, S("three"), 0, nullptr), 0);
    EXPECT_EQ(lua_gettop(L()), 3);
    EXPECT_EQ(lua_tointeger(L(), 3), 3);
    lua_lua_pop(x, 3);
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(EngineTest, CallPassesAtoms) {
    // select('#', ...) puts the argument count in front, so three atoms come back as four values:
    // 3, 7, 2.5 and "x".
    run("function f(...) return select('#', ...), ... end");
    Atom a[3];
    a[0].a_type = A_LONG;
    a[0].a_w.w_long = 7;
    a[1].a_type = A_FLOAT;
    a[1].a_w.w_float = 2.5;
    a[2].a_type = A_SYM;
    a[2].a_w.w_sym = S("x");
    EXPECT_EQ(lua_docall(x, S("f"), 3, a), 0);
    ASSERT_EQ(lua_gettop(L()), 4);
    EXPECT_EQ(lua_tointeger(L(), 1), 3);
    EXPECT_EQ(lua_tonumber(L(), 2), 7);
    EXPECT_EQ(lua_tonumber(L(), 3), 2.5);
    EXPECT_STREQ(lua_tostring(L(), 4), "x");
}

TEST_F(EngineTest, CallOfSomethingThatIsNotAFunction) {
    run("t = {}");
    // t exists but is a table, and the report still says "not found". lua_trycall, used below with
    // a name that is not defined, prints nothing at all.
    EXPECT_EQ(lua_docall(x, S("t"), 0, nullptr), -1);
    ASSERT_EQ(error_lines(), std::vector<std::string>{"function t not found"});
    EXPECT_EQ(lines[0].source, &x->header);
    EXPECT_EQ(lua_gettop(L()), 0);
    lines.clear();
    lua_trycall(x, S("nosuch"), 0, nullptr);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(EngineTest, RuntimeErrorWithAndWithoutTraceback) {
    // The %d must come out as plain text; a report used as a format string would look for an
    // argument that was never passed.
    run("function boom() error('boom 100%d') end");
    EXPECT_EQ(lua_docall(x, S("boom"), 0, nullptr), -1);
    std::vector<std::string> e = error_lines();
    // Heading, message and traceback title are certain; the number of frame lines after them is
    // left open.
    ASSERT_GE(e.size(), 3u);
    EXPECT_EQ(e[0], "runtime error:");
    EXPECT_EQ(e[1], "[string \"function boom() error('boom 100%d') end\"]:1: boom 100%d");
    EXPECT_EQ(e[2], "stack traceback:");
    EXPECT_EQ(lua_gettop(L()), 0);

    lines.clear();
    // With trace off the report stops after the message, so the count can be exact.
    x->trace = 0;
    EXPECT_EQ(lua_docall(x, S("boom"), 0, nullptr), -1);
    e = error_lines();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], "runtime error:");
}

TEST_F(EngineTest, SyntaxErrorsAreReportedAndNothingRuns) {
    lua_dostring(x, "x = 1 +");
    std::vector<std::string> e = error_lines();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], "syntax error:");
    lines.clear();
    // Lua shows a chunk name that starts with = without that sign and with no [string "..."]
    // around it, hence "mychunk:1:".
    lua_dochunk(x, "=mychunk", "return )");
    e = error_lines();
    ASSERT_EQ(e.size(), 2u);
    // rfind with position 0 can only match at the start, so a result of 0 means "begins with".
    EXPECT_EQ(e[1].rfind("mychunk:1:", 0), 0u) << e[1];
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(EngineTest, ChunkNameAppearsInMessages) {
    lua_dochunk(x, "@script.lua", "\n\nerror('late')");
    std::vector<std::string> e = error_lines();
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[1], "script.lua:3: late");
}

TEST_F(EngineTest, OwnerWithHandlerGetsStatusAndMessage) {
    TestOwner *o = new_test_owner();
    o->lua_error_handler = 1;
    // With the handler flag set, the owner's answer becomes the result of the call, so 77 comes
    // back from lua_docall instead of -1.
    o->result = 77;
    x->owner = &o->header;
    run("function boom() error('bad', 0) end");
    EXPECT_EQ(lua_docall(x, S("boom"), 0, nullptr), 77);
    ASSERT_EQ(o->calls.size(), 1u);
    EXPECT_EQ(o->calls[0].first, LUA_ERRRUN);
    // Level 0 in error() keeps the position out, so the text starts with "bad" itself, and the
    // traceback is already joined on when the owner sees it.
    EXPECT_EQ(o->calls[0].second.rfind("bad\nstack traceback:", 0), 0u) << o->calls[0].second;
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(lua_gettop(L()), 1);   // the message stays
    // The engine must let go of the owner before it is freed, since TearDown releases the engine
    // later and would otherwise do so with a dangling pointer.
    x->owner = nullptr;
    free_test_owner(o);
}

// An owner may empty the engine's stack while it handles the error; the run
// must leave a sound, empty stack behind.
TEST_F(EngineTest, OwnerThatClearsTheStackWhileHandling) {
    TestOwner *o = new_test_owner();
    o->lua_error_handler = 1;
    o->result = 5;
    // Makes the handler call lua_clearstack on the very engine whose error it is handling, so the
    // message is gone by the time the handler returns.
    o->clears = x;
    x->owner = &o->header;
    run("function boom() error('bad', 0) end");
    // The same failure is driven through lua_dostring, lua_docall and lua_dochunk in turn, which
    // accounts for the three recorded calls. The owner's 5 still comes back from lua_docall.
    lua_dostring(x, "boom()");
    EXPECT_EQ(lua_gettop(L()), 0);
    EXPECT_EQ(lua_docall(x, S("boom"), 0, nullptr), 5);
    EXPECT_EQ(lua_gettop(L()), 0);
    lua_dochunk(x, "=c", "boom()");
    EXPECT_EQ(lua_gettop(L()), 0);
    EXPECT_EQ(o->calls.size(), 3u);
    x->owner = nullptr;
    // An ordinary run afterwards shows that the stack still works: exactly one value is on it.
    run("return 1");
    EXPECT_EQ(lua_gettop(L()), 1);
    free_test_owner(o);
}

TEST_F(EngineTest, OwnerTakesReportText) {
    TestOwner *o = new_test_owner();
    // The handler flag is not set here, so the owner is offered the whole report as one string,
    // recorded with -1. A nonzero answer keeps it off the console, but lua_docall still returns
    // -1, not the owner's 1.
    o->result = 1;
    x->owner = &o->header;
    run("function boom() error('bad', 0) end");
    EXPECT_EQ(lua_docall(x, S("boom"), 0, nullptr), -1);
    ASSERT_EQ(o->calls.size(), 1u);
    EXPECT_EQ(o->calls[0].first, -1);
    EXPECT_EQ(o->calls[0].second.rfind("runtime error:\nbad", 0), 0u);
    EXPECT_TRUE(lines.empty());

    // An owner that declines: the report goes to the console for the owner.
    o->result = 0;
    o->calls.clear();
    lua_dostring(x, "x = = 1");
    // The report was offered once before it went to the console, and its lines name the owner as
    // their source, not the engine.
    EXPECT_EQ(o->calls.size(), 1u);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].text, "syntax error:");
    EXPECT_EQ(lines[0].source, &o->header);
    x->owner = nullptr;
    free_test_owner(o);
}

TEST_F(EngineTest, ReportLinesAreLiteralAndCut) {
    // The text is split at newlines, so the one at the end yields a second, empty line.
    lua_object_error(&x->header, "a 50%s\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "a 50%s");
    EXPECT_EQ(lines[1].text, "");
    lines.clear();
    // Of 5000 characters 4095 remain, which together with a terminating zero makes 4096 bytes.
    std::string big(5000, 'q');
    lua_object_warn(nullptr, big.c_str());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, HOST_CONSOLE_WARNING);
    EXPECT_EQ(lines[0].text, std::string(4095, 'q'));
    lines.clear();
    // An empty text and a null one each still print one line; neither is dropped.
    lua_object_error(nullptr, "");
    ASSERT_EQ(lines.size(), 1u);
    lines.clear();
    lua_object_error(nullptr, nullptr);
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(EngineTest, OverlongReportIsCutNotOverflowed) {
    std::string code = "error(string.rep('z', 10000), 0)";
    lua_dostring(x, code.c_str());
    std::vector<std::string> e = error_lines();
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[0], "runtime error:");
    size_t total = 0;
    // The added 1 counts the newline of each line, so the sum covers the whole report, heading and
    // traceback included, against one limit of 4096.
    for (const std::string &s : e) total += s.size() + 1;
    EXPECT_LE(total, 4096u);
}

TEST(EngineListing, BufferJoinsLines) {
    // The list ends at the null pointer and each entry gets its own newline, so the empty second
    // entry still adds one.
    const char *lines[] = {"a", "", nullptr};
    char *t = lua_get_buffer(lines);
    EXPECT_STREQ(t, "a\n\n");
    lua_free_buffer(t);
    // An empty list and a null list both give an empty string, not null, and it is freed like any
    // other buffer.
    const char *none[] = {nullptr};
    t = lua_get_buffer(none);
    EXPECT_STREQ(t, "");
    lua_free_buffer(t);
    t = lua_get_buffer(nullptr);
    EXPECT_STREQ(t, "");
    lua_free_buffer(t);
    lua_free_buffer(nullptr);
}

TEST_F(EngineTest, DoListingAndScript) {
    // Neither entry is a valid chunk alone, so the value 3 proves that the lines are joined before
    // they are loaded.
    const char *src[] = {"listed = 1 +", " 2", nullptr};
    lua_dolisting(x, src);
    run("return listed");
    EXPECT_EQ(lua_tointeger(L(), -1), 3);
    lua_clearstack(x);
    const char *bad[] = {"error('in listing', 0)", nullptr};
    lua_dolisting(x, bad);
    std::vector<std::string> e = error_lines();
    // Listings have their own heading and no traceback, even though trace is on in a fresh engine:
    // two lines are all there is.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], "error running listing:");
    EXPECT_EQ(e[1], "in listing");
    lines.clear();
    lua_doscript(x, S("/nonexistent/file.lua"));
    e = error_lines();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], "error loading script:");
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(EngineTest, BadArgumentsHaveNoEffect) {
    // Each call lacks its engine, its code or its output pointer and must leave stack and console
    // untouched. Those that return a value give a fallback: -1 from lua_docall, LUA_TNONE from
    // lua_lua_type.
    lua_dostring(x, nullptr);
    lua_dochunk(x, nullptr, nullptr);
    lua_dolisting(x, nullptr);
    lua_doscript(x, nullptr);
    EXPECT_EQ(lua_docall(nullptr, S("f"), 0, nullptr), -1);
    lua_dostring(nullptr, "x = 1");
    lua_lua_pop(nullptr, 1);
    EXPECT_EQ(lua_lua_type(nullptr, 1), LUA_TNONE);
    lua_lua_tonumber(x, 1, nullptr);
    lua_post_error(nullptr, "%s", "x");
    lua_push_udata(nullptr, x);
    EXPECT_EQ(lua_gettop(L()), 0);
    EXPECT_TRUE(lines.empty());
}

TEST_F(EngineTest, TooManyCallArgumentsAreRefused) {
    run("function f(...) return select('#', ...) end");
    std::vector<Atom> many(40000);
    for (Atom &a : many) {
        a.a_type = A_LONG;
        a.a_w.w_long = 1;
    }
    // The refusal has to be complete: an error is reported, -1 is returned, and none of the 40000
    // atoms stays behind on the stack.
    EXPECT_EQ(lua_docall(x, S("f"), static_cast<int64_t>(many.size()), many.data()), -1);
    EXPECT_FALSE(error_lines().empty());
    EXPECT_EQ(lua_gettop(L()), 0);
}

// ---- bare-state helpers -------------------------------------------------------------------

TEST_F(EngineTest, BareDostringAndPcall) {
    lua_State *L = this->L();
    lua_pushinteger(L, 20);
    lua_pushinteger(L, 22);
    // The last argument is the number of values already on the stack that the chunk receives as
    // "...": 20 and 22 give 42.
    EXPECT_EQ(lua_zel_dostring(L, "local a, b = ... return a + b", 2), 0);
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_settop(L, 0);
    // Failing to load and failing to run both return -1; only the prefix, "loadstring" here and
    // "dostring" below, tells them apart.
    EXPECT_EQ(lua_zel_dostring(L, "return +", 0), -1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.rfind("lua loadstring error: ", 0), 0u);
    EXPECT_EQ(lua_gettop(L), 1);   // the message is left
    lua_settop(L, 0);
    lines.clear();
    EXPECT_EQ(lua_zel_dostring(L, "error('x', 0)", 0), -1);
    EXPECT_EQ(lines[0].text, "lua dostring error: x");
    lua_settop(L, 0);

    luaL_loadstring(L, "error('pcall failed', 0)");
    Symbol *err = nullptr;
    // The message comes back as an interned symbol with the traceback in it, and nothing is left
    // on the stack, unlike lua_zel_dostring, which leaves its message there.
    EXPECT_EQ(lua_zel_pcall(L, 0, 0, &err), LUA_ERRRUN);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(std::string(err->s_name).rfind("pcall failed\nstack traceback:", 0), 0u);
    EXPECT_EQ(lua_gettop(L), 0);
    luaL_loadstring(L, "return ...");
    lua_pushinteger(L, 9);
    // The symbol pointer may be null. The function and its argument are consumed, so the single
    // result sits at index 1.
    EXPECT_EQ(lua_zel_pcall(L, 1, 1, nullptr), 0);
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_tointeger(L, 1), 9);
}

TEST_F(EngineTest, HostErrorTexts) {
    lua_State *L = this->L();
    // post is the line lua_zel_error prints, ending in the "m" it takes off the stack; raise is
    // the text lua_zel_err throws as a Lua error. Code 7 covers the fallback for values outside
    // the known ones.
    struct Case {
        HostError code;
        const char *post;
        const char *raise;
    } cases[] = {
        {-1, "Lua: Generic error m", "lua: ZEL_ERR_GENERIC"},
        {-2, "Lua: Invalid Pointer m", "lua: ZEL_ERR_INVALID_PTR"},
        {-3, "Lua: Duplicate m", "lua: ZEL_ERR_DUPLICATE"},
        {-4, "Lua: Out of memory m", "lua: ZEL_ERR_OUT_OF_MEM"},
        {7, "Lua: Unknown error m", "lua: zel error (unknown)"},
    };
    for (const Case &c : cases) {
        lines.clear();
        lua_pushstring(L, "m");
        lua_zel_error(L, c.code);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, c.post);
        EXPECT_EQ(lua_gettop(L), 0);
        // lua_zel_err does not return for these codes, so it needs a protected call around it. The
        // code travels as a Lua argument, because only a lambda without captures converts to a
        // lua_CFunction.
        lua_pushcfunction(L, [](lua_State *S) -> int {
            lua_zel_err(S, static_cast<HostError>(lua_tointeger(S, 1)));
            return 0;
        });
        lua_pushinteger(L, c.code);
        EXPECT_EQ(lua_pcall(L, 1, 0, 0), LUA_ERRRUN);
        EXPECT_STREQ(lua_tostring(L, -1), c.raise);
        lua_settop(L, 0);
    }
    lines.clear();
    // Code 0 means no error, so no line is printed.
    lua_zel_error(L, 0);
    EXPECT_TRUE(lines.empty());
}

TEST_F(EngineTest, StackDumpRestoresTheStack) {
    lua_State *L = this->L();
    lua_pushinteger(L, 1);
    lua_pushstring(L, "two");
    // The dump is written to standard output, not to the host's console, so the line sink would
    // not see it.
    testing::internal::CaptureStdout();
    lua_zel_stackdump(L, "here");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "dump here (2):\n1: 1\n2: two\n");
    EXPECT_EQ(lua_gettop(L), 2);
}

// A C function that lets a C++ exception escape (as a host's own function
// might) fails the run; it is never taken for success.
namespace {

int escaping_bad_alloc(lua_State *) { throw std::bad_alloc(); }
// An int is not a std::exception, so a handler for the standard types alone would miss it.
int escaping_other(lua_State *) { throw 42; }

} // namespace

// bad_alloc has to surface as Lua's memory error, and anything else as a runtime error with a
// fixed text. Both cases also check that the failed call leaves no values behind.
TEST_F(EngineTest, EscapingExceptionsFailTheRun)
{
    struct Case {
        lua_CFunction f;
        const char *first, *second;
    } cases[] = {
        {escaping_bad_alloc, "memory error:", "not enough memory"},
        {escaping_other, "runtime error:", "unexpected exception in a C function"},
    };
    for (const Case &c : cases) {
        lines.clear();
        lua_pushcfunction(L(), c.f);
        lua_setglobal(L(), "escaping");
        EXPECT_EQ(lua_docall(x, host_intern_symbol("escaping"), 0, nullptr), -1);
        std::vector<std::string> errors = error_lines();
        ASSERT_GE(errors.size(), 2u);
        EXPECT_EQ(errors[0], c.first);
        EXPECT_EQ(errors[1], c.second);
        EXPECT_EQ(lua_gettop(L()), 0);
        // Under pcall the script sees a failure with that message.
        lua_clearstack(x);
        // pcall catches the failure inside the script, so the run itself succeeds and prints
        // nothing; false and the message are its results at 1 and 2.
        run("return pcall(escaping)");
        EXPECT_EQ(lua_toboolean(L(), 1), 0);
        EXPECT_STREQ(lua_tostring(L(), 2), c.second);
        lua_clearstack(x);
    }
}
