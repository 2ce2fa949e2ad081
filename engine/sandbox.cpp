// The sandbox profile, which a host sets on an engine that runs untrusted
// scripts.  In the engine's own state it replaces the standard functions
// that can end the host process, run programs or native code, or reach past
// Lua's rules (debug), and it confines the file functions to the folders
// the host names; the patched Lua core refuses precompiled chunks.  An
// engine without it is left as Lua makes it.
#include "sandbox.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cxx_errors.h"
#include "engine_internal.h"
#include "engine_state.h"
#include "lauxlib.h"
#include "run_scope.h"

namespace zel {

namespace {

// The folder in which os.tmpname and io.tmpfile make their files.
const char kTempFolder[] = "/tmp";

struct FreeBlock {
    void operator()(char *p) const noexcept { std::free(p); }
};

// The real path of a name that exists; false, with errno set, otherwise.
bool real_path(const char *name, std::string &out) {
    std::unique_ptr<char, FreeBlock> p(realpath(name, nullptr));
    if (!p) return false;
    out = p.get();
    return true;
}

bool under(const std::string &folder, const std::string &path) {
    if (folder == "/") return true;
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool inside_any(const std::vector<std::string> &folders, const std::string &path) {
    for (const std::string &folder : folders)
        if (under(folder, path)) return true;
    return false;
}

enum class Target { inside, outside, missing };

// Where a file name leads.  An existing name by its real path, links and
// ".." resolved; a name that does not exist yet (a file to be made) by the
// real path of its folder and its last part, which must be a plain name.
// A name whose folder does not exist either is missing: the operation fails
// on it by itself.  Whatever cannot be resolved and yet exists (a link to
// nothing, which a write would follow, a loop of links, a folder that may
// not be searched) counts as outside.
Target target_of(const std::vector<std::string> &folders, const char *name) {
    std::string real;
    if (real_path(name, real)) return inside_any(folders, real) ? Target::inside : Target::outside;
    if (errno != ENOENT && errno != ENOTDIR) return Target::outside;
    struct stat st;
    if (lstat(name, &st) == 0) return Target::outside;
    std::string path = name;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return Target::outside;
    if (!real_path(folder.c_str(), real))
        return errno == ENOENT || errno == ENOTDIR ? Target::missing : Target::outside;
    if (real != "/") real += '/';
    real += last;
    return inside_any(folders, real) ? Target::inside : Target::outside;
}

EngineState *sandboxed_engine(lua_State *L) {
    EngineState *e = engine_state(L);
    return e && e->sandboxed ? e : nullptr;
}

// ---- the functions put in place of the standard ones -------------------------

// Upvalue 1: the name of the refused function.
int refused(lua_State *L) {
    return luaL_error(L, "%s is not allowed in the sandbox profile", lua_tostring(L, lua_upvalueindex(1)));
}

// Calls upvalue 1, the standard function, with the arguments it was given.
int call_standard(lua_State *L) {
    int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, n, LUA_MULTRET);
    return lua_gettop(L);
}

// A file function under the profile.  Upvalues: the standard function, its
// name, and two bit sets of its arguments (bit i for argument i): those that
// are file names when they are strings, and those that must be strings.
int file_function(lua_State *L) try {
    const char *what = lua_tostring(L, lua_upvalueindex(2));
    auto names = lua_tointeger(L, lua_upvalueindex(3));
    auto required = lua_tointeger(L, lua_upvalueindex(4));
    for (int i = 1; i <= 2; ++i) {
        if (required & (1 << i)) luaL_checkstring(L, i);
        if ((names & (1 << i)) && lua_isstring(L, i)) sandbox_check_path(L, lua_tostring(L, i), what);
    }
    return call_standard(L);
}
ZEL_LUA_CATCH(L)

// os.tmpname and io.tmpfile make a file in the temporary folder: allowed
// when it is one of the profile's folders or inside one.  Upvalues: the
// standard function and its name.
int temp_file_function(lua_State *L) try {
    if (EngineState *e = sandboxed_engine(L)) {
        std::string real;
        if (!real_path(kTempFolder, real) || !inside_any(e->sandbox_folders, real))
            return luaL_error(L, "%s is not allowed in the sandbox profile (it makes a file in %s, outside its folders)",
                              lua_tostring(L, lua_upvalueindex(2)), kTempFolder);
    }
    return call_standard(L);
}
ZEL_LUA_CATCH(L)

// os.setlocale changes the locale of the whole process, the host and every
// engine with it; asking for it is harmless.  Upvalue 1: the standard one.
int setlocale_query(lua_State *L) {
    if (!lua_isnoneornil(L, 1))
        return luaL_error(L, "os.setlocale is not allowed in the sandbox profile, except to ask for the locale");
    return call_standard(L);
}

// The searcher of Lua files: the standard one's search of package.path
// (upvalue 1 is the package table), taking only files inside the profile's
// folders.
int lua_file_searcher(lua_State *L) try {
    const char *name = luaL_checkstring(L, 1);
    lua_getfield(L, lua_upvalueindex(1), "path");
    const char *path = lua_tostring(L, -1);
    if (!path) return luaL_error(L, "'package.path' must be a string");
    std::string file = name;
    for (char &c : file)
        if (c == '.') c = '/';
    const std::vector<std::string> *folders = nullptr;
    if (EngineState *e = sandboxed_engine(L)) folders = &e->sandbox_folders;
    std::string tried;
    for (const char *p = path; *p;) {
        const char *end = std::strchr(p, ';');
        if (!end) end = p + std::strlen(p);
        std::string candidate(p, end);
        p = *end ? end + 1 : end;
        if (candidate.empty()) continue;
        for (size_t at = candidate.find('?'); at != std::string::npos; at = candidate.find('?', at + file.size()))
            candidate.replace(at, 1, file);
        Target t = folders ? target_of(*folders, candidate.c_str()) : Target::inside;
        if (t == Target::outside) {
            tried += "\n\tno file '" + candidate + "' (outside the sandbox profile's folders)";
            continue;
        }
        FILE *f = t == Target::inside ? std::fopen(candidate.c_str(), "r") : nullptr;
        if (!f) {
            tried += "\n\tno file '" + candidate + "'";
            continue;
        }
        std::fclose(f);
        int status = luaL_loadfile(L, candidate.c_str());
        if (status == LUA_ERRMEM) raise_memory_error(L);
        if (status != 0)
            return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, candidate.c_str(),
                              lua_tostring(L, -1));
        return 1;
    }
    lua_pushlstring(L, tried.data(), tried.size());
    return 1;
}
ZEL_LUA_CATCH(L)

// In place of the searchers of C modules: a module not found otherwise is
// not found, and says why.
int c_module_searcher(lua_State *L) {
    luaL_checkstring(L, 1);
    lua_pushliteral(L, "\n\tno C module: C modules (package.cpath) are not allowed in the sandbox profile");
    return 1;
}

// ---- putting them in place ---------------------------------------------------------

// Pushes the table of a standard library ("_G" for the base library).
void push_library(lua_State *L, const char *library) {
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_getfield(L, -1, library);
    lua_remove(L, -2);
}

// True when the field of the table at index t is one of ours already.
bool replaced(lua_State *L, int t, const char *field, lua_CFunction ours) {
    lua_getfield(L, t, field);
    bool same = lua_tocfunction(L, -1) == ours;
    lua_pop(L, 1);
    return same;
}

std::string full_name(const char *library, const char *field) {
    return std::strcmp(library, "_G") == 0 ? field : std::string(library) + "." + field;
}

void refuse(lua_State *L, const char *library, const char *field) {
    push_library(L, library);
    if (lua_istable(L, -1) && !replaced(L, -1, field, refused)) {
        std::string name = full_name(library, field);
        lua_pushlstring(L, name.data(), name.size());
        lua_pushcclosure(L, refused, 1);
        lua_setfield(L, -2, field);
    }
    lua_pop(L, 1);
}

// Puts f in place of library.field, with the standard function as its first
// upvalue, its name as the second, and the n integers of extra after them.
void wrap(lua_State *L, const char *library, const char *field, lua_CFunction f, const lua_Integer *extra = nullptr,
          int n = 0) {
    int top = lua_gettop(L);
    push_library(L, library);
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, field);
        if (lua_isfunction(L, -1) && lua_tocfunction(L, -1) != f) {
            std::string name = full_name(library, field);
            lua_pushlstring(L, name.data(), name.size());
            for (int i = 0; i < n; ++i) lua_pushinteger(L, extra[i]);
            lua_pushcclosure(L, f, 2 + n);
            lua_setfield(L, top + 1, field);
        }
    }
    lua_settop(L, top);
}

struct FileFunction {
    const char *library, *field;
    int names, required;   // bit i: argument i
};

const FileFunction kFileFunctions[] = {
    {"io", "open", 1 << 1, 1 << 1},
    {"io", "lines", 1 << 1, 0},
    {"io", "input", 1 << 1, 0},
    {"io", "output", 1 << 1, 0},
    {"_G", "loadfile", 1 << 1, 0},
    {"_G", "dofile", 1 << 1, 0},
    {"os", "remove", 1 << 1, 1 << 1},
    {"os", "rename", 1 << 1 | 1 << 2, 1 << 1 | 1 << 2},
};

const char *const kRefused[][2] = {
    {"os", "exit"}, {"os", "execute"}, {"io", "popen"}, {"package", "loadlib"},
};

// Every function of the debug library but traceback.
void refuse_debug(lua_State *L) {
    push_library(L, "debug");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    std::vector<std::string> fields;
    for (lua_pushnil(L); lua_next(L, -2); lua_pop(L, 1))
        if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1)) fields.emplace_back(lua_tostring(L, -2));
    lua_pop(L, 1);
    for (const std::string &field : fields)
        if (field != "traceback") refuse(L, "debug", field.c_str());
}

// The standard searchers are the last three of package.loaders (a host's
// go second): files of package.path, of package.cpath, and the root of a
// dotted name on package.cpath.
void replace_searchers(lua_State *L) {
    push_library(L, "package");
    int package = lua_gettop(L);
    lua_getfield(L, package, "loaders");
    int loaders = lua_gettop(L);
    if (!lua_istable(L, loaders)) {
        lua_settop(L, package - 1);
        return;
    }
    int n = static_cast<int>(lua_objlen(L, loaders));
    lua_rawgeti(L, loaders, n);
    bool done = lua_tocfunction(L, -1) == c_module_searcher;
    lua_pop(L, 1);
    if (!done && n >= 3) {
        lua_pushvalue(L, package);
        lua_pushcclosure(L, lua_file_searcher, 1);
        lua_rawseti(L, loaders, n - 2);
        lua_pushcfunction(L, c_module_searcher);
        lua_rawseti(L, loaders, n - 1);
        lua_pushnil(L);
        lua_rawseti(L, loaders, n);
    }
    lua_settop(L, package - 1);
}

int apply_profile(lua_State *L) try {
    for (const auto &r : kRefused) refuse(L, r[0], r[1]);
    refuse_debug(L);
    for (const FileFunction &f : kFileFunctions) {
        const lua_Integer extra[] = {f.names, f.required};
        wrap(L, f.library, f.field, file_function, extra, 2);
    }
    wrap(L, "os", "tmpname", temp_file_function);
    wrap(L, "io", "tmpfile", temp_file_function);
    wrap(L, "os", "setlocale", setlocale_query);
    replace_searchers(L);
    return 0;
}
ZEL_LUA_CATCH(L)

} // namespace

void sandbox_check_path(lua_State *L, const char *path, const char *what) {
    EngineState *e = sandboxed_engine(L);
    if (e && target_of(e->sandbox_folders, path) == Target::outside)
        luaL_error(L, "%s of '%s' is not allowed in the sandbox profile (outside its folders)", what, path);
}

} // namespace zel

extern "C" int zel_refuses_binary_chunks(lua_State *L) { return zel::sandboxed_engine(L) != nullptr; }

int lua_set_sandbox(LuaObject *x, const char *const *folders) {
    zel::EngineScope scope(x);
    if (!scope) {
        host_post_error(nullptr, "lua_set_sandbox: no engine");
        return -1;
    }
    zel::EngineState *e = scope.engine();
    lua_State *L = scope.state();
    try {
        std::vector<std::string> resolved;
        for (const char *const *f = folders; f && *f; ++f) {
            std::string real;
            struct stat st;
            const char *why = nullptr;
            if (!zel::real_path(*f, real) || stat(real.c_str(), &st) != 0)
                why = std::strerror(errno);
            else if (!S_ISDIR(st.st_mode))
                why = "not a folder";
            if (why) {
                std::string text = std::string("sandbox profile: ") + *f + ": " + why;
                zel::deliver_report(e, text.c_str());
                return -1;
            }
            resolved.push_back(real);
        }
        e->sandbox_folders.swap(resolved);
        e->sandboxed = true;
        if (!e->sandbox_applied) {
            int top = lua_gettop(L);
            if (lua_cpcall(L, zel::apply_profile, nullptr) != 0) {
                std::string text = std::string("sandbox profile: ") + zel::error_text(L, -1);
                lua_settop(L, top);
                zel::deliver_report(e, text.c_str());
                return -1;
            }
            e->sandbox_applied = true;
        }
        return 0;
    } catch (const std::exception &ex) {
        zel::post_exception(e, "lua_set_sandbox", ex);
        return -1;
    }
}
