// Host objects as Lua wrappers, their class metatables, method calls and
// attributes.
#include "zel_bridge_internal.h"

#include <cstdlib>
#include <cstring>

namespace zel {

Symbol *nobox_symbol()
{
    static Symbol *nobox = host_intern_symbol("nobox");
    return nobox;
}

void raise_host_error(lua_State *L, HostError err)
{
    switch (err) {
    // The host ran out of memory on the script's behalf: Lua's own memory
    // error, so that a host tells it from a fault of the script.
    case HOST_ERR_OUT_OF_MEM: raise_memory_error(L);
    case HOST_ERR_DUPLICATE: luaL_error(L, "zel duplicate error"); break;
    case HOST_ERR_INVALID_PTR: luaL_error(L, "zel invalid pointer error"); break;
    case HOST_ERR_GENERIC: luaL_error(L, "zel generic error"); break;
    default: break; // success, also for codes the host does not define
    }
}

void push_new_object(lua_State *L, HostObject *o, int collect)
{
    ObjectGuard guard(collect ? o : nullptr);
    lua_push_zel_object(L, o, collect);
    guard.dismiss();
}

} // namespace zel

using namespace zel;

namespace {

// Reached only as closures stored in class metatables.
int lua_zel_method_gimme(lua_State *L);
int lua_zel_method_0(lua_State *L);

// The wrapper block at index, or null when the value is not a wrapper.  Only
// full userdata of at least a wrapper's size are looked at, so that a foreign
// userdata given a "zelclass" metatable is never read past its end.  key, when
// given, is a stack index holding the string "zelclass" (an upvalue), which
// saves interning it again.  An argument of an engine's function is read in
// place.
ObjectWrapper *to_wrapper(lua_State *L, int index, int key = 0)
{
    ObjectWrapper *w = nullptr;
    if (int known = read_wrapper(L, index, &w); known >= 0)
        return w;
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(L) + index + 1;
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) < sizeof(ObjectWrapper))
        return nullptr;
    if (!lua_checkstack(L, 2) || !lua_getmetatable(L, index))
        return nullptr;
    if (key)
        lua_pushvalue(L, key);
    else
        lua_pushliteral(L, "zelclass");
    lua_rawget(L, -2);
    bool is_wrapper = lua_type(L, -1) == LUA_TSTRING;
    lua_pop(L, 2);
    return is_wrapper ? static_cast<ObjectWrapper *>(lua_touserdata(L, index)) : nullptr;
}

// The object of argument 1 for a method entry of one class's metatable,
// which it holds as upvalue mt: a wrapper carrying that very metatable is
// known without looking into it.  Any other value takes the general test.
HostObject *entry_object(lua_State *L, int mt)
{
    HostObject *object = nullptr;
    if (entry_wrapper(L, mt, &object))
        return object;
    ObjectWrapper *w = to_wrapper(L, 1);
    return w ? w->object : nullptr;
}

// Key of the registry table that maps method names (Lua strings) to their
// Symbols for the "call" and "method" functions.  Symbols live as long as
// the process, so an entry never goes stale; only names that were found as
// methods are entered, which bounds the table by the host's method names.
char symbol_cache_key;

} // namespace


// Pushes lua_zel_method_call as a closure over the symbol cache and the
// string "zelclass".
void zel::push_method_call(lua_State *L)
{
    luaL_checkstack(L, 3, "making the method call function");
    lua_pushlightuserdata(L, &symbol_cache_key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushlightuserdata(L, &symbol_cache_key);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_pushliteral(L, "zelclass");
    lua_pushcclosure(L, lua_zel_method_call, 2);
}

namespace {

void set_method_entries(lua_State *L, HostClass *c)
{
    if (!c->c_methods)
        return;
    int mt = lua_gettop(L);
    for (int64_t i = 1; i < c->c_methcount; ++i) {
        const HostMethodEntry &e = c->c_methods[i];
        if (!e.m_sym || !e.m_sym->s_name)
            continue;
        int first = static_cast<unsigned char>(e.m_type[0]);
        lua_pushstring(L, e.m_sym->s_name);
        if (first == A_GIMME || first == A_GIMMEBACK) {
            // The Symbol itself, so that a call never interns the name; the
            // name, by which "call" knows the entry stored under it.
            lua_pushlightuserdata(L, e.m_sym);
            lua_pushvalue(L, mt);
            lua_pushvalue(L, -3);
            lua_pushcclosure(L, lua_zel_method_gimme, 3);
        } else if (first == 0) {
            // The class rides along so that the function, which reads its
            // own class's record, is never handed an object of another class.
            lua_pushlightuserdata(L, reinterpret_cast<void *>(e.m_fun));
            lua_pushlightuserdata(L, c);
            lua_pushvalue(L, mt);
            lua_pushcclosure(L, lua_zel_method_0, 3);
        } else {
            lua_push_atom_type(L, first);
        }
        lua_rawset(L, mt);
    }
}

void set_function(lua_State *L, const char *key, lua_CFunction f)
{
    lua_pushcfunction(L, f);
    lua_setfield(L, -2, key);
}

// The class name of the wrapper at argument 1, which its metatable keeps
// also once the object is gone.
const char *wrapper_class_name(lua_State *L)
{
    luaL_checkstack(L, 2, "naming a class");
    if (!lua_getmetatable(L, 1))
        return "";
    lua_getfield(L, -1, "zelclass");
    const char *name = lua_tostring(L, -1);
    return name ? name : "";
}

// A wrapper whose object the host has released: the method is not what is
// missing, the object is.
[[noreturn]] void raise_released(lua_State *L, const char *what, const char *name)
{
    luaL_error(L, "attempt to %s '%s' of a %s object that was released", what, name, wrapper_class_name(L));
    std::abort(); // luaL_error does not return
}

// The three checks shared by every method call; returns the method's entry.
HostMethodEntry *method_entry(lua_State *L, HostObject *object, Symbol *name)
{
    if (!host_find_method(object, name)) {
        if (!object_is_live(object))
            raise_released(L, "call method", name->s_name);
        luaL_error(L, "object does not respond to selector %s", name->s_name);
    }
    HostMethodEntry *entry = host_method_record(host_class_of(object), name);
    if (!entry)
        luaL_error(L, "could not find method in class");
    return entry;
}

int push_result(lua_State *L, const Atom &result)
{
    // A C function has room for a few values; nil needs no more.
    if (result.a_type == A_NOTHING)
        lua_pushnil(L);
    else
        lua_zel_push_atom(L, result);
    return 1;
}

int lua_zel_method_gimme(lua_State *L);
void raise_call_error(lua_State *L, HostObject *object, Symbol *name, HostError err);

// The typed call of "call"/"method": the atoms from argument 3 on (or from
// one table there), the host's typed call, and its result (none for
// nothing).
int call_typed(lua_State *L, HostObject *object, Symbol *name)
{
    Atom atoms[max_atoms];
    int n = lua_istable(L, 3) ? gather_table_atoms(L, 3, atoms) : gather_atoms(L, 3, lua_gettop(L), atoms);
    Atom result;
    result.a_type = A_NOTHING;
    HostError err = host_call_method_typed(object, name, n, atoms, &result);
    if (err)
        raise_call_error(L, object, name, err);
    if (result.a_type == A_NOTHING)
        return 0;
    return push_result(L, result);
}

// The common case of "call": argument 1 is a wrapper whose class metatable
// holds, under the method's name, the entry this module made for a typed
// method of that class (a closure over the method's Symbol, the metatable
// itself and the name).  The entry then tells what the host's method record
// would: the Symbol, and that the method is typed.  Returns the number of
// results, or -1 (stack untouched) when the fast path does not apply.
int typed_entry_call(lua_State *L)
{
    HostObject *object = nullptr;
    Symbol *name = typed_entry(L, lua_zel_method_gimme, &object);
    if (!name || !object)
        return -1;
    return call_typed(L, object, name);
}

// Raises the error of a failed typed call.  The checks that name the
// missing method run only now, so that a call that works looks its method
// up once, in the host.
void raise_call_error(lua_State *L, HostObject *object, Symbol *name, HostError err)
{
    if (err == HOST_ERR_GENERIC || err == HOST_ERR_INVALID_PTR)
        method_entry(L, object, name);
    raise_host_error(L, err);
}

int nobox(lua_State *L, int collect)
{
    const char *name = luaL_checkstring(L, 1);
    Symbol *classname = host_intern_symbol(name);
    // Script values would reach such a constructor as made-up pointers.
    if (class_takes_raw_words(host_find_class(nobox_symbol(), classname)))
        return luaL_error(L, "class %s cannot be created from Lua", name);
    Atom atoms[max_atoms];
    int n = gather_atoms(L, 2, lua_gettop(L), atoms);
    reserve_host_memory(L, host_object_bytes);
    HostObject *o = host_create_object(nobox_symbol(), classname, n, atoms);
    count_host_object(L, o, host_object_bytes);
    push_new_object(L, o, collect);
    return 1;
}

} // namespace

ZEL_API void lua_push_zel_object(lua_State *L, HostObject *object, int collect)
{
    luaL_checkstack(L, 2, "pushing a host object");
    if (!object) {
        lua_pushnil(L);
        return;
    }
    // A pointer that is not a live object, such as a reference that outlived
    // its object, is handed over as it is and never wrapped.
    HostClass *c = object_is_live(object) ? host_class_of(object) : nullptr;
    if (!c) {
        lua_pushlightuserdata(L, object);
        return;
    }
    // The metatable comes first: once the userdata exists nothing below can
    // raise, so an owning wrapper is never lost half made.
    lua_zel_class_get(L, c);
    ObjectWrapper *w = static_cast<ObjectWrapper *>(lua_newuserdata(L, sizeof(ObjectWrapper)));
    w->object = object;
    w->collect = collect;
    lua_insert(L, -2);
    lua_setmetatable(L, -2);
}

ZEL_API HostObject *lua_to_zel_object(lua_State *L, int index)
{
    ObjectWrapper *w = to_wrapper(L, index);
    return w ? w->object : nullptr;
}

ZEL_API HostObject *lua_to_zel_object_typed(lua_State *L, int index, HostClass *c)
{
    HostObject *o = lua_to_zel_object(L, index);
    return o && c && host_class_of(o) == c ? o : nullptr;
}

ZEL_API void lua_zel_class_get(lua_State *L, HostClass *c)
{
    luaL_checkstack(L, 4, "building a class metatable");
    if (!c)
        luaL_error(L, "null class");
    lua_pushlightuserdata(L, c);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_isnil(L, -1))
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    Symbol *name = host_class_name(c);
    lua_pushstring(L, name && name->s_name ? name->s_name : "");
    lua_setfield(L, -2, "zelclass");
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    set_function(L, "__tostring", lua_zel_object_tostring);
    set_function(L, "__gc", lua_zel_object_gc);
    set_function(L, "ptr", lua_zel_object_ptr);
    push_method_call(L);
    lua_setfield(L, -2, "method");
    set_method_entries(L, c);
    // Registered only once complete, so a memory error while building never
    // leaves a half-made metatable behind for later wrappers.
    lua_pushlightuserdata(L, c);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

ZEL_API int lua_zel_object_gc(lua_State *L)
try {
    ObjectWrapper *w = to_wrapper(L, 1);
    if (w && w->collect && w->object) {
        HostObject *o = w->object;
        // A script may call __gc itself; the object must not be released a
        // second time, nor used after it is gone.
        w->collect = 0;
        w->object = nullptr;
        release_host_object(L, o);
        host_release_object(o);
    }
    return 0;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_zel_object_ptr(lua_State *L)
try {
    ObjectWrapper *w = to_wrapper(L, 1);
    if (!w)
        return 0;
    lua_pushlightuserdata(L, w->object);
    return 1;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_zel_object_tostring(lua_State *L)
try {
    ObjectWrapper *w = to_wrapper(L, 1);
    if (w && w->object) {
        Symbol *name = host_class_name_of(w->object);
        lua_pushfstring(L, "%s %p", name && name->s_name ? name->s_name : "", static_cast<void *>(w->object));
        return 1;
    }
    if (w) {
        // A wrapper whose object was released by a direct call of __gc.
        lua_getmetatable(L, 1);
        lua_getfield(L, -1, "zelclass");
        lua_pushfstring(L, "%s (released)", lua_tostring(L, -1));
        return 1;
    }
    // Any other value prints as the base library prints it without
    // metamethods.
    switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
        lua_pushvalue(L, 1);
        lua_tostring(L, -1);
        break;
    case LUA_TBOOLEAN:
        lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false");
        break;
    case LUA_TNIL:
    case LUA_TNONE:
        lua_pushliteral(L, "nil");
        break;
    default:
        lua_pushfstring(L, "%s: %p", luaL_typename(L, 1), lua_topointer(L, 1));
        break;
    }
    return 1;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_zel_object_nobox(lua_State *L)
try {
    return nobox(L, 1);
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_zel_object_nobox_nogc(lua_State *L)
try {
    return nobox(L, 0);
}
ZEL_LUA_CATCH(L)

/* ---- method calls and attributes ---------------------------------------- */

ZEL_API int lua_zel_method_call(lua_State *L)
try {
    // As the module's "call" and "method" and the metatables' "method" it
    // is a closure over the symbol cache and the key "zelclass"; pushed by a
    // host as a plain function it has neither.
    bool cached = lua_istable(L, lua_upvalueindex(1));
    if (cached) {
        if (int r = typed_entry_call(L); r >= 0)
            return r;
    }
    ObjectWrapper *w = to_wrapper(L, 1, cached ? lua_upvalueindex(2) : 0);
    HostObject *object = w ? w->object : nullptr;
    const char *text = luaL_checkstring(L, 2);
    if (!object)
        return luaL_error(L, "attempt to call method with no object");
    Symbol *name = nullptr;
    if (cached) {
        lua_pushvalue(L, 2);
        lua_rawget(L, lua_upvalueindex(1));
        name = static_cast<Symbol *>(lua_touserdata(L, -1));
        lua_pop(L, 1);
    }
    bool known = name != nullptr;
    if (!name)
        name = host_intern_symbol(text);
    HostMethodEntry *entry = host_method_record(host_class_of(object), name);
    if (!entry)
        entry = method_entry(L, object, name);
    if (!known && cached) {
        lua_pushvalue(L, 2);
        lua_pushlightuserdata(L, name);
        lua_rawset(L, lua_upvalueindex(1));
    }

    if (static_cast<unsigned char>(entry->m_type[0]) == A_CANT) {
        void *r = host_call_method_raw(object, name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr);
        if (!r)
            return 0;
        lua_pushlightuserdata(L, r);
        return 1;
    }

    return call_typed(L, object, name);
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_zel_method_parse(lua_State *L)
try {
    HostObject *object = lua_to_zel_object(L, 1);
    const char *text = luaL_checkstring(L, 2);
    if (!object)
        return luaL_error(L, "attempt to call method with no object");
    Symbol *name = host_intern_symbol(text);
    method_entry(L, object, name);

    const char *args = lua_isstring(L, 3) ? lua_tostring(L, 3) : nullptr;
    Atom result;
    result.a_type = A_NOTHING;
    raise_host_error(L, host_call_method_text(object, name, args, &result));
    return push_result(L, result);
}
ZEL_LUA_CATCH(L)

namespace {

// Raises the error of an attribute name the object does not have; returns
// when it has it.
void check_attribute(lua_State *L, HostObject *object, Symbol *name, const char *text)
{
    if (host_find_attribute(object, name))
        return;
    if (!object_is_live(object))
        raise_released(L, "use attribute", text);
    luaL_error(L, "%s is not a valid attribute", text);
}

} // namespace

ZEL_API int lua_zel_attr(lua_State *L)
try {
    HostObject *object = lua_to_zel_object(L, 1);
    const char *text = luaL_checkstring(L, 2);
    if (!object)
        return luaL_error(L, "%s is not a valid attribute", text);
    Symbol *name = symbol_of(L, 2);

    if (lua_gettop(L) < 3) {
        Atom field;
        if (read_attribute_field(object, name, &field))
            return push_result(L, field);
        // The host finds the attribute as it reads it; why a read gave
        // nothing is asked only then.
        int64_t count = 0;
        Atom *list = nullptr;
        HostError err = host_get_attribute_values(object, name, &count, &list);
        BlockGuard free_list(list);
        if (err == HOST_ERR_OUT_OF_MEM)
            raise_memory_error(L);
        if (count <= 0 || !list) {
            check_attribute(L, object, name, text);
            return luaL_error(L, "couldn't get values for attribute %s", text);
        }
        if (count == 1)
            return push_result(L, list[0]);
        luaL_checkstack(L, 2, "reading an attribute");
        lua_createtable(L, count < INT32_MAX ? static_cast<int>(count) : 0, 0);
        for (int64_t i = 0; i < count; ++i) {
            lua_zel_push_atom(L, list[i]);
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
        return 1;
    }

    check_attribute(L, object, name, text);
    Atom atoms[max_atoms];
    int n = lua_istable(L, 3) ? gather_table_atoms(L, 3, atoms) : gather_atoms(L, 3, 3, atoms);
    host_set_attribute_values(object, name, n, atoms);
    return 0;
}
ZEL_LUA_CATCH(L)

/* ---- class method tables --------------------------------------------------- */

namespace {

int lua_zel_method_gimme(lua_State *L)
try {
    HostObject *object = entry_object(L, 2);
    if (!object)
        return luaL_error(L, "attempt to call method with no object");
    auto *name = static_cast<Symbol *>(lua_touserdata(L, lua_upvalueindex(1)));
    Atom atoms[max_atoms];
    int n = gather_atoms(L, 2, lua_gettop(L), atoms);
    Atom result;
    result.a_type = A_NOTHING;
    HostError err = host_call_method_typed(object, name, n, atoms, &result);
    if (err)
        raise_call_error(L, object, name, err);
    return push_result(L, result);
}
ZEL_LUA_CATCH(L)

int lua_zel_method_0(lua_State *L)
try {
    // An entry taken from one class's table and applied to a wrapper of
    // another class finds no object it can be called on.
    auto *c = static_cast<HostClass *>(lua_touserdata(L, lua_upvalueindex(2)));
    HostObject *object = entry_object(L, 3);
    if (!object || host_class_of(object) != c) {
        if (object && !object_is_live(object)) {
            lua_Debug ar;
            bool named = lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.name;
            raise_released(L, "call method", named ? ar.name : "?");
        }
        return luaL_error(L, "attempt to call method with no object");
    }
    auto fn = reinterpret_cast<void *(*)(HostObject *)>(lua_touserdata(L, lua_upvalueindex(1)));
    if (fn)
        fn(object);
    return 0;
}
ZEL_LUA_CATCH(L)

} // namespace

ZEL_API int lua_zel_class_define(lua_State *L)
try {
    const char *name = luaL_checkstring(L, 1);
    const char *ns = luaL_optstring(L, 2, "nobox");
    lua_zel_class_get(L, host_find_class(host_intern_symbol(ns), host_intern_symbol(name)));
    return 1;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_zel_class_methods(lua_State *L)
try {
    int top = lua_gettop(L);
    const char *name = luaL_checkstring(L, top > 0 ? top : 1);
    HostClass *c = host_find_class(nobox_symbol(), host_intern_symbol(name));
    if (!c)
        return luaL_error(L, "class %s not found", name);
    luaL_checkstack(L, 4, "listing class methods");
    lua_newtable(L);
    for (int64_t i = 1; c->c_methods && i < c->c_methcount; ++i) {
        const HostMethodEntry &e = c->c_methods[i];
        if (!e.m_sym || !e.m_sym->s_name)
            continue;
        lua_createtable(L, 0, 3);
        lua_pushstring(L, e.m_sym->s_name);
        lua_setfield(L, -2, "m_sym");
        lua_pushlightuserdata(L, reinterpret_cast<void *>(e.m_fun));
        lua_setfield(L, -2, "m_fun");
        lua_newtable(L);
        for (int j = 0; j < 8 && e.m_type[j] != 0; ++j) {
            lua_push_atom_type(L, static_cast<unsigned char>(e.m_type[j]));
            lua_rawseti(L, -2, j + 1);
        }
        lua_setfield(L, -2, "m_type");
        lua_rawseti(L, -2, static_cast<int>(i));
    }
    return 1;
}
ZEL_LUA_CATCH(L)
