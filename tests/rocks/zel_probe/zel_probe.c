/* A small C module for the engine, the fixture of the LuaRocks test and of
 * the standard streams' tests: it reads the file descriptor behind a Lua
 * file, as lua-term and luaposix do, and says whether it is a terminal. */
#include <stdio.h>
#include <unistd.h>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

/* fileno(file) -> the descriptor of a Lua file, or nil and a message */
static int probe_fileno(lua_State *L) {
    FILE **f = (FILE **)luaL_checkudata(L, 1, LUA_FILEHANDLE);
    int fd = *f ? fileno(*f) : -1;
    if (fd < 0) {
        lua_pushnil(L);
        lua_pushstring(L, "no file descriptor");
        return 2;
    }
    lua_pushinteger(L, fd);
    return 1;
}

/* isatty(file) -> whether the file's descriptor is a terminal */
static int probe_isatty(lua_State *L) {
    FILE **f = (FILE **)luaL_checkudata(L, 1, LUA_FILEHANDLE);
    lua_pushboolean(L, *f && fileno(*f) >= 0 && isatty(fileno(*f)));
    return 1;
}

static const luaL_Reg probe_functions[] = {
    {"fileno", probe_fileno},
    {"isatty", probe_isatty},
    {NULL, NULL},
};

__attribute__((visibility("default"))) int luaopen_zel_probe(lua_State *L) {
    luaL_register(L, "zel_probe", probe_functions);
    lua_pushinteger(L, LUA_REGISTRYINDEX);
    lua_setfield(L, -2, "registry_index");
    return 1;
}
