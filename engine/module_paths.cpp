// The engine's default module paths.  Its own folders follow from where the
// library is installed: the shared library lives in <prefix>/<libdir>, C
// modules built for the engine in <prefix>/<libdir>/zel-lua/5.1 and Lua
// modules in <prefix>/<datadir>/zel-lua/5.1, whatever prefix `cmake
// --install --prefix` chose.  The zel command, which carries the library,
// is in <prefix>/<bindir>.  A library linked into another program (the
// static archive), or one found outside <prefix>/<libdir>, uses the prefix it
// was configured with.
//
// The places are found once, from the loader's record of the library, into
// static buffers: opening the package library allocates nothing here,
// raises nothing and needs little stack (engines run on small stacks too).
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zel_lua.h"

#ifndef ZEL_INSTALL_PREFIX
#error "ZEL_INSTALL_PREFIX, ZEL_INSTALL_LIBDIR and ZEL_INSTALL_DATADIR come from the build"
#endif

namespace {

constexpr char kVersionDir[] = "zel-lua/5.1";

// Stock Lua's folders of pure-Lua modules, as Debian's lua5.1 searches them.
constexpr char kSharedLuaFolders[] =
    "/usr/local/share/lua/5.1/?.lua;/usr/local/share/lua/5.1/?/init.lua;"
    "/usr/local/lib/lua/5.1/?.lua;/usr/local/lib/lua/5.1/?/init.lua;"
    "/usr/share/lua/5.1/?.lua;/usr/share/lua/5.1/?/init.lua";

struct ModulePlaces {
    char lua_dir[PATH_MAX];
    char c_dir[PATH_MAX];
    char path[4 * PATH_MAX + sizeof kSharedLuaFolders];
    char cpath[2 * PATH_MAX + 64];
    // Scratch space for finding them.
    char folder[PATH_MAX], prefix[PATH_MAX], libdir[PATH_MAX], datadir[PATH_MAX];
};
ModulePlaces g_places;

// dir joined with a relative part, or part alone when it is absolute; false
// when it does not fit.
bool join(char *out, size_t size, const char *dir, const char *part) {
    int n = part[0] == '/' ? std::snprintf(out, size, "%s", part)
                           : std::snprintf(out, size, "%s%s%s", dir, std::strcmp(dir, "/") == 0 ? "" : "/", part);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// Cuts a resolved path to its folder.
bool to_folder(char *path) {
    char *slash = std::strrchr(path, '/');
    if (!slash) return false;
    if (slash == path) slash[1] = '\0';
    else *slash = '\0';
    return true;
}

// True when the program names itself by the library's SONAME, as the zel
// command does, which carries the library instead of loading it.
bool program_is_the_library(const link_map *map) {
    const char *strings = nullptr;
    size_t soname = 0;
    bool has_soname = false;
    for (const ElfW(Dyn) *d = map->l_ld; d && d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char *>(d->d_un.d_ptr);
        else if (d->d_tag == DT_SONAME) {
            soname = d->d_un.d_val;
            has_soname = true;
        }
    }
    if (!strings || !has_soname) return false;
    if (reinterpret_cast<uintptr_t>(strings) < map->l_addr) strings += map->l_addr;
    constexpr char kName[] = "libZelLuaImpl.so.";
    return std::strncmp(strings + soname, kName, sizeof kName - 1) == 0;
}

// The resolved folder of the shared library or, when the program names
// itself by the library's SONAME (in_program), of the program; false when
// the library is part of another program or cannot be found.
bool library_folder(char *out, bool *in_program) {
    Dl_info info;
    link_map *map = nullptr;
    *in_program = false;
    if (!dladdr1(reinterpret_cast<void *>(&zel_lua_default_path), &info, reinterpret_cast<void **>(&map),
                 RTLD_DL_LINKMAP) ||
        !map || !map->l_name)
        return false;
    if (map->l_name[0]) return realpath(map->l_name, out) && to_folder(out);
    if (!program_is_the_library(map)) return false;
    *in_program = true;
    // The kernel's record of the program is resolved already.
    ssize_t n = readlink("/proc/self/exe", out, PATH_MAX - 1);
    if (n <= 0) return false;
    out[n] = '\0';
    return to_folder(out);
}

// The prefix of a folder that ends with the configured relative libdir (or
// bindir), or false.
bool prefix_of(const char *folder, char *prefix, const char *libdir = ZEL_INSTALL_LIBDIR) {
    size_t n = std::strlen(folder), m = std::strlen(libdir);
    if (libdir[0] == '/' || m == 0 || m >= n || folder[n - m - 1] != '/' || std::strcmp(folder + n - m, libdir) != 0)
        return false;
    size_t len = n - m - 1;
    if (len == 0) len = 1;   // the library in /<libdir>: the prefix is /
    std::memcpy(prefix, folder, len);
    prefix[len] = '\0';
    return true;
}

bool find_places(ModulePlaces &p) {
    char *folder = p.folder, *prefix = p.prefix, *libdir = p.libdir, *datadir = p.datadir;
    bool in_program = false;
    bool found = library_folder(folder, &in_program);
    if (found && in_program && prefix_of(folder, prefix, ZEL_INSTALL_BINDIR)) {
        if (!join(libdir, PATH_MAX, prefix, ZEL_INSTALL_LIBDIR)) return false;
    } else if (found && !in_program) {
        if (!prefix_of(folder, prefix)) std::snprintf(prefix, PATH_MAX, "%s", ZEL_INSTALL_PREFIX);
        std::snprintf(libdir, PATH_MAX, "%s", folder);
    } else {
        std::snprintf(prefix, PATH_MAX, "%s", ZEL_INSTALL_PREFIX);
        if (!join(libdir, PATH_MAX, prefix, ZEL_INSTALL_LIBDIR)) return false;
    }
    if (!join(datadir, PATH_MAX, prefix, ZEL_INSTALL_DATADIR) ||
        !join(p.lua_dir, sizeof p.lua_dir, datadir, kVersionDir) ||
        !join(p.c_dir, sizeof p.c_dir, libdir, kVersionDir))
        return false;
    // Installed into /usr, as a distribution's package is, the engine also
    // searches the folders of /usr/local, where a local administrator's
    // modules go, before its own, as Lua's own paths do.
    bool system = std::strcmp(prefix, "/usr") == 0;
    const char *local_lua = system ? "/usr/local/share/zel-lua/5.1/?.lua;/usr/local/share/zel-lua/5.1/?/init.lua;" : "";
    const char *local_c = system ? "/usr/local/lib/zel-lua/5.1/?.so;" : "";
    int n = std::snprintf(p.path, sizeof p.path, "./?.lua;%s%s/?.lua;%s/?/init.lua;%s", local_lua, p.lua_dir,
                          p.lua_dir, kSharedLuaFolders);
    int m = std::snprintf(p.cpath, sizeof p.cpath, "./?.so;%s%s/?.so", local_c, p.c_dir);
    return n > 0 && static_cast<size_t>(n) < sizeof p.path && m > 0 && static_cast<size_t>(m) < sizeof p.cpath;
}

const ModulePlaces &places() {
    static const bool found = [] {
        if (find_places(g_places)) return true;
        // Paths too long for the buffers: the current folder only.
        g_places.lua_dir[0] = g_places.c_dir[0] = '\0';
        std::snprintf(g_places.path, sizeof g_places.path, "./?.lua");
        std::snprintf(g_places.cpath, sizeof g_places.cpath, "./?.so");
        return false;
    }();
    (void)found;
    return g_places;
}

} // namespace

const char *zel_lua_default_path(int cpath) {
    return cpath ? places().cpath : places().path;
}

const char *zel_lua_module_dir(int c) {
    return c ? places().c_dir : places().lua_dir;
}
