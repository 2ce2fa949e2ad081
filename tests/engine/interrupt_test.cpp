// Stopping a run as a host does: lua_interrupt called from a second thread
// and from a signal handler while the engine runs a script on this thread.
// Each script calls started() once it is under way; the request follows a
// little later. The run must end soon after the request, report
// "interrupted" with its traceback and status, and leave the engine usable.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "engine_support.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> script_started{false};
std::atomic<LuaObject *> signalled_engine{nullptr};

int started(lua_State *) {
    script_started.store(true);
    return 0;
}

void on_alarm(int) {
    if (LuaObject *x = signalled_engine.load()) lua_interrupt(x);
}

enum class From { thread, signal };

struct Case {
    const char *name;
    const char *script;   // calls started() when it is under way
    // Inside a long C call the run may take up to 10 ms more to stop.
    bool in_c_call;
    // A line the traceback holds: the C function the run was stopped in.
    const char *where = nullptr;
};

const Case kCases[] = {
    {"loop", "started() while true do end", false},
    {"loop in a coroutine made by wrap", "started() coroutine.wrap(function() while true do end end)()", false},
    {"coroutine made before the run", "started() coroutine.resume(made_before)", false},
    {"coroutine resumed in a loop",
     "local co = coroutine.create(function() while true do end end) started() "
     "while true do coroutine.resume(co) end",
     false},
    {"pcall in a loop", "started() while true do pcall(function() while true do end end) end", false},
    {"xpcall with a handler that returns",
     "started() while true do xpcall(function() while true do end end, function() return 'caught' end) end",
     false},
    {"xpcall with a handler that loops",
     "started() xpcall(function() while true do end end, function() while true do end end)", false},
    {"debug.sethook() in the loop", "started() while true do debug.sethook() end", false},
    {"a hook of the script's own",
     "debug.sethook(function() end, 'c', 1000) started() while true do local x = {} end", false},
    {"recursion of tail calls", "started() local function f(n) return f(n + 1) end f(1)", false},
    {"error handler of the script's pcall that catches everything",
     "started() while true do local ok = pcall(error, 'x') ; ok = pcall(function() local t = {} end) end",
     false},
    // Long C calls: each would run for minutes (or fill memory) unstopped.
    {"string.find backtracking", "local s = ('a'):rep(3e4) started() s:find('.-.-.-.-.-b')", true,
     "in function 'find'"},
    {"string.match backtracking", "local s = ('a'):rep(3e4) started() s:match('.-.-.-.-.-b')", true,
     "in function 'match'"},
    {"string.gmatch backtracking", "local s = ('a'):rep(3e4) started() for m in s:gmatch('.-.-.-.-b') do end", true,
     "in function '(for generator)'"},
    {"string.gsub backtracking", "local s = ('a'):rep(3e4) started() s:gsub('.-.-.-b', '')", true,
     "in function 'gsub'"},
    {"string.rep", "started() local s = ('xy'):rep(4e8)", true, "in function 'rep'"},
    {"table.concat", "local s, t = ('y'):rep(1e4), {} for i = 1, 5e4 do t[i] = s end started() table.concat(t, ',')",
     true, "in function 'concat'"},
    {"table.sort", "local t = {} for i = 1, 2e6 do t[i] = (i * 7919) % 1999993 end started() table.sort(t)", true,
     "in function 'sort'"},
    {"table.sort with a slow comparator",
     "local t = {} for i = 1, 1e5 do t[i] = -i end started() "
     "table.sort(t, function(a, b) for _ = 1, 100 do end return a < b end)",
     false},
    {"lpeg match backtracking",
     "local P, V = lpeg.P, lpeg.V local g = P{ 'A', A = P'a' * V'A' * 'x' + P'a' * V'A' * 'y' + P'a' } "
     "started() g:match(('a'):rep(40))",
     true, "in function 'match'"},
    {"listlpeg match backtracking",
     "local P, V = listlpeg.P, listlpeg.V local g = P{ 'A', A = P'a' * V'A' * 'x' + P'a' * V'A' * 'y' + P'a' } "
     "started() g:match(('a'):rep(40))",
     true, "in function 'match'"},
    {"listlpeg match over a list",
     "local P, V = listlpeg.P, listlpeg.V local g = P{ 'A', A = P'a' * V'A' * 'x' + P'a' * V'A' * 'y' + P'a' } "
     "local t = {} for i = 1, 40 do t[i] = 'a' end started() g:match(t)",
     true, "in function 'match'"},
    {"lpeg captures of a long match",
     "local s = ('a'):rep(2e7) local p = lpeg.Ct((lpeg.C(1))^0) started() p:match(s)", true,
     "in function 'match'"},
    {"listlpeg captures of a long match",
     "local s = ('a'):rep(2e7) local p = listlpeg.Ct((listlpeg.C(1))^0) started() p:match(s)", true,
     "in function 'match'"},
    {"json decode", "local s = '[' .. ('{\"a\":[1,2,\"x\"]},'):rep(4e5) .. '1]' started() json.decode(s)", true},
    {"json encode", "local t = {} for i = 1, 4e5 do t[i] = { a = { 1, 2, 'x' } } end started() json.encode(t)",
     true},
};

class Interrupt : public OwnedEngineTest, public ::testing::WithParamInterface<std::tuple<Case, From>> {
protected:
    void SetUp() override {
        OwnedEngineTest::SetUp();
        lua_register(L(), "started", started);
        run("made_before = coroutine.create(function() while true do end end) "
            "lpeg, listlpeg, json = require 'lpeg', require 'listlpeg', require 'json'");
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_alarm;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, &before);
    }
    void TearDown() override {
        sigaction(SIGALRM, &before, nullptr);
        OwnedEngineTest::TearDown();
    }

    struct sigaction before{};
};

TEST_P(Interrupt, StopsTheRunAndTheEngineGoesOn) {
    const Case &c = std::get<0>(GetParam());
    From from = std::get<1>(GetParam());
    script_started.store(false);
    signalled_engine.store(x);
    pthread_t engine_thread = pthread_self();
    Clock::time_point requested{};
    std::atomic<bool> request_made{false};
    std::thread requester([&] {
        while (!script_started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        requested = Clock::now();
        request_made.store(true);
        if (from == From::thread)
            lua_interrupt(x);
        else
            pthread_kill(engine_thread, SIGALRM);
    });
    lua_dostring(x, c.script);
    Clock::time_point ended = Clock::now();
    requester.join();
    signalled_engine.store(nullptr);

    ASSERT_TRUE(request_made.load());
    auto late = std::chrono::duration_cast<std::chrono::milliseconds>(ended - requested).count();
    EXPECT_LT(late, c.in_c_call ? 110 : 100) << "ms from the request to the end of the run";
    ASSERT_EQ(owner->calls.size(), 1u);
    EXPECT_EQ(owner->calls[0].first, ZEL_ERRINTERRUPT);
    const std::string &message = owner->calls[0].second;
    EXPECT_EQ(message.rfind("interrupted\nstack traceback:\n", 0), 0u) << message;
    if (c.where) {
        EXPECT_NE(message.find(c.where), std::string::npos) << message;
    }
    lua_clearstack(x);

    owner->calls.clear();
    run("return 1 + 1");
    EXPECT_EQ(lua_tointeger(L(), -1), 2);
    EXPECT_TRUE(owner->calls.empty());
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<Case, From>> &info) {
    std::string name = std::get<0>(info.param).name;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name + (std::get<1>(info.param) == From::thread ? "_from_a_thread" : "_from_a_signal_handler");
}

INSTANTIATE_TEST_SUITE_P(Cases, Interrupt,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(From::thread, From::signal)),
                         case_name);

// A request made while no run is going on asks to stop a run that has
// ended: the next run is not stopped by it.
TEST_F(EngineTest, RequestBetweenRunsIsDropped) {
    lua_interrupt(x);
    run("return 1 + 1");
    EXPECT_EQ(lua_tointeger(L(), -1), 2);
}

// Lua code the host runs through the Lua API has no run of the engine to
// end: it is stopped once, and the engine's next call works.
TEST_F(EngineTest, CodeRunThroughTheLuaApiIsStoppedOnce) {
    lua_interrupt(x);
    ASSERT_EQ(luaL_loadstring(L(), "while true do end"), 0);
    EXPECT_EQ(lua_pcall(L(), 0, 0, 0), LUA_ERRRUN);
    EXPECT_EQ(std::string(lua_tostring(L(), -1)).rfind("interrupted\nstack traceback:\n", 0), 0u);
    lua_pop(L(), 1);
    ASSERT_EQ(luaL_loadstring(L(), "local ok = pcall(error, 'x') return ok"), 0);
    EXPECT_EQ(lua_pcall(L(), 0, 1, 0), 0);
    EXPECT_EQ(lua_toboolean(L(), -1), 0);
    lua_pop(L(), 1);
}

TEST_F(EngineTest, InterruptOfNullOrOfABareStateIsHarmless) {
    lua_interrupt(nullptr);
    lua_State *bare = luaL_newstate();
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(luaL_dostring(bare, "local n = 0 for i = 1, 1000 do n = n + i end return n"), 0);
    EXPECT_EQ(lua_tointeger(bare, -1), 500500);
    lua_close(bare);
}

} // namespace
