// The engine's default module paths.  Its own folders follow from where the
// library is installed: the shared library lives in <prefix>/<libdir>, C
// modules built for the engine in <prefix>/<libdir>/zel-lua/5.1 and Lua
// modules in <prefix>/<datadir>/zel-lua/5.1, whatever prefix `cmake
// --install --prefix` chose.  A library linked into a program (the static
// archive), or one found outside <prefix>/<libdir>, uses the prefix it was
// configured with.
//
// The places are found once, from the loader's record of the library, into
// static buffers: opening the package library allocates nothing here,
// raises nothing and needs little stack (engines run on small stacks too).
#include <dlfcn.h>
#include <limits.h>
#include <link.h>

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

// The folder holding the shared library, resolved; false when the library
// is part of the program itself or cannot be found.
bool library_folder(char *out) {
    Dl_info info;
    link_map *map = nullptr;
    if (!dladdr1(reinterpret_cast<void *>(&zel_lua_default_path), &info, reinterpret_cast<void **>(&map),
                 RTLD_DL_LINKMAP) ||
        !map || !map->l_name || !map->l_name[0])
        return false;
    if (!realpath(map->l_name, out)) return false;
    char *slash = std::strrchr(out, '/');
    if (!slash) return false;
    if (slash == out) slash[1] = '\0';
    else *slash = '\0';
    return true;
}

// The prefix of a library folder that ends with the configured relative
// libdir, or false.
bool prefix_of(const char *folder, char *prefix) {
    const char *libdir = ZEL_INSTALL_LIBDIR;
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
    if (library_folder(folder)) {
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
