// Cost of calling a host method from Lua.  The reference is a C function
// that converts the same three arguments to atoms and calls the host's typed
// method call with an object and a method symbol found beforehand: the work
// of the host and of the conversion, without the bridge's own.  Also against
// bare conversion, dictionary set+get against a Lua table, and reading an
// attribute against a method that returns the same kind of value.
//
// Rounds are interleaved (every case once per round); each figure is the
// minimum and the median over the rounds.
#include "zel_bridge.h"
#include "zelhost_runtime.h"

#include "lauxlib.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

HostObject *g_probe = nullptr;
Symbol *g_list = nullptr;

int bare(lua_State *L)
{
    Atom atoms[3];
    int n = lua_gettop(L);
    for (int i = 0; i < n && i < 3; ++i)
        lua_zel_to_atom(L, i + 1, &atoms[i]);
    return 0;
}

int host_baseline(lua_State *L)
{
    Atom atoms[3];
    int n = lua_gettop(L);
    for (int i = 0; i < n && i < 3; ++i)
        lua_zel_to_atom(L, i + 1, &atoms[i]);
    Atom result;
    result.a_type = A_NOTHING;
    host_call_method_typed(g_probe, g_list, n < 3 ? n : 3, atoms, &result);
    return 0;
}

struct Case {
    const char *label;
    std::string body;
    std::vector<double> ns; // per iteration, one entry per round
    int ref;                 // index of the case it is compared with, or -1
    const char *goal;
};

// Compiles the loop once; returns a registry reference to the function.
int compile(lua_State *L, const std::string &body, long n)
{
    std::string code = "local zel, p, d, bare, host, t = ... local call, attr = zel.call, zel.attr\n"
                       "return function() for i = 1, " + std::to_string(n) + " do " + body + " end end";
    if (luaL_loadstring(L, code.c_str())) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::exit(1);
    }
    for (const char *g : {"zel", "p", "d", "bare", "host", "t"})
        lua_getglobal(L, g);
    if (lua_pcall(L, 6, 1, 0)) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::exit(1);
    }
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

double run_ns(lua_State *L, int ref, long n)
{
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    auto start = std::chrono::steady_clock::now();
    if (lua_pcall(L, 0, 0, 0)) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::exit(1);
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / n;
}

double min_of(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t k = v.size() / 2;
    return v.size() % 2 ? v[k] : (v[k - 1] + v[k]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    long n = argc > 1 ? std::atol(argv[1]) : 500000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
    LuaObject *engine = lua_create();
    lua_State *L = lua_getstate(engine);
    if (luaL_dostring(L, "zel = require 'zel' p = zel.nobox('probe') d = zel.dictionary(true) t = {}")) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return 1;
    }
    lua_getglobal(L, "p");
    g_probe = lua_to_zel_object(L, -1);
    lua_pop(L, 1);
    g_list = host_intern_symbol("list");
    lua_register(L, "bare", bare);
    lua_register(L, "host", host_baseline);

    std::vector<Case> cases = {
        {"C: convert + host_call_method_typed", "host(1, 'a', 2.5)", {}, -1, nullptr},
        {"C: convert only", "bare(1, 'a', 2.5)", {}, -1, nullptr},
        {"probe:list(1, 'a', 2.5)", "p:list(1, 'a', 2.5)", {}, 0, "<= 1.3"},
        {"zel.call(probe, 'list', 1, 'a', 2.5)", "call(p, 'list', 1, 'a', 2.5)", {}, 0, "<= 1.4"},
        {"probe:list vs convert only", "p:list(1, 'a', 2.5)", {}, 1, nullptr},
        {"Lua table set+get", "t.k = i local v = t.k", {}, -1, nullptr},
        {"dictionary set+get", "d.k = i local v = d.k", {}, 5, "<= 3"},
        {"method get p:bangs()", "local v = p:bangs()", {}, -1, nullptr},
        {"attribute get zel.attr(p, 'along')", "local v = attr(p, 'along')", {}, 7, "<= 1"},
    };
    std::vector<int> refs;
    for (Case &c : cases)
        refs.push_back(compile(L, c.body, n));
    for (size_t i = 0; i < cases.size(); ++i)
        run_ns(L, refs[i], n / 10); // warm up
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < cases.size(); ++i)
            cases[i].ns.push_back(run_ns(L, refs[i], n));

    std::printf("%d interleaved rounds of %ld calls; ns per call, min / median; ratio of medians (of mins)\n",
                rounds, n);
    for (const Case &c : cases) {
        std::printf("  %-40s %7.1f / %7.1f", c.label, min_of(c.ns), median_of(c.ns));
        if (c.ref >= 0) {
            const Case &ref = cases[static_cast<size_t>(c.ref)];
            std::printf("   ratio %.2f (%.2f)", median_of(c.ns) / median_of(ref.ns), min_of(c.ns) / min_of(ref.ns));
            if (c.goal)
                std::printf("  goal %s", c.goal);
        }
        std::printf("\n");
    }
    host_release_object(&engine->header);
    return 0;
}
