// Helpers for host components that hold a bare Lua state without an engine:
// they load, call and report with their own messages.
#include <cstdio>

#include "engine_internal.h"
#include "host_error_text.h"
#include "run_scope.h"

using zel::error_text;

// On an engine's state each of these holds the engine for its length, as the
// engine's own entries do: code it runs may have the host free the engine.

int lua_zel_dostring(lua_State *L, const char *text, int count) {
    if (!L || !text) return -1;
    zel::EngineScope engine(L);
    int top = lua_gettop(L);
    if (count < 0) count = 0;
    if (count > top) count = top;
    if (luaL_loadstring(L, text) != 0) {
        host_post(nullptr, "lua loadstring error: %s", error_text(L, -1));
        return -1;
    }
    lua_insert(L, -(count + 1));
    if (lua_pcall(L, count, LUA_MULTRET, 0) != 0) {
        host_post(nullptr, "lua dostring error: %s", error_text(L, -1));
        return -1;
    }
    return 0;
}

int64_t lua_zel_pcall(lua_State *L, int nargs, int nresults, Symbol **error) {
    if (!L) return LUA_ERRRUN;
    int top = lua_gettop(L);
    if (nargs < 0) nargs = 0;
    if (nargs >= top) return LUA_ERRRUN;   // no function below the arguments
    int base = top - nargs;                 // the function's slot
    zel::EngineScope engine(L);
    lua_getfield(L, LUA_REGISTRYINDEX, "DEBUG_STACKTRACE");
    lua_insert(L, base);
    int status = lua_pcall(L, nargs, nresults, base);
    if (status != 0) {
        if (error) {
            try {
                *error = host_intern_symbol(error_text(L, -1));
            } catch (const std::exception &) {
                *error = nullptr;   // the status still tells the failure
            }
        }
        lua_pop(L, 1);
    }
    lua_remove(L, base);
    return status;
}

namespace {

struct ErrorText {
    HostError code;
    const char *post;
    const char *raise;
};

const ErrorText kErrors[] = {
    {HOST_ERR_GENERIC, "Lua: Generic error %s", "lua: ZEL_ERR_GENERIC"},
    {HOST_ERR_INVALID_PTR, "Lua: Invalid Pointer %s", "lua: ZEL_ERR_INVALID_PTR"},
    {HOST_ERR_DUPLICATE, "Lua: Duplicate %s", "lua: ZEL_ERR_DUPLICATE"},
    {HOST_ERR_OUT_OF_MEM, "Lua: Out of memory %s", "lua: ZEL_ERR_OUT_OF_MEM"},
};
// Code 0 here matches no lookup: both callers return early on it.
const ErrorText kUnknown = {0, "Lua: Unknown error %s", "lua: zel error (unknown)"};

const ErrorText &error_for(HostError code) {
    for (const ErrorText &e : kErrors) {
        if (e.code == code) return e;
    }
    return kUnknown;
}

} // namespace

void lua_zel_error(lua_State *L, HostError code) {
    if (!L || code == 0) return;
    const char *text = lua_gettop(L) > 0 ? lua_tostring(L, -1) : nullptr;
    // The format is one of ours; the message reaches it only as a value.
    const char *format = error_for(code).post;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    host_post_error(nullptr, format, text ? text : "");
#pragma GCC diagnostic pop
    if (lua_gettop(L) > 0) lua_pop(L, 1);
}

const char *zel::host_error_raise_text(HostError code) {
    return error_for(code).raise;
}

void lua_zel_err(lua_State *L, HostError code) {
    if (!L || code == 0) return;
    luaL_error(L, "%s", error_for(code).raise);
}

void lua_zel_stackdump(lua_State *L, const char *label) {
    if (!L) return;
    zel::EngineScope engine(L);
    int top = lua_gettop(L);
    std::printf("dump %s (%i):\n", label ? label : "", top);
    for (int i = 1; i <= top; ++i) {
        lua_getglobal(L, "tostring");
        lua_pushvalue(L, i);
        const char *text = nullptr;
        if (lua_pcall(L, 1, 1, 0) == 0) text = lua_tostring(L, -1);
        std::printf("%i: %s\n", i, text ? text : error_text(L, -1));
        lua_settop(L, top);
    }
    lua_settop(L, top);
}
