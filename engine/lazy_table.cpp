// package.preload of an engine starts empty and marked lazy: the entry of a
// built-in module is made the first time a lookup or a store misses its
// name, and every entry still to be made before the table is traversed (the
// Lua core calls zel_fill_table; patches/lua5.1).  Scripts see the same
// table as one filled at creation, while an engine that requires a few
// modules makes only their entries.
#include "lazy_table.h"

#include <cstring>

#include "engine_state.h"
#include "listing_module.h"

#include "lfunc.h"
#include "lgc.h"
#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"

namespace {

// The registry key of the environment that the entries' functions get: the
// one lua_pushcfunction gave them when the table was made.
char env_key;

int no_op(lua_State *) { return 0; }

// The index of the built-in module named key, or -1.
int builtin_index(const TValue *key) {
    if (!ttisstring(key)) return -1;
    const TString *s = rawtsvalue(key);
    const char *text = getstr(s);
    for (int i = 0; i < zel_preload_count; ++i) {
        const char *name = zel_preload_table[i].name;
        if (std::strlen(name) == s->tsv.len && std::memcmp(name, text, s->tsv.len) == 0) return i;
    }
    return -1;
}

Table *entries_env(lua_State *L) {
    TValue key;
    setpvalue(&key, &env_key);
    const TValue *env = luaH_get(hvalue(registry(L)), &key);
    return ttistable(env) ? hvalue(env) : hvalue(gt(L));
}

// Makes entry i without the stack: nothing made here can be collected
// before it is in the table, as allocation alone never runs the collector.
void make_entry(lua_State *L, Table *t, zel::EngineState *e, int i) {
    const ZelPreloadEntry &entry = zel_preload_table[i];
    TString *name = luaS_new(L, entry.name);
    Closure *cl = luaF_newCclosure(L, 0, entries_env(L));
    cl->c.f = entry.opener;
    TValue *slot = luaH_setstr(L, t, name);
    setclvalue(L, slot, cl);
    luaC_barriert(L, t, slot);
    e->preload_pending[i] = false;
    --e->preload_left;
}

} // namespace

void zel_fill_table(lua_State *L, Table *t, const TValue *key) {
    zel::EngineState *e = zel::engine_state(L);
    if (!e || e->lazy_preload != t) {
        t->lazy = 0;   // no entries of its own to make
        return;
    }
    if (key) {
        int i = builtin_index(key);
        if (i >= 0 && e->preload_pending[i]) make_entry(L, t, e, i);
    } else {
        for (int i = 0; i < zel_preload_count && e->preload_left > 0; ++i)
            if (e->preload_pending[i]) make_entry(L, t, e, i);
    }
    if (e->preload_left == 0) {
        t->lazy = 0;
        e->lazy_preload = nullptr;
    }
}

bool zel::push_lazy_preload(lua_State *L) {
    EngineState *e = engine_state(L);
    // The first table of an engine only: an earlier one may still be
    // reachable, and the record of what is pending is the first one's.
    if (!e || e->preload_made) return false;
    e->preload_made = true;
    lua_pushlightuserdata(L, &env_key);
    lua_pushcfunction(L, no_op);
    lua_getfenv(L, -1);
    lua_remove(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_createtable(L, 0, 0);
    Table *t = hvalue(L->top - 1);
    e->preload_pending.assign(static_cast<size_t>(zel_preload_count), true);
    e->preload_left = zel_preload_count;
    if (zel_preload_count > 0) {
        t->lazy = 1;
        e->lazy_preload = t;
    }
    return true;
}
