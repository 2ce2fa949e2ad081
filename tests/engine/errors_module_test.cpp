// zel.errors: what a protected call caught is raised again with its status,
// so that a memory error stays one; and the host's out-of-memory code is a
// memory error too.
#include <string>

#include "engine_support.h"

namespace {

struct Raised {
    int status;
    std::string message;   // the error value as text, or its type
};

class ErrorsModule : public EngineTest {
protected:
    // Runs code (which may use E, the module) protected, without a handler.
    Raised raise(const std::string &code) {
        lua_State *L = this->L();
        lua_register(L, "fail_next_allocation", fail_next_allocation);
        std::string chunk = "local E = require 'zel.errors'\n" + code;
        EXPECT_EQ(luaL_loadstring(L, chunk.c_str()), 0) << lua_tostring(L, -1);
        int status = lua_pcall(L, 0, 0, 0);
        Raised r{status, ""};
        if (status != 0) {
            const char *text = lua_tostring(L, -1);
            r.message = text ? text : luaL_typename(L, -1);
        }
        lua_settop(L, 0);
        return r;
    }
};

} // namespace

TEST_F(ErrorsModule, RaisesWhatWasCaughtWithItsStatus) {
    struct Case {
        const char *what;
        const char *code;
        int status;
        const char *message;
    } cases[] = {
        {"a memory error caught by pcall", "local ok, e = pcall(function() fail_next_allocation() return {} end)\n"
                                           "assert(not ok and e == 'not enough memory', e)\n"
                                           "E.rethrow(e)",
         LUA_ERRMEM, "not enough memory"},
        {"a plain message, as it stands", "E.rethrow('just words')", LUA_ERRRUN, "just words"},
        {"a located message keeps its place", "local ok, e = pcall(error, 'where')\nE.rethrow(e)", LUA_ERRRUN,
         "where"},
        {"a message that only holds the words", "E.rethrow('x: not enough memory')", LUA_ERRRUN,
         "x: not enough memory"},
        {"a table", "E.rethrow(setmetatable({}, { __tostring = function() return 't' end }))", LUA_ERRRUN, "table"},
        {"nothing", "E.rethrow()", LUA_ERRRUN, "nil"},
        {"pass_memory_error lets a memory error pass", "E.pass_memory_error('not enough memory') error('not here')",
         LUA_ERRMEM, "not enough memory"},
        {"pass_memory_error returns for anything else",
         "assert(select('#', E.pass_memory_error('other')) == 0) E.pass_memory_error(nil) error('here', 0)",
         LUA_ERRRUN, "here"},
        {"assert with a memory error's message", "E.assert(nil, 'not enough memory')", LUA_ERRMEM,
         "not enough memory"},
        {"assert with another message, placed as assert places it", "E.assert(false, 'bad')", LUA_ERRRUN,
         "[string \"local E = require 'zel.errors'...\"]:2: bad"},
        {"assert without a message", "E.assert(nil)", LUA_ERRRUN,
         "[string \"local E = require 'zel.errors'...\"]:2: assertion failed!"},
        {"assert of a true value gives its arguments",
         "local a, b, c = E.assert(1, 2, 3) assert(a == 1 and b == 2 and c == 3) error('all', 0)", LUA_ERRRUN,
         "all"},
    };
    for (const Case &c : cases) {
        Raised r = raise(c.code);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.message;
        EXPECT_EQ(r.message, c.message) << c.what;
    }
    run("local E = require 'zel.errors'\n"
        "return E.is_memory_error('not enough memory'), E.is_memory_error('not enough memory!'),"
        " E.is_memory_error(nil), E.is_memory_error({})");
    EXPECT_TRUE(lua_toboolean(L(), 1));
    for (int i = 2; i <= 4; ++i) EXPECT_FALSE(lua_toboolean(L(), i)) << i;
}

// The module is no global, and its name leaves the global zel alone.
TEST_F(ErrorsModule, MakesNoGlobal) {
    run("local E = require 'zel.errors' return rawget(_G, 'zel'), type(E.rethrow), require 'zel.errors' == E");
    EXPECT_TRUE(lua_isnil(L(), 1));
    EXPECT_STREQ(lua_tostring(L(), 2), "function");
    EXPECT_TRUE(lua_toboolean(L(), 3));
}

// A host method that answers "out of memory" (-4) fails the call with Lua's
// memory error, as when Lua itself runs out.
TEST_F(ErrorsModule, HostOutOfMemoryIsAMemoryError) {
    Raised r = raise("local zel = require 'zel' zel.call(zel.nobox('probe'), 'fail', -4)");
    EXPECT_EQ(r.status, LUA_ERRMEM) << r.message;
    EXPECT_EQ(r.message, "not enough memory");
    r = raise("local zel = require 'zel' zel.call(zel.nobox('probe'), 'fail', -1)");
    EXPECT_EQ(r.status, LUA_ERRRUN);
    EXPECT_NE(r.message.find("zel generic error"), std::string::npos) << r.message;
}
