// The zel.errors module: raising a caught error again without turning Lua's
// memory error into a plain one.  In Lua 5.1 error() always raises a
// run-time error (status 2), so a Lua module that catches an error to clean
// up or to add words would report an allocation failure as its own fault;
// the built-in modules raise what they catch again through rethrow.
#include <cstring>

#include "cxx_errors.h"
#include "lauxlib.h"
#include "zel_lua.h"

namespace {

const char kMemoryMessage[] = "not enough memory";

// True when the value at index is the message Lua gives a memory error.
bool is_memory_message(lua_State *L, int index) {
    if (lua_type(L, index) != LUA_TSTRING) return false;
    size_t len = 0;
    const char *s = lua_tolstring(L, index, &len);
    return len == sizeof kMemoryMessage - 1 && std::memcmp(s, kMemoryMessage, len) == 0;
}

// rethrow(err): raises err again as it stands, at level 0; Lua's memory
// error message as a memory error.
int errors_rethrow(lua_State *L) {
    lua_settop(L, 1);
    if (is_memory_message(L, 1)) zel::raise_memory_error(L);
    return lua_error(L);
}

// assert(v [, message, ...]): Lua's assert, except that a message that is
// a memory error's is raised as a memory error; for what load and
// loadstring return.
int errors_assert(lua_State *L) {
    if (lua_toboolean(L, 1)) return lua_gettop(L);
    if (is_memory_message(L, 2)) zel::raise_memory_error(L);
    luaL_checkany(L, 1);
    return luaL_error(L, "%s", luaL_optstring(L, 2, "assertion failed!"));
}

// pass_memory_error(err): lets a caught memory error pass, raising it again
// as one; returns nothing for any other value.
int errors_pass_memory_error(lua_State *L) {
    if (is_memory_message(L, 1)) zel::raise_memory_error(L);
    return 0;
}

// is_memory_error(err): whether err is the message of a memory error.
int errors_is_memory_error(lua_State *L) {
    lua_pushboolean(L, is_memory_message(L, 1));
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"rethrow", errors_rethrow},
    {"pass_memory_error", errors_pass_memory_error},
    {"is_memory_error", errors_is_memory_error},
    {"assert", errors_assert},
    {nullptr, nullptr},
};

} // namespace

int luaopen_zel_errors(lua_State *L) {
    // No global: the name has a dot, and luaL_register would make a table
    // "zel" in the globals, where the bridge's own belongs.
    lua_createtable(L, 0, 4);
    luaL_register(L, nullptr, kFunctions);
    return 1;
}
