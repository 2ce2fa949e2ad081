// The memory limit and the time limit of an engine, set as a host sets
// them: the C entries and the "lua" class's attributes.
#include <chrono>
#include <string>

#include "engine_support.h"

namespace {

using Clock = std::chrono::steady_clock;

class Limits : public OwnedEngineTest {
protected:
    // Runs code that must fail; its status and message.
    std::pair<int64_t, std::string> fail(const char *code) {
        owner->calls.clear();
        lua_dostring(x, code);
        lua_clearstack(x);
        if (owner->calls.size() != 1) return {-1, "no single report"};
        return owner->calls[0];
    }
    void still_usable() {
        lua_garbagecollect(x);
        owner->calls.clear();
        run("return 1 + 1");
        EXPECT_EQ(lua_tointeger(L(), -1), 2);
        EXPECT_TRUE(owner->calls.empty());
        lua_clearstack(x);
    }

};

struct Fill {
    const char *name;
    const char *script;
};

// Each fills memory of the host through zel until the limit stops it.
const Fill kFills[] = {
    {"dictionary", "local d = require('zel').dictionary(true) for i = 1, 1e8 do d['k' .. i] = i end"},
    {"dictionary of arrays",
     "local d = require('zel').dictionary(true) for i = 1, 1e8 do d['k' .. i] = { 1, 2, 3, 4 } end"},
    {"atomarray", "local a = require('zel').atomarray() for i = 1, 1e9 do a:append(i) end"},
    {"atomarrays kept in a table",
     "local z, t = require('zel'), {} for i = 1, 1e8 do t[i] = z.atomarray(1, 2, 3, 4, 5, 6, 7, 8) end"},
    {"linklist",
     "local z = require('zel') local l, o = z.linklist(true), z.dictionary(true) for i = 1, 1e9 do l:append(o) end"},
    {"strings", "local z, t = require('zel'), {} for i = 1, 1e8 do t[i] = z.string(('x'):rep(100) .. i, true) end"},
    {"Lua tables", "local t = {} for i = 1, 1e9 do t[i] = { i } end"},
};

TEST_F(Limits, MemoryLimitStopsEachFillWithLuasMemoryError) {
    lua_set_memory_limit(x, 32 << 20);
    EXPECT_EQ(lua_get_memory_limit(x), 32 << 20);
    for (const Fill &f : kFills) {
        auto [status, message] = fail(f.script);
        EXPECT_EQ(status, LUA_ERRMEM) << f.name;
        EXPECT_EQ(message, "not enough memory") << f.name;
        still_usable();
    }
}

// After many strings have died, each collection halves the string table,
// making the smaller copy before freeing the larger one.  Here the memory up
// to the limit is held by what a finalizer keeps for one more cycle, so the
// collection must go on past the limit or never finish.
TEST_F(Limits, CollectionAtTheLimitShrinksTheStringTable) {
    lua_set_memory_limit(x, 16 << 20);
    run("local s = {} for i = 1, 100000 do s[i] = 'k' .. i end s = nil\n"
        "collectgarbage()\n"
        "collectgarbage('stop')\n"
        "local hold, p = {}, newproxy(true)\n"
        "getmetatable(p).__gc, getmetatable(p).hold = function() end, hold\n"
        "pcall(function() while true do hold[#hold + 1] = {} end end)\n"
        "pcall(function() while true do hold.next = { next = hold.next } end end)\n"
        "p, hold = nil, nil\n"
        "collectgarbage('restart')\n"
        "local ok, err = pcall(collectgarbage)\n"
        "collectgarbage()\n"
        "return ok, err");
    EXPECT_TRUE(lua_toboolean(L(), 1)) << lua_tostring(L(), 2);
    lua_clearstack(x);
    still_usable();
}

TEST_F(Limits, NoMemoryLimitByDefaultAndZeroRemovesIt) {
    EXPECT_EQ(lua_get_memory_limit(x), 0);
    lua_set_memory_limit(x, 1 << 20);
    auto [status, message] = fail("local t = {} for i = 1, 1e6 do t[i] = { i } end");
    EXPECT_EQ(status, LUA_ERRMEM);
    lua_set_memory_limit(x, 0);
    run("local t = {} for i = 1, 1e5 do t[i] = { i } end return #t");
    EXPECT_EQ(lua_tointeger(L(), -1), 100000);
}

TEST_F(Limits, TimeLimitEndsARunWithItsMessage) {
    EXPECT_EQ(lua_get_time_limit(x), 0);
    lua_set_time_limit(x, 100);
    const char *scripts[] = {
        "while true do end",
        "while true do pcall(function() while true do end end) end",
        "local s = ('a'):rep(3e4) s:find('.-.-.-.-.-b')",
        "local t = {} for i = 1, 3e6 do t[i] = (i * 7919) % 2999999 end table.sort(t) table.sort(t, function(a, b) return a > b end)",
    };
    for (const char *script : scripts) {
        Clock::time_point start = Clock::now();
        auto [status, message] = fail(script);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_EQ(status, ZEL_ERRINTERRUPT) << script;
        EXPECT_EQ(message.rfind("run exceeded its time limit of 100 ms\nstack traceback:\n", 0), 0u) << message;
        // The script's own set-up counts: the limit is the run's.
        EXPECT_LT(ms, 400) << script;
        still_usable();
    }
}

TEST_F(Limits, TimeLimitIsPerRun) {
    lua_set_time_limit(x, 200);
    // Five runs of 60 ms, together past the limit, all finish.
    for (int i = 0; i < 5; ++i) {
        run("local t = os.clock() while os.clock() - t < 0.06 do end");
        lua_clearstack(x);
    }
}

TEST_F(Limits, AttributesReadAndSetTheLimits) {
    HostObject *self = &x->header;
    Atom a;
    a.a_type = A_LONG;
    a.a_w.w_long = 1 << 24;
    EXPECT_EQ(host_set_attribute_values(self, host_intern_symbol("memory_limit"), 1, &a), HOST_ERR_NONE);
    a.a_w.w_long = 250;
    EXPECT_EQ(host_set_attribute_values(self, host_intern_symbol("time_limit"), 1, &a), HOST_ERR_NONE);
    EXPECT_EQ(lua_get_memory_limit(x), 1 << 24);
    EXPECT_EQ(lua_get_time_limit(x), 250);
    EXPECT_EQ(host_get_attribute_int(self, host_intern_symbol("memory_limit")), 1 << 24);
    EXPECT_EQ(host_get_attribute_int(self, host_intern_symbol("time_limit")), 250);
    auto [status, message] = fail("while true do end");
    EXPECT_EQ(message.rfind("run exceeded its time limit of 250 ms", 0), 0u) << message;
    a.a_type = A_FLOAT;
    a.a_w.w_float = 0;
    EXPECT_EQ(host_set_attribute_values(self, host_intern_symbol("time_limit"), 1, &a), HOST_ERR_NONE);
    EXPECT_EQ(lua_get_time_limit(x), 0);
}

} // namespace
