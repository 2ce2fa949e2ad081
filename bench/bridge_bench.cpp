// Cost of calling a host method from Lua, against a bare C function that only
// converts the same three arguments to atoms; and dictionary set+get.
#include "zel_bridge.h"
#include "zelhost_runtime.h"

#include "lauxlib.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int bare(lua_State *L)
{
    Atom atoms[3];
    int n = lua_gettop(L);
    for (int i = 0; i < n && i < 3; ++i)
        lua_zel_to_atom(L, i + 1, &atoms[i]);
    return 0;
}

double seconds(lua_State *L, const std::string &body, long n)
{
    std::string code = "local zel, p, d, bare, t = ... local call = zel.call\n"
                       "for i = 1, " + std::to_string(n) + " do " + body + " end";
    if (luaL_loadstring(L, code.c_str())) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::exit(1);
    }
    lua_getglobal(L, "zel");
    lua_getglobal(L, "p");
    lua_getglobal(L, "d");
    lua_getglobal(L, "bare");
    lua_getglobal(L, "t");
    auto start = std::chrono::steady_clock::now();
    if (lua_pcall(L, 5, 0, 0)) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    long n = argc > 1 ? std::atol(argv[1]) : 2000000;
    LuaObject *engine = lua_create();
    lua_State *L = lua_getstate(engine);
    if (luaL_dostring(L, "zel = require 'zel' p = zel.nobox('probe') d = zel.dictionary(true) t = {}")) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return 1;
    }
    lua_register(L, "bare", bare);

    seconds(L, "p:list(1, 'a', 2.5)", n / 10); // warm up
    double t_bare = seconds(L, "bare(1, 'a', 2.5)", n);
    double t_colon = seconds(L, "p:list(1, 'a', 2.5)", n);
    double t_call = seconds(L, "call(p, 'list', 1, 'a', 2.5)", n);
    double t_dict = seconds(L, "d.k = i local v = d.k", n);
    double t_table = seconds(L, "t.k = i local v = t.k", n);

    std::printf("calls of 3 arguments, %ld each\n", n);
    std::printf("  bare C function converting them  %12.0f /s\n", n / t_bare);
    std::printf("  probe:list(1, 'a', 2.5)          %12.0f /s  ratio to bare %.2f\n", n / t_colon, t_colon / t_bare);
    std::printf("  zel.call(probe, 'list', ...)     %12.0f /s  ratio to bare %.2f\n", n / t_call, t_call / t_bare);
    std::printf("dictionary set+get                 %12.0f /s  ratio to a Lua table %.2f\n", n / t_dict,
                t_dict / t_table);
    host_release_object(&engine->header);
    return 0;
}
