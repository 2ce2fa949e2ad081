/* A C module for the engine: require "counter" gives counter.new(start,
 * step), whose counters count with :next(), show with tostring(), and
 * counter.total(), the sum of every value the module's counters handed out.
 * It uses the registry, an upvalue and the globals, the three places that
 * Lua reaches through pseudo-indices, so it works only when built with the
 * engine's own headers:
 *
 *   cc -shared -fPIC $(pkg-config --cflags zel-lua) counter_module.c -o counter.so
 *   zel -e 'local c = require("counter").new(10, 5) print(c:next(), c:next())'
 *
 * (put counter.so in the current folder, in a folder of LUA_CPATH, or in
 * /usr/local/lib/zel-lua/5.1/). */
#include "lauxlib.h"
#include "lua.h"

#define COUNTER_TYPE "counter.Counter"

typedef struct {
    lua_Number value;
    lua_Number step;
} Counter;

static Counter *check_counter(lua_State *L) {
    return (Counter *)luaL_checkudata(L, 1, COUNTER_TYPE);
}

/* The running total lives in a table that every function of the module
 * shares as its upvalue. */
static void add_to_total(lua_State *L, lua_Number n) {
    lua_getfield(L, lua_upvalueindex(1), "total");
    lua_pushnumber(L, lua_tonumber(L, -1) + n);
    lua_setfield(L, lua_upvalueindex(1), "total");
    lua_pop(L, 1);
}

static int counter_new(lua_State *L) {
    lua_Number start = luaL_optnumber(L, 1, 0);
    lua_Number step = luaL_optnumber(L, 2, 1);
    Counter *c = (Counter *)lua_newuserdata(L, sizeof *c);
    c->value = start;
    c->step = step;
    lua_getfield(L, LUA_REGISTRYINDEX, COUNTER_TYPE);
    lua_setmetatable(L, -2);
    return 1;
}

static int counter_next(lua_State *L) {
    Counter *c = check_counter(L);
    lua_Number v = c->value;
    c->value += c->step;
    add_to_total(L, v);
    lua_pushnumber(L, v);
    return 1;
}

static int counter_tostring(lua_State *L) {
    Counter *c = check_counter(L);
    /* The global tostring formats the numbers as Lua does. */
    lua_getglobal(L, "tostring");
    lua_pushnumber(L, c->value);
    lua_call(L, 1, 1);
    lua_pushfstring(L, "counter(%s)", lua_tostring(L, -1));
    return 1;
}

static int counter_total(lua_State *L) {
    lua_getfield(L, lua_upvalueindex(1), "total");
    return 1;
}

/* Sets the functions of list into the table on top, each a closure over
 * the shared table at index shared. */
static void set_functions(lua_State *L, const luaL_Reg *list, int shared) {
    for (; list->name; ++list) {
        lua_pushvalue(L, shared);
        lua_pushcclosure(L, list->func, 1);
        lua_setfield(L, -2, list->name);
    }
}

int luaopen_counter(lua_State *L) {
    static const luaL_Reg module_functions[] = {
        {"new", counter_new},
        {"total", counter_total},
        {NULL, NULL},
    };
    static const luaL_Reg methods[] = {
        {"next", counter_next},
        {NULL, NULL},
    };
    int shared;

    lua_newtable(L);
    lua_pushnumber(L, 0);
    lua_setfield(L, -2, "total");
    shared = lua_gettop(L);

    luaL_newmetatable(L, COUNTER_TYPE);
    lua_pushcfunction(L, counter_tostring);
    lua_setfield(L, -2, "__tostring");
    lua_newtable(L);
    set_functions(L, methods, shared);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);

    lua_newtable(L);
    set_functions(L, module_functions, shared);
    return 1;
}
