// The "lua" host class: engine creation and destruction, the registry link
// between a Lua state and its engine, and the stack accessors.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine_internal.h"
#include "engine_state.h"
#include "run_scope.h"

#include <new>

HostClass *lua_class = nullptr;

namespace zel {

Symbol *sym(const char *text) { return host_intern_symbol(text); }

lua_State *state_of(LuaObject *x) { return x ? x->state : nullptr; }

const char *error_text(lua_State *L, int index) {
    const char *text = lua_tostring(L, index);
    return text ? text : "(error object is not a string)";
}

void post_exception(EngineState *e, const char *where, const std::exception &ex) noexcept {
    bool memory = dynamic_cast<const std::bad_alloc *>(&ex) != nullptr;
    const char *text = memory ? "not enough memory" : ex.what();
    try {
        if (e) {
            char report[kReportSize];
            std::snprintf(report, sizeof report, memory ? "memory error:\n%s" : "runtime error:\n%s", text);
            deliver_report(e, report);
        } else {
            host_post_error(nullptr, "%s: %s", where, text);
        }
    } catch (...) {
        // Nothing more can be said: the console itself cannot allocate.
    }
}

bool acceptable_index(lua_State *L, int64_t index) {
    if (index == LUA_REGISTRYINDEX || index == LUA_GLOBALSINDEX) return true;
    int64_t top = lua_gettop(L);
    if (index > 0) return index <= top;
    if (index < 0) return -index <= top;
    return false;
}

} // namespace zel

using zel::acceptable_index;
using zel::state_of;

namespace {

const char kUdataField[] = "LUA_UDATA_REGISTRY_FIELD";
const char kTraceField[] = "DEBUG_STACKTRACE";

// Puts the searcher second in package.loaders, as lua_zel_add_loader does,
// without calling table.insert: at creation no script can have changed it.
void insert_searcher(lua_State *L, lua_CFunction searcher) {
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "loaders");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 2);
        lua_zel_add_loader(L, searcher);
        return;
    }
    int n = static_cast<int>(lua_objlen(L, -1));
    for (int i = n; i >= 2; --i) {
        lua_rawgeti(L, -1, i);
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushcfunction(L, searcher);
    lua_rawseti(L, -2, 2);
    lua_pop(L, 2);
}

// Room for what the standard libraries put into the globals (39 names) and
// into the table of loaded modules (9), so that opening them does not grow
// either table step by step.
const int kGlobalSlots = 39;
const int kLoadedSlots = 9;

// Puts presized, still empty tables in place of the fresh state's empty
// globals table and before its first module is loaded.  The running
// function's environment is replaced too: the functions made from here on
// take theirs from it.
void presize_globals(lua_State *L) {
    lua_createtable(L, 0, kGlobalSlots);
    lua_pushvalue(L, -1);
    lua_replace(L, LUA_GLOBALSINDEX);
    lua_replace(L, LUA_ENVIRONINDEX);
    lua_createtable(L, 0, kLoadedSlots);
    lua_setfield(L, LUA_REGISTRYINDEX, "_LOADED");
}

// The steps of creation that call into Lua run protected, so that a memory
// error while opening the libraries fails the creation instead of ending
// the process.
int setup_state(lua_State *L) {
    auto *x = static_cast<LuaObject *>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    // Nothing made here is garbage: the collector waits until the libraries
    // are open, as in the standalone interpreter.
    lua_gc(L, LUA_GCSTOP, 0);
    presize_globals(L);
    luaL_openlibs(L);
    lua_getglobal(L, "debug");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "traceback");
        lua_remove(L, -2);
    }
    lua_setfield(L, LUA_REGISTRYINDEX, kTraceField);
    insert_searcher(L, lua_module_find);
    lua_push_udata(L, x);
    lua_settop(L, 0);
    lua_gc(L, LUA_GCRESTART, 0);
    return 0;
}

template <typename F> HostMethod method(F f) { return reinterpret_cast<HostMethod>(f); }

} // namespace

void zel_lua_init(void) try {
    if (lua_class) return;
    HostClass *c = host_define_class("lua", method(lua_create), method(lua_free), sizeof(LuaObject), nullptr, 0);
    if (!c) return;
    host_add_method(c, method(lua_doscript), "doscript", A_SYM, 0);
    host_add_method(c, method(lua_dolisting), "dolisting", A_CANT, 0);
    host_add_method(c, method(lua_dostring), "dostring", A_CANT, 0);
    host_add_method(c, method(lua_dochunk), "dochunk", A_CANT, 0);
    host_add_method(c, method(lua_docall), "call", A_GIMME, 0);
    host_add_method(c, method(lua_trycall), "trycall", A_GIMME, 0);
    host_add_method(c, method(lua_getstate), "getstate", 0);
    host_add_method(c, method(lua_lua_pop), "lua_pop", A_CANT, 0);
    host_add_method(c, method(lua_lua_type), "lua_type", A_CANT, 0);
    host_add_method(c, method(lua_lua_isboolean), "lua_isboolean", A_CANT, 0);
    host_add_method(c, method(lua_lua_isuserdata), "lua_isuserdata", A_CANT, 0);
    host_add_method(c, method(lua_lua_isstring), "lua_isstring", A_CANT, 0);
    host_add_method(c, method(lua_lua_toboolean), "lua_toboolean", A_CANT, 0);
    host_add_method(c, method(lua_lua_tostring), "lua_tostring", A_CANT, 0);
    host_add_method(c, method(lua_lua_touserdata), "lua_touserdata", A_CANT, 0);
    host_add_method(c, method(lua_lua_tonumber), "lua_tonumber", A_CANT, 0);
    host_add_method(c, method(lua_do_pcall), "do_pcall", A_CANT, 0);
    host_add_method(c, method(lua_clearstack), "clearstack", A_CANT, 0);
    host_add_method(c, method(lua_garbagecollect), "gc", A_CANT, 0);
    host_add_attribute(c, host_offset_attribute("owner", zel::sym("object"), 0x300, nullptr, nullptr,
                                                offsetof(LuaObject, owner)));
    host_add_attribute(c, host_offset_attribute("trace", zel::sym("long"), 0x300, nullptr, nullptr,
                                                offsetof(LuaObject, trace)));
    zel::add_limit_attributes(c);
    host_register_class(zel::sym("nobox"), c);
    lua_module_init();
    zel::bridge_init();
    lua_class = c;
} catch (const std::exception &e) {
    // The classes stay undefined (lua_class null): a later call tries again,
    // and lua_create reports the failure.
    zel::post_exception(nullptr, "zel_lua_init", e);
}

LuaObject *lua_create(void) {
    zel_lua_init();
    LuaObject *x = nullptr;
    try {
        if (lua_class) x = static_cast<LuaObject *>(host_instantiate(lua_class));
    } catch (const std::exception &) {
        x = nullptr;
    }
    if (!x) {
        host_post_error(nullptr, "failed to allocate Lua object");
        return nullptr;
    }
    x->owner = nullptr;
    x->trace = 1;
    x->state = zel::new_engine_state(x);
    int status = x->state ? lua_cpcall(x->state, setup_state, x) : LUA_ERRMEM;
    if (status != 0) {
        // Opening the libraries deep in a nearly full C stack fails with
        // the stack check's own message; anything else is out of memory.
        if (status == LUA_ERRRUN && lua_isstring(x->state, -1))
            host_post_error(nullptr, "failed to create Lua object: %s", lua_tostring(x->state, -1));
        else
            host_post_error(nullptr, "failed to allocate Lua object");
        host_release_object(&x->header);   // closes the state, if any
        return nullptr;
    }
    return x;
}

// Called by the host's release, which then takes the record back: nothing
// may keep x.  Inside a run of the engine the state outlives the record
// until the outermost run returns.
void lua_free(LuaObject *x) {
    if (x && x->state) {
        lua_State *L = x->state;
        x->state = nullptr;
        zel::release_engine_state(L);
    }
}

void lua_push_udata(lua_State *L, LuaObject *x) {
    if (!L || !x) return;
    lua_pushstring(L, kUdataField);
    lua_pushlightuserdata(L, x);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

LuaObject *lua_to_udata(lua_State *L) {
    if (!L) return nullptr;
    // A freed engine whose close waits for its run to end has no record.
    if (zel::EngineState *e = zel::engine_state(L); e && !e->object) return nullptr;
    lua_pushstring(L, kUdataField);
    lua_rawget(L, LUA_REGISTRYINDEX);
    LuaObject *x = lua_isuserdata(L, -1) ? static_cast<LuaObject *>(lua_touserdata(L, -1)) : nullptr;
    lua_pop(L, 1);
    return x;
}

lua_State *lua_getstate(LuaObject *x) { return state_of(x); }

// ---- stack accessors ----------------------------------------------------------
// Each accepts any index: one that names no value reads as LUA_TNONE.

void lua_lua_pop(LuaObject *x, int64_t n) {
    lua_State *L = state_of(x);
    if (!L || n <= 0) return;
    int top = lua_gettop(L);
    lua_settop(L, n >= top ? 0 : static_cast<int>(-n - 1));
}

int64_t lua_lua_type(LuaObject *x, int64_t index) {
    lua_State *L = state_of(x);
    if (!L || !acceptable_index(L, index)) return LUA_TNONE;
    return lua_type(L, static_cast<int>(index));
}

int64_t lua_lua_isboolean(LuaObject *x, int64_t index) {
    lua_State *L = state_of(x);
    if (!L || !acceptable_index(L, index)) return 0;
    return lua_isboolean(L, static_cast<int>(index)) ? 1 : 0;
}

int64_t lua_lua_isuserdata(LuaObject *x, int64_t index) {
    lua_State *L = state_of(x);
    if (!L || !acceptable_index(L, index)) return 0;
    return lua_isuserdata(L, static_cast<int>(index));
}

int64_t lua_lua_isstring(LuaObject *x, int64_t index) {
    lua_State *L = state_of(x);
    if (!L || !acceptable_index(L, index)) return 0;
    return lua_isstring(L, static_cast<int>(index));
}

int64_t lua_lua_toboolean(LuaObject *x, int64_t index) {
    lua_State *L = state_of(x);
    if (!L || !acceptable_index(L, index)) return 0;
    return lua_toboolean(L, static_cast<int>(index));
}

// Converting a number makes a string, and the collector step that may follow
// runs finalizers, which may free the engine: the text is then gone too.
const char *lua_lua_tostring(LuaObject *x, int64_t index) {
    zel::EngineScope scope(x);
    if (!scope || !acceptable_index(scope.state(), index)) return nullptr;
    const char *text = lua_tolstring(scope.state(), static_cast<int>(index), nullptr);
    return scope.object() ? text : nullptr;
}

void *lua_lua_touserdata(LuaObject *x, int64_t index) {
    lua_State *L = state_of(x);
    if (!L || !acceptable_index(L, index)) return nullptr;
    return lua_touserdata(L, static_cast<int>(index));
}

void lua_lua_tonumber(LuaObject *x, int64_t index, double *out) {
    if (!out) return;
    lua_State *L = state_of(x);
    *out = (L && acceptable_index(L, index)) ? lua_tonumber(L, static_cast<int>(index)) : 0.0;
}

void lua_clearstack(LuaObject *x) {
    if (lua_State *L = state_of(x)) lua_settop(L, 0);
}

// Finalizers may free the engine; its state then closes once they are done.
void lua_garbagecollect(LuaObject *x) {
    zel::EngineScope scope(x);
    if (scope) lua_gc(scope.state(), LUA_GCCOLLECT, 0);
}
