// Engine overhead against bare Lua in the same process: creating and freeing
// an engine versus luaL_newstate with the standard libraries, and a
// "dostring" round trip versus loading and calling the same text directly.
#include <chrono>
#include <cstdio>
#include <functional>

#include "lua.hpp"
#include "zel_lua.h"
#include "zelhost.h"

namespace {

double seconds_per_op(int n, const std::function<void()> &op) {
    op();   // warm up
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) op();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    return d.count() / n;
}

void bare_state() {
    lua_State *L = luaL_newstate();
    const lua_CFunction libs[] = {luaopen_base, luaopen_package, luaopen_table, luaopen_io,
                                  luaopen_os,   luaopen_string,  luaopen_math,  luaopen_debug};
    for (lua_CFunction f : libs) {
        lua_pushcfunction(L, f);
        lua_call(L, 0, 0);
    }
    lua_close(L);
}

void report(const char *what, double engine, double bare) {
    std::printf("%-28s engine %9.2f us   bare %9.2f us   ratio engine/bare %.2f\n", what, engine * 1e6, bare * 1e6,
                engine / bare);
}

} // namespace

int main() {
    zel_lua_init();
    const int n = 2000;
    double create = seconds_per_op(n, [] { host_release_object(&lua_create()->header); });
    double bare = seconds_per_op(n, bare_state);
    report("create + free", create, bare);

    LuaObject *x = lua_create();
    lua_State *L = lua_getstate(x);
    const char *code = "local a = 1 return a + 1";
    const int m = 200000;
    double run = seconds_per_op(m, [&] {
        lua_dostring(x, code);
        lua_clearstack(x);
    });
    double direct = seconds_per_op(m, [&] {
        luaL_loadstring(L, code);
        lua_pcall(L, 0, LUA_MULTRET, 0);
        lua_settop(L, 0);
    });
    report("dostring round trip", run, direct);
    host_release_object(&x->header);
    return 0;
}
