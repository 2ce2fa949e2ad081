// The module registry: host components publish Lua source under a module
// name, and every engine's require finds it through a searcher.
//
// Engines on any thread look names up while the publishing thread adds and
// removes modules, and the library takes no locks: the two tables are the
// host's hash tables, whose operations the host makes safe across threads,
// and an engine reads nothing of a module record itself.  What it reads is
// the module's source interned as a host Symbol, which lives as long as the
// process, so a module unpublished while a require on another thread is
// looking at it never leaves that require with freed memory.
#include <cstring>
#include <new>

#include "cxx_errors.h"
#include "engine_internal.h"

HostClass *lua_module_class = nullptr;
HostCommonSymbols *_common_symbols = nullptr;

namespace {

// Name -> the registered LuaModule, for the host's side: lookups by name
// and the destructor's test whether a record is the registered one.
HostObject *g_modules_hash = nullptr;
// Name -> the registered module's source Symbol, all that require reads.
HostObject *g_sources_hash = nullptr;
// One byte of the name array is kept for the terminator, so a name that passes the length check
// fits the strcpy in lua_module_new.
constexpr size_t kMaxName = sizeof(LuaModule::name) - 1;

// Null means absent, whether the name was never stored or lua_module_free stored a null under it.
LuaModule *registered(Symbol *name) {
    void *found = nullptr;
    host_table_lookup(g_modules_hash, name, &found, nullptr);
    return static_cast<LuaModule *>(found);
}

Symbol *published_source(Symbol *name) {
    void *found = nullptr;
    host_table_lookup(g_sources_hash, name, &found, nullptr);
    return static_cast<Symbol *>(found);
}

// Both tables exist before any engine can look: made at initialisation, or
// by the first publication when the library was not initialised.
void make_tables() {
    if (!g_modules_hash) g_modules_hash = host_table_new(0);
    if (!g_sources_hash) g_sources_hash = host_table_new(0);
}

} // namespace

HostCommonSymbols *common_symbols_init(void) {
    _common_symbols = host_common_symbols();
    return _common_symbols;
}

int lua_module_init(void) {
    common_symbols_init();
    HostClass *c = host_define_class("lua_module", reinterpret_cast<HostMethod>(lua_module_new),
                                     reinterpret_cast<HostMethod>(lua_module_free), sizeof(LuaModule), nullptr, 0);
    if (c) host_register_class(zel::sym("nobox"), c);
    lua_module_class = c;
    make_tables();
    return 0;
}

LuaModule *lua_module_new(Symbol *name, Listing listing) {
    if (!name || !name->s_name) {
        host_post_error(nullptr, "lua_module: a module needs a name");
        return nullptr;
    }
    if (std::strlen(name->s_name) > kMaxName) {
        host_post_error(nullptr, "lua_module: module name longer than %d characters: %.80s", static_cast<int>(kMaxName),
                        name->s_name);
        return nullptr;
    }
    LuaModule *m = nullptr;
    try {
        m = static_cast<LuaModule *>(host_mem_alloc(sizeof(LuaModule)));
        if (!m) return nullptr;
        std::strcpy(m->name, name->s_name);
        m->listing = listing;
        m->text = lua_get_buffer(listing);
        if (!m->text) throw std::bad_alloc();
        Symbol *source = host_intern_symbol(m->text);
        make_tables();
        // The first module published under a name is the one require finds.
        if (!registered(name) && source) {
            host_table_store(g_sources_hash, name, source);
            try {
                host_table_store(g_modules_hash, name, m);
            } catch (...) {
                host_table_store(g_sources_hash, name, nullptr);   // the entry exists: nothing to allocate
                throw;
            }
        }
        return m;
    } catch (const std::exception &e) {
        if (m) {
            lua_free_buffer(m->text);
            host_mem_free(m);
        }
        zel::post_exception(nullptr, "lua_module", e);
        return nullptr;
    }
}

void lua_module_free(LuaModule *m) {
    if (!m) return;
    // No name may lead to a freed record.  A null stored under the name reads
    // as absent, and the host interface has no removal.
    Symbol *name = host_intern_symbol(m->name);
    if (registered(name) == m) {
        host_table_store(g_sources_hash, name, nullptr);
        host_table_store(g_modules_hash, name, nullptr);
    }
    lua_free_buffer(m->text);
    m->text = nullptr;
    host_mem_free(m);
}

LuaModule *lua_module_get_module(Symbol *name) {
    if (!name) return nullptr;
    return registered(name);
}

// The text stays owned by the module and is valid until lua_module_free, so callers must neither
// free it nor keep it longer.
const char *lua_module_get_buffer(LuaModule *m) {
    if (!m) return nullptr;
    if (!m->text) m->text = lua_get_buffer(m->listing);
    return m->text;
}

int lua_module_load(lua_State *L) try {
    size_t len = 0;
    const char *text = lua_tolstring(L, lua_upvalueindex(1), &len);
    if (!text) return luaL_error(L, "error loading module: %s", "no source text");
    // Named by its module name, as the built-in modules are, so that a
    // report says which module failed.
    const char *name = lua_tostring(L, lua_upvalueindex(2));
    int loaded = luaL_loadbuffer(L, text, len, name ? name : "?");
    zel::check_module_loaded(L, loaded);
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
} ZEL_LUA_CATCH(L)

int lua_module_find(lua_State *L) try {
    if (lua_type(L, 1) != LUA_TSTRING) return luaL_error(L, "lua.module_find: invalid arguments");
    const char *name = lua_tostring(L, 1);
    Symbol *source = published_source(host_intern_symbol(name));
    if (source && source->s_name) {
        lua_pushstring(L, source->s_name);
        lua_pushvalue(L, 1);   // the module's name, under which it was published
        lua_pushcclosure(L, lua_module_load, 2);
        return 1;
    }
    // Each searcher's message is a line of require's report.
    lua_pushfstring(L, "\n\tno published module '%s'", name);
    return 1;
} ZEL_LUA_CATCH(L)
