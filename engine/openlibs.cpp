// Opening the standard libraries and registering the built-in modules, the
// listing reader, and the functions through which host components open and
// register native modules and searchers.
#include <cstdio>
#include <cstring>

#include "cxx_errors.h"
#include "engine_internal.h"
#include "error_frames.h"
#include "lazy_table.h"
#include "listing_module.h"

using zel::error_text;

void zel::check_module_loaded(lua_State *L, int status) {
    if (status == LUA_ERRMEM) raise_memory_error(L);
    if (status != 0) luaL_error(L, "error loading module: %s", error_text(L, -1));
}

namespace {

struct LibEntry {
    const char *name;
    lua_CFunction opener;
};

const LibEntry lualibs[] = {
    {"", luaopen_base},      {LUA_LOADLIBNAME, luaopen_package}, {LUA_TABLIBNAME, luaopen_table},
    {LUA_IOLIBNAME, luaopen_io}, {LUA_OSLIBNAME, luaopen_os},   {LUA_STRLIBNAME, luaopen_string},
    {LUA_MATHLIBNAME, luaopen_math}, {LUA_DBLIBNAME, luaopen_debug},
};

// Runs the opener of the library at index 1 with the library's name: the
// C functions it makes are plain (error_frames.h).  Each opener runs in a
// function of its own, as lua_call of the opener would run it: the io
// library sets its running function's environment for the functions it
// makes.
int open_plain_library(lua_State *L) {
    const auto *lib = static_cast<const LibEntry *>(lua_touserdata(L, 1));
    lua_remove(L, 1);
    zel_plain_functions(L, 1);
    int n = lib->opener(L);
    zel_plain_functions(L, 0);
    return n;
}

} // namespace

void luaL_openlibs(lua_State *L) {
    if (!L) return;
    for (const LibEntry &lib : lualibs) {
        lua_pushcfunction(L, open_plain_library);
        lua_pushlightuserdata(L, const_cast<LibEntry *>(&lib));
        lua_pushstring(L, lib.name);
        lua_call(L, 2, 0);
    }
    // The package library reads package.preload each time, so the new table
    // is the one require searches.  An engine's makes its entries on first
    // use; any other is filled now, with room for every built-in module.
    lua_getglobal(L, "package");
    if (!zel::push_lazy_preload(L)) {
        lua_createtable(L, 0, zel_preload_count);
        for (const ZelPreloadEntry *e = zel_preload_table; e->name; ++e) {
            lua_pushcfunction(L, e->opener);
            lua_setfield(L, -2, e->name);
        }
    }
    lua_setfield(L, -2, "preload");
    lua_settop(L, 0);
}

const char *ListingReader(lua_State *, void *reader, size_t *size) {
    auto *state = static_cast<ListingReaderState *>(reader);
    *size = 0;
    if (!state || !state->listing) return nullptr;
    for (;;) {
        const char *piece = state->listing[state->index];
        if (!piece) return nullptr;   // the end stays the end on later calls
        ++state->index;
        size_t n = std::strlen(piece);
        if (n == 0) continue;          // an empty piece would end the chunk
        *size = n;
        return piece;
    }
}

int zel_open_listing_module(lua_State *L, Listing listing, const char *name) {
    ListingReaderState reader{listing, 0};
    int loaded = lua_load(L, ListingReader, &reader, name);
    zel::check_module_loaded(L, loaded);
    lua_pushstring(L, name);
    // Unprotected: a body that fails makes the require fail with its error,
    // status and traceback, and require leaves the module unloaded.
    lua_call(L, 1, 1);
    return 1;
}

namespace {

// loader(part name): upvalue 1 the parts, upvalue 2 the values of the parts
// run so far, which also holds the loader itself at index 1.
int load_part(lua_State *L) {
    const char *want = luaL_checkstring(L, 1);
    lua_settop(L, 1);
    lua_pushvalue(L, 1);
    lua_rawget(L, lua_upvalueindex(2));
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
    const auto *parts = static_cast<const ZelListingPart *>(lua_touserdata(L, lua_upvalueindex(1)));
    for (const ZelListingPart *p = parts; p && p->name; ++p) {
        if (std::strcmp(p->name, want) != 0) continue;
        ListingReaderState reader{p->listing, 0};
        int loaded = lua_load(L, ListingReader, &reader, p->name);
        zel::check_module_loaded(L, loaded);
        lua_pushstring(L, p->name);
        lua_rawgeti(L, lua_upvalueindex(2), 1);
        lua_call(L, 2, 1);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_pushboolean(L, 1);
        }
        lua_pushvalue(L, 1);
        lua_pushvalue(L, -2);
        lua_rawset(L, lua_upvalueindex(2));
        return 1;
    }
    return luaL_error(L, "no part %s in the module", want);
}

} // namespace

int zel_open_listing_module_parts(lua_State *L, Listing listing, const char *name,
                                  const ZelListingPart *parts) {
    ListingReaderState reader{listing, 0};
    int loaded = lua_load(L, ListingReader, &reader, name);
    zel::check_module_loaded(L, loaded);
    lua_pushstring(L, name);
    lua_pushlightuserdata(L, const_cast<ZelListingPart *>(parts));
    lua_newtable(L);
    lua_pushvalue(L, -2);
    lua_pushvalue(L, -2);
    lua_pushcclosure(L, load_part, 2);
    // the loader, kept in its own table for the parts it hands itself to
    lua_pushvalue(L, -1);
    lua_rawseti(L, -3, 1);
    lua_replace(L, -3);
    lua_pop(L, 1);
    lua_call(L, 2, 1);
    return 1;
}

void lua_zel_openlib(lua_State *L, lua_CFunction opener, const char *name) {
    if (!L) return;
    if (opener) {
        lua_pushcfunction(L, opener);
        lua_pushstring(L, name ? name : "");
        if (lua_pcall(L, 1, LUA_MULTRET, 0) != 0) std::printf("error: %s\n", error_text(L, -1));
    }
    lua_settop(L, 0);
}

void lua_zel_preloadlib(lua_State *L, lua_CFunction opener, const char *name) {
    if (!L) return;
    if (opener && name) {
        lua_getglobal(L, "package");
        if (lua_istable(L, -1)) {
            lua_getfield(L, -1, "preload");
            if (lua_istable(L, -1)) {
                lua_pushcfunction(L, opener);
                lua_setfield(L, -2, name);
            }
        }
    }
    lua_settop(L, 0);
}

namespace {

// Pushes t[key] for a global table t, or nil when the global is no table.
void push_field_of_global(lua_State *L, const char *global, const char *key) {
    lua_getglobal(L, global);
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, key);
        lua_remove(L, -2);
    } else {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
}

} // namespace

void lua_zel_add_loader(lua_State *L, lua_CFunction searcher) {
    if (!L || !searcher) return;
    push_field_of_global(L, "table", "insert");
    push_field_of_global(L, "package", "loaders");
    lua_pushinteger(L, 2);
    lua_pushcfunction(L, searcher);
    if (lua_pcall(L, 3, 0, 0) != 0) {
        host_post_error(nullptr, "lua error loading adding loader: %s", error_text(L, -1));
        lua_pop(L, 1);
    }
}
