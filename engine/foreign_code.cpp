// Code from outside the library that must not run in an engine: a C module
// or a host program built with stock Lua headers (their pseudo-indices
// differ from this engine's, so such code crashes on its first use of one),
// and a second copy of a module the engine has built in (it would replace
// the built-in one's functions in shared registry entries and be unloaded
// before the built-in's objects are freed).  Each is refused before any of
// its code runs, with a message naming the cause.  Lua's loaders and
// lua_newstate call these (patches/lua5.1).
//
// Objects built with this engine's headers define the tag
// zel_lua_module_abi, whose first member is the headers' ABI, and depend on
// zel_lua_needs_zel_engine (see the configured lua.h); the dependency shows
// in the object's dynamic strings even when the tag is hidden.
#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "listing_module.h"
#include "lua.hpp"

namespace {

constexpr char kTag[] = "zel_lua_module_abi";
constexpr char kDependency[] = "zel_lua_needs_zel_engine";

// The loaded object holding addr: its name and its record; false when addr
// is in no loaded object.
bool object_of(const void *addr, const char **name, link_map **map) {
    Dl_info info;
    *map = nullptr;
    if (!dladdr1(addr, &info, reinterpret_cast<void **>(map), RTLD_DL_LINKMAP) || !*map) return false;
    *name = info.dli_fname && info.dli_fname[0] ? info.dli_fname : "the program";
    return true;
}

// True when the object's dynamic string table, which names every symbol it
// defines or needs from others, holds symbol.
bool names_symbol(const link_map *map, const char *symbol) {
    const char *strings = nullptr;
    size_t size = 0;
    for (const ElfW(Dyn) *d = map->l_ld; d && d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char *>(d->d_un.d_ptr);
        else if (d->d_tag == DT_STRSZ) size = d->d_un.d_val;
    }
    if (!strings || size == 0) return false;
    // The loader relocates these addresses in place on most machines, not on
    // all: an address below the object's base is still its own offset.
    if (reinterpret_cast<uintptr_t>(strings) < map->l_addr) strings += map->l_addr;
    // Every name in the table lies between two null bytes (the table starts
    // with one).
    char wanted[64];
    size_t n = std::strlen(symbol);
    if (n + 2 > sizeof wanted) return false;
    wanted[0] = '\0';
    std::memcpy(wanted + 1, symbol, n + 1);
    return memmem(strings, size, wanted, n + 2) != nullptr;
}

// The address range of this library's own loaded segments, found once.
struct Range {
    uintptr_t low = 0, high = 0;
};

int add_own_segments(dl_phdr_info *info, size_t, void *data) {
    auto *r = static_cast<Range *>(data);
    if (info->dlpi_addr != r->low) return 0;
    uintptr_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &p = info->dlpi_phdr[i];
        if (p.p_type == PT_LOAD && info->dlpi_addr + p.p_vaddr + p.p_memsz > high)
            high = info->dlpi_addr + p.p_vaddr + p.p_memsz;
    }
    r->high = high;
    return 1;
}

const Range &own_range() {
    static const Range range = [] {
        Range r;
        const char *name;
        link_map *map;
        if (!object_of(reinterpret_cast<const void *>(&own_range), &name, &map)) return r;
        r.low = map->l_addr;
        dl_iterate_phdr(add_own_segments, &r);
        return r;
    }();
    return range;
}

bool in_this_library(const void *addr) {
    const Range &r = own_range();
    auto a = reinterpret_cast<uintptr_t>(addr);
    return a >= r.low && a < r.high;
}

// The built-in module that a C opener named sym ("luaopen_a_b" for "a.b")
// would open, or nullptr.
const char *built_in_module(const char *sym) {
    constexpr char prefix[] = "luaopen_";
    if (std::strncmp(sym, prefix, sizeof prefix - 1) != 0) return nullptr;
    const char *wanted = sym + sizeof prefix - 1;
    for (const ZelPreloadEntry *e = zel_preload_table; e->name; ++e) {
        size_t i = 0;
        for (; e->name[i] && wanted[i]; ++i)
            if ((e->name[i] == '.' ? '_' : e->name[i]) != wanted[i]) break;
        if (!e->name[i] && !wanted[i]) return e->name;
    }
    return nullptr;
}

} // namespace

// For Lua's C loaders and package.loadlib: 1 when the C function f, found
// as sym in the loaded library lib, may run in this engine; otherwise 0 with
// the reason pushed.
int zel_check_c_function(lua_State *L, void *lib, lua_CFunction f, const char *sym) {
    const char *name;
    link_map *map;
    if (!object_of(reinterpret_cast<const void *>(f), &name, &map)) return 1;   // nothing to check against
    if (in_this_library(reinterpret_cast<const void *>(f))) return 1;            // the library's own openers
    if (const char *module = built_in_module(sym)) {
        lua_pushfstring(L,
                        "%s holds another copy of the module '%s', which is built into this engine, and is "
                        "refused: two copies would share the built-in one's registry entries; require \"%s\" "
                        "gives the built-in one",
                        name, module, module);
        return 0;
    }
    // The tag found must be the object's own: one found in a library the
    // object links proves nothing.
    const int *tag = static_cast<const int *>(dlsym(lib, kTag));
    const char *tag_object;
    link_map *tag_map;
    bool own_tag = tag && object_of(tag, &tag_object, &tag_map) && tag_map == map;
    if (own_tag && *tag == LUA_REGISTRYINDEX) return 1;
    if (own_tag) {
        lua_pushfstring(L,
                        "%s was built with the Lua headers of another version of this engine (pseudo-indices "
                        "from %d, this engine's from %d); rebuild it with the headers of `pkg-config --cflags "
                        "zel-lua`, or install it again with zel-luarocks",
                        name, *tag, LUA_REGISTRYINDEX);
    } else if (names_symbol(map, kDependency)) {
        lua_pushfstring(L,
                        "%s was built with this engine's Lua headers but hides the tag they define, %s (a version "
                        "script or a visibility setting keeps it out of the object's dynamic symbols); export it, "
                        "for example by naming it among the version script's global symbols",
                        name, kTag);
    } else {
        lua_pushfstring(L,
                        "%s was not built with this engine's Lua headers (their pseudo-indices differ from stock "
                        "Lua's); install it for this engine with zel-luarocks, or rebuild it with the headers of "
                        "`pkg-config --cflags zel-lua`",
                        name);
    }
    return 0;
}

// For lua_newstate and luaL_newstate: 1 when the code that called them,
// at caller, was built with this engine's headers; otherwise the cause is
// said on standard error (the program has no engine to report through) and
// the state is not made.
int zel_check_host(const void *caller) {
    if (in_this_library(caller)) return 1;
    const char *name;
    link_map *map;
    if (!object_of(caller, &name, &map)) return 1;
    if (names_symbol(map, kDependency) || names_symbol(map, kTag)) return 1;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "%s: compiled with stock Lua headers, whose pseudo-indices differ from this engine's "
                 "(libZelLuaImpl): it would crash on its first use of one, so no Lua state is made; compile "
                 "it with the headers of `pkg-config --cflags zel-lua`\n",
                 name);
    return 0;
}
