// How a Lua error passes C++ frames.  An error goes to its protected call by
// longjmp only when nothing between needs unwinding; C++ code between (a C
// function of the host or the bridge, a hook, a finalizer, a reader, a
// table.sort comparator) sees it as an exception, and its objects are
// destroyed.  Each held object owns a heap block, so that a frame skipped
// without unwinding shows as a leak under LeakSanitizer besides the count.
#include <pthread.h>

#include <memory>
#include <string>

#include "engine_support.h"

namespace {

int g_constructed = 0;
int g_destroyed = 0;

// An object a C++ frame holds across a call into Lua.
class Held {
public:
    Held() : block_(std::make_unique<std::string>(64, 'h')) { ++g_constructed; }
    ~Held() { ++g_destroyed; }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    std::unique_ptr<std::string> block_;
};

// holding(f, ...): calls f(...) unprotected while holding an object.
int holding(lua_State *L) {
    Held held;
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// holding_pcall(f): calls f protected while holding an object, and goes on
// after a failure: returns the status and the message, and "alive" when
// the object is still there (not destroyed by the failure).
int holding_pcall(lua_State *L) {
    Held held;
    int before = g_destroyed;
    int status = lua_pcall(L, lua_gettop(L) - 1, 1, 0);
    lua_pushinteger(L, status);
    lua_insert(L, -2);
    lua_pushboolean(L, g_destroyed == before);
    return 3;
}

// raise_holding(message): raises the message while holding an object.
int raise_holding(lua_State *L) {
    Held held;
    return luaL_error(L, "%s", luaL_checkstring(L, 1));
}

// alloc_fail_holding(): an allocation fails while an object is held.
int alloc_fail_holding(lua_State *L) {
    Held held;
    fail_next_allocation(L);
    lua_newtable(L);
    return 1;
}

// interrupt_holding(f): asks the engine to stop, then calls f holding an
// object: the stop is raised inside f.
LuaObject *g_engine = nullptr;
int interrupt_holding(lua_State *L) {
    Held held;
    lua_interrupt(g_engine);
    lua_call(L, lua_gettop(L) - 1, 0);
    return 0;
}

// less_holding(a, b): a table.sort comparator that raises on equal values
// while holding an object, and calls Lua's less-than otherwise.
int less_holding(lua_State *L) {
    Held held;
    if (lua_equal(L, 1, 2)) return luaL_error(L, "equal values");
    lua_getglobal(L, "less");
    lua_insert(L, 1);
    lua_call(L, 2, 1);
    return 1;
}

// gc_holding(): a finalizer that calls the global on_gc holding an object.
int gc_holding(lua_State *L) {
    Held held;
    lua_getglobal(L, "on_gc");
    lua_call(L, 0, 0);
    return 0;
}

void set_function(lua_State *L, const char *name, lua_CFunction f) {
    lua_pushcfunction(L, f);
    lua_setglobal(L, name);
}

class ErrorUnwinding : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_engine = x;
        lua_State *S = L();
        set_function(S, "holding", holding);
        set_function(S, "holding_pcall", holding_pcall);
        set_function(S, "raise_holding", raise_holding);
        set_function(S, "alloc_fail_holding", alloc_fail_holding);
        set_function(S, "interrupt_holding", interrupt_holding);
        set_function(S, "less_holding", less_holding);
        set_function(S, "gc_holding", gc_holding);
        set_function(S, "fail_next", fail_next_allocation);
        lua_settop(S, 0);
    }
    void TearDown() override {
        g_engine = nullptr;
        EngineTest::TearDown();
    }

    // Runs the chunk protected; returns its status, and its message or first
    // result in *text.
    int call(const std::string &code, std::string *text) {
        lua_State *S = L();
        int top = lua_gettop(S);
        int status = luaL_loadstring(S, code.c_str());
        if (status == 0) status = lua_pcall(S, 0, 1, 0);
        const char *s = lua_tostring(S, -1);
        *text = s ? s : luaL_typename(S, -1);
        lua_settop(S, top);
        return status;
    }
};

// Errors of every kind, raised inside Lua that a C++ frame called: the
// frame's object is destroyed once, and the error reaches the protected
// call with its status and message.
struct Raise {
    const char *name;
    const char *code;   // a chunk whose error passes the C++ frame
    int status;
    const char *says;   // in the message ("" for a non-string value)
};

const Raise kRaises[] = {
    {"error('x') three calls deep",
     "local function c() error('x') end local function b() c() return 1 end "
     "local function a() b() return 1 end holding(a)",
     LUA_ERRRUN, "x"},
    {"error({})", "holding(function() error({}) end)", LUA_ERRRUN, ""},
    {"indexing nil", "holding(function() local t = nil return t.x end)", LUA_ERRRUN, "attempt to index"},
    {"a library function's error", "holding(string.rep)", LUA_ERRRUN, "bad argument #1"},
    {"an error raised by the C++ frame itself", "raise_holding('own')", LUA_ERRRUN, "own"},
    {"through two C++ frames", "holding(holding, function() error('two') end)", LUA_ERRRUN, "two"},
    {"through a plain library function",
     "holding(pcall, error, 'inner') holding(table.foreach, {'fe'}, function(k, v) error(v) end)", LUA_ERRRUN,
     "fe"},
    {"an allocation failure in the C++ frame", "alloc_fail_holding()", LUA_ERRMEM, "not enough memory"},
    {"an allocation failure in Lua", "holding(function() fail_next() return {} end)", LUA_ERRMEM,
     "not enough memory"},
    {"a stop of the run", "interrupt_holding(function() while true do end end)", LUA_ERRRUN, "interrupted"},
    {"in a coroutine", "holding(coroutine.wrap(function() holding(error, 'in co') end))", LUA_ERRRUN, "in co"},
    {"after a coroutine yielded",
     "local co = coroutine.wrap(function() coroutine.yield(1) holding(error, 'resumed') end) "
     "holding(co) holding(co)",
     LUA_ERRRUN, "resumed"},
    {"in an LPeg match-time capture",
     "local lpeg = require 'lpeg' "
     "lpeg.Cmt(1, function() holding(error, 'capture') end):match('a')",
     LUA_ERRRUN, "capture"},
    {"in a table.sort comparator", "less = function(a, b) return a < b end table.sort({3, 1, 3, 2}, less_holding)",
     LUA_ERRRUN, "equal values"},
    {"in Lua called by a table.sort comparator",
     "less = function(a, b) error('from less') end table.sort({3, 1, 2}, less_holding)", LUA_ERRRUN, "from less"},
    {"in a finalizer",
     "on_gc = function() error('from gc') end "
     "local u = newproxy(true) getmetatable(u).__gc = gc_holding u = nil collectgarbage()",
     LUA_ERRRUN, "from gc"},
    {"in a require'd module",
     "package.preload.failing = function() holding(error, 'in module') end require 'failing'", LUA_ERRRUN,
     "in module"},
};

TEST_F(ErrorUnwinding, AnErrorDestroysWhatTheCxxFramesItPassesHold) {
    for (const Raise &r : kRaises) {
        SCOPED_TRACE(r.name);
        g_constructed = g_destroyed = 0;
        std::string text;
        EXPECT_EQ(call(r.code, &text), r.status);
        EXPECT_NE(text.find(r.says), std::string::npos) << text;
        EXPECT_GE(g_constructed, 1);
        EXPECT_EQ(g_destroyed, g_constructed);
        // The state is sound afterwards, and a later error still unwinds.
        g_destroyed = 0;
        EXPECT_EQ(call("holding(error, 'again')", &text), LUA_ERRRUN);
        EXPECT_EQ(g_destroyed, 1);
        EXPECT_EQ(call("local t = {} for i = 1, 100 do t[i] = tostring(i) end return #t", &text), 0);
        EXPECT_EQ(text, "100");
    }
}

TEST_F(ErrorUnwinding, EachFrameIsDestroyedOnce) {
    struct Case {
        const char *code;
        int destroyed;
    } cases[] = {
        {"holding(holding, holding, error, 'x')", 3},
        {"holding(pcall, holding, error, 'x')", 2},
        {"holding_pcall(holding, error, 'x')", 2},
        {"holding(coroutine.wrap(function() holding(holding, error, 'x') end))", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        g_destroyed = 0;
        std::string text;
        call(c.code, &text);
        EXPECT_EQ(g_destroyed, c.destroyed);
    }
}

// A C++ function's own protected call catches an error raised in Lua and
// in the plain libraries there; the function goes on with its object, and
// an error it lets pass later still unwinds it.
TEST_F(ErrorUnwinding, ACxxFunctionsProtectedCallCatchesAndItGoesOn) {
    struct Case {
        const char *name;
        const char *call;   // arguments of holding_pcall
        int status;
        const char *says;
    } cases[] = {
        {"error('x') three calls deep",
         "function() local function c() error('x') end local function b() c() return 1 end b() end", LUA_ERRRUN,
         "x"},
        {"error({})", "error, {}", LUA_ERRRUN, "table"},
        {"indexing nil", "function() local t = nil return t.x end", LUA_ERRRUN, "attempt to index"},
        {"a string library error", "string.rep", LUA_ERRRUN, "bad argument #1"},
        {"a table library error", "table.concat, {{}}", LUA_ERRRUN, "invalid value (table) at index 1"},
        {"a sort with an invalid order", "table.sort, {1, 2, 3, 4, 5}, function() return true end", LUA_ERRRUN,
         "invalid order function"},
        {"an allocation failure in Lua", "function() fail_next() return {} end", LUA_ERRMEM, "not enough memory"},
        {"an LPeg error", "function() local lpeg = require 'lpeg' return lpeg.P{lpeg.V'missing'} end", LUA_ERRRUN,
         "missing"},
        {"an error in a coroutine resumed by Lua",
         "function() local ok, e = coroutine.resume(coroutine.create(function(m) error(m) end), 'co') error(e) end", LUA_ERRRUN, "co"},
        {"an error in an xpcall handler", "xpcall, error, function() error('h') end", 0, "false"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 3; ++i) {
            g_destroyed = 0;
            std::string code = std::string("local s, m, alive = holding_pcall(") + c.call +
                               ") assert(alive, 'the object went') return s .. ' ' .. tostring(m)";
            std::string text;
            ASSERT_EQ(call(code, &text), 0) << text;
            EXPECT_EQ(text.substr(0, text.find(' ')), std::to_string(c.status)) << text;
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
            EXPECT_EQ(g_destroyed, 1);
            g_destroyed = 0;
            EXPECT_EQ(call("holding(error, 'later')", &text), LUA_ERRRUN);
            EXPECT_EQ(g_destroyed, 1);
        }
    }
}

// A coroutine resumed from C++: its errors end it, and the C++ code goes on.
TEST_F(ErrorUnwinding, ACoroutineResumedFromCxxEndsWithItsError) {
    lua_State *S = L();
    std::string text;
    ASSERT_EQ(call("co_body = function(a) local b = coroutine.yield(a + 1) "
                   "if b == 'raise' then local t = nil return t.x end "
                   "holding(error, 'held') end",
                   &text),
              0);
    for (const char *second : {"raise", "hold"}) {
        SCOPED_TRACE(second);
        g_destroyed = 0;
        lua_State *co = lua_newthread(S);
        lua_getglobal(co, "co_body");
        lua_pushinteger(co, 1);
        ASSERT_EQ(lua_resume(co, 1), LUA_YIELD);
        EXPECT_EQ(lua_tointeger(co, -1), 2);
        lua_pop(co, 1);
        lua_pushstring(co, second);
        EXPECT_EQ(lua_resume(co, 1), LUA_ERRRUN);
        std::string message = lua_tostring(co, -1);
        EXPECT_NE(message.find(second[0] == 'r' ? "attempt to index" : "held"), std::string::npos) << message;
        EXPECT_EQ(g_destroyed, second[0] == 'r' ? 0 : 1);
        lua_settop(S, 0);
        // The main thread still unwinds its own frames.
        g_destroyed = 0;
        EXPECT_EQ(call("holding(error, 'after')", &text), LUA_ERRRUN);
        EXPECT_EQ(g_destroyed, 1);
    }
}

// A hook in C++: an error it raises, or one raised in Lua it calls, unwinds
// the hook's frame.
int g_hook_mode = 0;
void raising_hook(lua_State *L, lua_Debug *) {
    Held held;
    lua_sethook(L, nullptr, 0, 0);
    if (g_hook_mode == 0) luaL_error(L, "from the hook");
    lua_getglobal(L, "error");
    lua_pushliteral(L, "from Lua in the hook");
    lua_call(L, 1, 0);
}

TEST_F(ErrorUnwinding, AnErrorInAHookUnwindsIt) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        g_hook_mode = mode;
        g_destroyed = 0;
        lua_State *S = L();
        ASSERT_EQ(luaL_loadstring(S, "local n = 0 for i = 1, 1000000 do n = n + i end return n"), 0);
        lua_sethook(S, raising_hook, LUA_MASKCOUNT, 1000);
        EXPECT_EQ(lua_pcall(S, 0, 1, 0), LUA_ERRRUN);
        std::string message = lua_tostring(S, -1);
        EXPECT_NE(message.find(mode == 0 ? "from the hook" : "from Lua in the hook"), std::string::npos) << message;
        EXPECT_EQ(g_destroyed, 1);
        lua_settop(S, 0);
    }
}

// A stop sets a script's hook aside while it makes the stop's traceback; a
// traceback that fails still puts the hook back.
void quiet_hook(lua_State *, lua_Debug *) {}

TEST_F(ErrorUnwinding, AStopWhoseTracebackFailsPutsTheHookBack) {
    lua_State *S = L();
    std::string text;
    ASSERT_EQ(call("debug.getregistry().DEBUG_STACKTRACE = function() error('no traceback') end", &text), 0);
    lua_sethook(S, quiet_hook, LUA_MASKCOUNT, 1000000000);
    lua_interrupt(x);
    EXPECT_EQ(call("while true do end", &text), LUA_ERRRUN);
    EXPECT_NE(text.find("no traceback"), std::string::npos) << text;
    EXPECT_EQ(lua_gethook(S), quiet_hook);
    EXPECT_EQ(lua_gethookmask(S), LUA_MASKCOUNT);
    lua_sethook(S, nullptr, 0, 0);
}

// A reader of lua_load in C++ that fails: its frame unwinds, and the load
// reports the error.
const char *raising_reader(lua_State *L, void *, size_t *) {
    Held held;
    luaL_error(L, "the reader failed");
    return nullptr;
}

// lua_cpcall's function is C++ code too.
int raising_cpcall(lua_State *L) {
    Held held;
    lua_getglobal(L, "error");
    lua_pushliteral(L, "from cpcall");
    lua_call(L, 1, 0);
    return 0;
}

TEST_F(ErrorUnwinding, ReadersAndCpcallUnwind) {
    lua_State *S = L();
    g_destroyed = 0;
    EXPECT_EQ(lua_load(S, raising_reader, nullptr, "=reader"), LUA_ERRRUN);
    EXPECT_NE(std::string(lua_tostring(S, -1)).find("the reader failed"), std::string::npos);
    EXPECT_EQ(g_destroyed, 1);
    lua_settop(S, 0);
    g_destroyed = 0;
    EXPECT_EQ(lua_cpcall(S, raising_cpcall, nullptr), LUA_ERRRUN);
    EXPECT_NE(std::string(lua_tostring(S, -1)).find("from cpcall"), std::string::npos);
    EXPECT_EQ(g_destroyed, 1);
    lua_settop(S, 0);
}

// A host library's functions are not plain, however they are opened.
int host_library_function(lua_State *L) {
    Held held;
    lua_getglobal(L, "error");
    lua_pushliteral(L, "from the host library");
    lua_call(L, 1, 0);
    return 0;
}

int open_host_library(lua_State *L) {
    static const luaL_Reg functions[] = {{"fails", host_library_function}, {nullptr, nullptr}};
    luaL_register(L, "hostlib", functions);
    return 1;
}

TEST_F(ErrorUnwinding, AHostLibrarysFunctionsUnwind) {
    lua_State *S = L();
    lua_zel_openlib(S, open_host_library, "hostlib");
    lua_zel_preloadlib(S, open_host_library, "hostlib2");
    std::string text;
    for (const char *code : {"hostlib.fails()", "require('hostlib2').fails()"}) {
        SCOPED_TRACE(code);
        g_destroyed = 0;
        EXPECT_EQ(call(code, &text), LUA_ERRRUN);
        EXPECT_NE(text.find("from the host library"), std::string::npos) << text;
        EXPECT_EQ(g_destroyed, 1);
    }
}

// Error handlers and finalizers may use a reserve of the stack below the
// checks, for as long as they run; one that fails must give the reserve
// back, or a later overflow on a small stack fails as "error in error
// handling" instead of saying so.
struct Thread {
    std::string before;   // what the failing handler or finalizer gave
    std::string after;    // the deep recursion's message
    const char *code;
};

void *run_on_small_stack(void *arg) {
    auto *t = static_cast<Thread *>(arg);
    lua_State *S = luaL_newstate();
    if (!S) return nullptr;
    luaL_openlibs(S);
    for (int i = 0; i < 2; ++i) {
        const char *code = i == 0 ? t->code : R"lua(
            local function level(k)
              if k == 0 then return "x" end
              return (string.gsub("a", "a", function() return level(k - 1) end))
            end
            return level(190))lua";
        std::string &out = i == 0 ? t->before : t->after;
        if (luaL_loadstring(S, code) != 0 || lua_pcall(S, 0, 1, 0) != 0) out = "failed: ";
        out += lua_tostring(S, -1) ? lua_tostring(S, -1) : luaL_typename(S, -1);
        lua_settop(S, 0);
    }
    lua_close(S);
    return nullptr;
}

TEST(ErrorUnwindingReserve, AFailingHandlerOrFinalizerGivesTheReserveBack) {
    struct Case {
        const char *name;
        const char *code;
        const char *says;
    } cases[] = {
        {"an xpcall handler that fails", "return select(2, xpcall(error, function() error('h') end))",
         "error in error handling"},
        {"a finalizer that fails",
         "local u = newproxy(true) getmetatable(u).__gc = function() error('gc') end u = nil collectgarbage()",
         "gc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Thread t;
        t.code = c.code;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 512 * 1024);
        pthread_t id;
        ASSERT_EQ(pthread_create(&id, &attr, run_on_small_stack, &t), 0);
        pthread_join(id, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_NE(t.before.find(c.says), std::string::npos) << t.before;
        EXPECT_NE(t.after.find("stack overflow ("), std::string::npos) << t.after;
    }
}

} // namespace
