// Conversions between Lua values and host atoms.
#include "zel_bridge_internal.h"

namespace zel {

// Converts the stack values from index from through to into atoms[0] onward and returns how many
// were written. With from 3 and to 5 that is three atoms; with from past to it is none. The
// caller's buffer must hold max_atoms, and values beyond that count are dropped without an error.
int gather_atoms(lua_State *L, int from, int to, Atom *atoms)
{
    int n = 0;
    for (int i = from; i <= to && n < max_atoms; ++i)
        lua_zel_to_atom(L, i, &atoms[n++]);
    return n;
}

int gather_table_atoms(lua_State *L, int index, Atom *atoms)
{
    // A relative index would shift with each push below, so it is made absolute first: -1 on a
    // stack of five becomes 5. Pseudo-indices stay as they are.
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(L) + index + 1;
    size_t len = lua_objlen(L, index);
    int n = len < static_cast<size_t>(max_atoms) ? static_cast<int>(len) : max_atoms;
    luaL_checkstack(L, 3, "converting a table to atoms");
    for (int i = 0; i < n; ++i) {
        lua_rawgeti(L, index, i + 1);
        // A nil or nested table inside the list becomes an A_NOTHING atom and still takes its
        // place, so later elements keep their positions.
        lua_zel_to_atom(L, -1, &atoms[i]);
        lua_pop(L, 1);
    }
    return n;
}

} // namespace zel

using namespace zel;

ZEL_API int lua_zel_to_atom(lua_State *L, int index, Atom *atom)
{
    switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
        atom->a_type = A_LONG;
        atom->a_w.w_long = lua_toboolean(L, index) ? 1 : 0;
        break;
    case LUA_TNUMBER: {
        // The range test comes before the cast because converting an out-of-range double to
        // int64_t is undefined. NaN fails both comparisons and ends up as A_FLOAT.
        double d = lua_tonumber(L, index);
        // Only numbers inside the signed 64-bit range can be exact integers;
        // -2^63 is, 2^63 is not.
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            int64_t i = static_cast<int64_t>(d);
            // 3.0 survives the round trip and becomes A_LONG 3; 2.5 truncates to 2, differs, and
            // stays a float.
            if (static_cast<double>(i) == d) {
                atom->a_type = A_LONG;
                atom->a_w.w_long = i;
                break;
            }
        }
        atom->a_type = A_FLOAT;
        atom->a_w.w_float = d;
        break;
    }
    case LUA_TSTRING:
        atom->a_type = A_SYM;
        atom->a_w.w_sym = symbol_of(L, index);
        break;
    case LUA_TLIGHTUSERDATA:
        atom->a_type = A_OBJ;
        atom->a_w.w_obj = static_cast<HostObject *>(lua_touserdata(L, index));
        break;
    case LUA_TUSERDATA:
        atom->a_type = A_OBJ;
        // A userdata that is no wrapper, or a wrapper already released, gives an A_OBJ atom with a
        // null object.
        atom->a_w.w_obj = lua_to_zel_object(L, index);
        break;
    case LUA_TTHREAD:
        atom->a_type = A_OBJ;
        atom->a_w.w_obj = nullptr;
        break;
    default: // none, nil, table, function
        atom->a_type = A_NOTHING;
        break;
    }
    return 1;
}

// Returns 0 and leaves the array alone when the value is not a table; otherwise assigns at most
// max_atoms elements and returns 1.
ZEL_API int lua_zel_to_atom_array(lua_State *L, int index, HostObject *array)
{
    if (!lua_istable(L, index))
        return 0;
    Atom atoms[max_atoms];
    int n = gather_table_atoms(L, index, atoms);
    host_array_assign(array, n, atoms);
    return 1;
}

ZEL_API int lua_zel_push_atom(lua_State *L, Atom atom)
{
    luaL_checkstack(L, 1, "pushing an atom");
    switch (atom.a_type) {
    case A_LONG:
        lua_pushnumber(L, static_cast<lua_Number>(atom.a_w.w_long));
        break;
    case A_FLOAT:
        lua_pushnumber(L, atom.a_w.w_float);
        break;
    case A_SYM:
        if (atom.a_w.w_sym && atom.a_w.w_sym->s_name)
            lua_pushstring(L, atom.a_w.w_sym->s_name);
        else
            lua_pushnil(L);
        break;
    case A_OBJ:
        // Collect is 0, so the wrapper does not own the object and its __gc leaves it alone.
        lua_push_zel_object(L, atom.a_w.w_obj, 0);
        break;
    default:
        lua_pushnil(L);
        break;
    }
    return 1;
}

ZEL_API int lua_zel_push_atom_array(lua_State *L, HostObject *array)
{
    luaL_checkstack(L, 2, "converting an atom array");
    int64_t size = host_array_size(array);
    lua_newtable(L);
    for (int64_t i = 0; i < size; ++i) {
        Atom a;
        // An element the host does not fill in reads as nil.
        a.a_type = A_NOTHING;
        host_array_at(array, i, &a);
        lua_zel_push_atom(L, a);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

ZEL_API void lua_push_atom_type(lua_State *L, int64_t type)
{
    static const char *const low[] = {
        "A_NOTHING", "A_LONG", "A_FLOAT", "A_SYM", "A_OBJ", "A_DEFLONG", "A_DEFFLOAT", "A_DEFSYM",
        "A_GIMME", "A_CANT", "A_SEMI", "A_COMMA", "A_DOLLAR", "A_DOLLSYM", "A_GIMMEBACK",
    };
    static const char *const high[] = { "A_DEFER", "A_USURP", "A_DEFER_LOW", "A_USURP_LOW" };
    const char *name = nullptr;
    // Both tables are indexed by code, so their order must follow the constants. Codes outside the
    // two ranges push nil, which keeps the push at one value for callers that store or pop it.
    if (type >= 0 && type <= A_GIMMEBACK)
        name = low[type];
    else if (type >= A_DEFER && type <= A_USURP_LOW)
        name = high[type - A_DEFER];
    if (name)
        lua_pushstring(L, name);
    else
        lua_pushnil(L);
}
