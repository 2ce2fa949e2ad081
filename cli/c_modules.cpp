#include "c_modules.h"

#include <dlfcn.h>

#include <string>

#include "lua.hpp"

namespace zelcli {

namespace {

enum class Origin { this_program, tagged, untagged };

// Where the code at address lies: in the program itself, or in a shared
// object with or without the tag that this engine's lua.h puts into every
// object built with it.  The tag must be the object's own: one found in a
// library it links would prove nothing about its code.
Origin origin_of(void *address, std::string &object) {
    Dl_info code, self;
    if (!dladdr(address, &code) || !code.dli_fname) return Origin::this_program;
    if (dladdr(reinterpret_cast<void *>(&origin_of), &self) && self.dli_fbase == code.dli_fbase)
        return Origin::this_program;
    object = code.dli_fname;
    void *handle = dlopen(code.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    // The object is loaded (its code is running): failing to reopen it is
    // the loader's own failure, out of memory, and says nothing of the code.
    if (!handle) return Origin::this_program;
    Origin result = Origin::untagged;
    if (void *tag = dlsym(handle, "zel_lua_module_abi")) {
        Dl_info at;
        if (dladdr(tag, &at) && at.dli_fbase == code.dli_fbase &&
            *static_cast<const int *>(tag) == ZEL_LUA_MODULE_ABI)
            result = Origin::tagged;
    }
    dlclose(handle);
    return result;
}

// Pushes the refusal of the opener on top, or returns false when it may run.
// module names the module that require looks for, or is null.
bool refuse(lua_State *L, const char *module) {
    lua_CFunction opener = lua_tocfunction(L, -1);
    if (!opener) return false;
    std::string object;
    if (origin_of(reinterpret_cast<void *>(opener), object) != Origin::untagged) return false;
    if (module)
        lua_pushfstring(L, "module '%s' in ", module);
    else
        lua_pushliteral(L, "");
    lua_pushfstring(L,
                    "'%s' was not built with this engine's Lua headers (their pseudo-indices differ from "
                    "stock Lua's); rebuild it with the headers of `pkg-config --cflags zel-lua`",
                    object.c_str());
    lua_concat(L, 2);
    return true;
}

int guarded_searcher(lua_State *L) {
    const char *name = luaL_checkstring(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    if (!refuse(L, name)) return 1;
    return lua_error(L);
}

// package.loadlib's way of failing: nil, the message and where it failed.
int guarded_loadlib(lua_State *L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 2, LUA_MULTRET);
    if (lua_gettop(L) != 1) return lua_gettop(L);
    if (!refuse(L, nullptr)) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    lua_pushliteral(L, "open");
    return 3;
}

} // namespace

void guard_c_modules(lua_State *L) {
    lua_getglobal(L, "package");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_getfield(L, -1, "loadlib");
    if (lua_isfunction(L, -1)) {
        lua_pushcclosure(L, guarded_loadlib, 1);
        lua_setfield(L, -2, "loadlib");
    } else {
        lua_pop(L, 1);
    }
    lua_getfield(L, -1, "loaders");
    if (lua_istable(L, -1)) {
        int n = static_cast<int>(lua_objlen(L, -1));
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, -1, i);
            lua_pushcclosure(L, guarded_searcher, 1);
            lua_rawseti(L, -2, i);
        }
    }
    lua_pop(L, 2);
}

} // namespace zelcli
