// What a script is told when it calls a string.  A class metatable holds a
// typed method as the name of its first argument type ("A_LONG"), so
// w:sum(2, 3) calls a string; the message then names the entry as an
// attribute of the class and says how the method is called.  Any other call
// of a string fails with the text Lua itself gives.
#include "zel_bridge_internal.h"

#include <cstring>

using namespace zel;

namespace {

// Whether the string at index is the name of an argument type, as the
// method entries of class metatables hold them.
bool is_type_name(lua_State *L, int index)
{
    for (int code = A_LONG; code <= A_USURP_LOW; ++code) {
        lua_push_atom_type(L, code);
        bool same = lua_rawequal(L, -1, index) != 0;
        lua_pop(L, 1);
        if (same)
            return true;
    }
    return false;
}

// Pushes the message for a call of the string at argument 1 made as
// w:name(...) or w.name(w, ...) on a wrapper w whose class metatable holds
// that very string under name; returns false, pushing nothing, for any
// other call.
bool push_attribute_message(lua_State *L, const char *name)
{
    if (!name || !lua_to_zel_object(L, 2) || !lua_getmetatable(L, 2))
        return false;
    int mt = lua_gettop(L);
    lua_getfield(L, mt, name);
    bool held = lua_rawequal(L, -1, 1) != 0;
    lua_getfield(L, mt, "zelclass");
    const char *cls = lua_tostring(L, -1);
    if (!held || !cls) {
        lua_settop(L, mt - 1);
        return false;
    }
    const char *value = lua_tostring(L, 1);
    if (is_type_name(L, 1))
        lua_pushfstring(L,
                        "attempt to call '%s', an attribute of class %s holding \"%s\": a method with typed "
                        "arguments is called with zel.call(object, \"%s\", ...)",
                        name, cls, value, name);
    else
        lua_pushfstring(L, "attempt to call '%s', an attribute of class %s holding \"%s\", not a function", name,
                        cls, value);
    lua_replace(L, mt);
    lua_settop(L, mt);
    return true;
}

// The "__call" of strings: always raises.  How the string was reached
// (method, field, global, local, upvalue) is read from the calling
// instruction, as Lua's own message does.
int string_call(lua_State *L)
try {
    luaL_checkstack(L, 6, "reporting a call of a string");
    lua_Debug ar;
    const char *what = nullptr;
    const char *name = nullptr;
    if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar)) {
        what = ar.namewhat;
        name = ar.name;
    }
    // Lua names the hidden locals of a generic for "(for generator)"; its
    // own message leaves them out.
    bool named = what && *what && name && name[0] != '(';
    luaL_where(L, 1);
    bool attribute = named && (!std::strcmp(what, "method") || !std::strcmp(what, "field")) &&
                     push_attribute_message(L, name);
    if (!attribute) {
        if (named)
            lua_pushfstring(L, "attempt to call %s '%s' (a string value)", what, name);
        else
            lua_pushliteral(L, "attempt to call a string value");
    }
    lua_concat(L, 2);
    return lua_error(L);
}
ZEL_LUA_CATCH(L)

} // namespace

void zel::install_string_call(lua_State *L)
{
    luaL_checkstack(L, 3, "opening zel");
    lua_pushliteral(L, "");
    if (!lua_getmetatable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    // A "__call" a script gave strings before is its own and stays.
    lua_pushliteral(L, "__call");
    lua_rawget(L, -2);
    bool taken = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!taken) {
        lua_pushliteral(L, "__call");
        lua_pushcfunction(L, string_call);
        lua_rawset(L, -3);
    }
    lua_pop(L, 2);
}
