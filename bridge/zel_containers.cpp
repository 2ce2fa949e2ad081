// Host containers used like Lua values: linked lists (indexed from 1),
// dictionaries, atom arrays (indexed from 0), hash tables and strings.
#include "zel_bridge_internal.h"

#include "host_error_text.h"

#include <climits>
#include <cstring>
#include <cstdio>

namespace zel {
// Lets Lua scripts make host containers and use them as values: the constructors push a wrapped
// host object, and the remaining entries are stored by luaopen_zel in the metatable of their
// class. An entry turns argument 1 into a host object by checking it against one of the handles
// below, which stay null until bridge_init or luaopen_zel sets them. Where a container is made or
// grows, the order matters: reserve_host_memory comes before the host allocates, and
// count_host_object or grow_host_object records the bytes afterwards. Lists and atom arrays differ
// in their first index, so code cannot be moved between them unchanged.
HostClass *class_linklist = nullptr;
HostClass *class_dictionary = nullptr;
HostClass *class_multinode = nullptr;
HostClass *class_multiedge = nullptr;
HostClass *class_multigraph = nullptr;
HostClass *class_atomarray = nullptr;
HostClass *class_string = nullptr;
} // namespace zel

using namespace zel;

namespace {

// Values pushed beside n results: room for a wrapper's metatable lookup.
constexpr int push_headroom = 4;

// Tells whether n results fit, without raising an error itself, so that callers can post a message
// and return nothing.
bool room_for(lua_State *L, int64_t n)
{
    // The comparison is made in 64 bits, before the cast, so a huge count cannot wrap into a small
    // int. With n = 2147483643 the sum is exactly INT_MAX; one more is refused without asking Lua.
    return n <= INT_MAX - push_headroom && lua_checkstack(L, static_cast<int>(n) + push_headroom);
}

// The class metatable's own entry for the key at index 2, read raw; nil when
// argument 1 has no metatable.
void push_metatable_entry(lua_State *L)
{
    // The check comes first because push_userdata_entry writes at the top of the stack without
    // testing for room. Two slots cover the longer way below: the metatable and the copied key.
    luaL_checkstack(L, 2, "reading a class entry");
    // Answers for a userdata, also one without a metatable (nil is pushed). Other values, such as
    // a plain table, take the way through the Lua interface. Either way exactly one value is left,
    // which callers rely on when they pop it.
    if (push_userdata_entry(L))
        return;
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return;
    }
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    // Takes the metatable out from under the value found, so that the stack grows by one and not
    // by two.
    lua_remove(L, -2);
}

// Never returns null, since luaL_argerror does not come back. The linklist and dictionary entries
// mostly answer a wrong argument 1 with no results instead.
HostObject *check_atomarray(lua_State *L)
{
    HostObject *a = lua_to_zel_object_typed(L, 1, class_atomarray);
    if (!a)
        luaL_argerror(L, 1, "expected atomarray");
    return a;
}

// Pushes a container just made with about bytes of host memory, counted
// against the engine's memory limit (reserve_host_memory made room first);
// 0 when its maker counted it.
int new_container(lua_State *L, HostObject *o, int collect, size_t bytes)
{
    // A host that made no object gives the script no result, and nothing is counted or wrapped.
    if (!o)
        return 0;
    if (bytes)
        count_host_object(L, o, bytes);
    push_new_object(L, o, collect);
    return 1;
}

// The length of a key with its Symbol's share of a dictionary entry.
size_t entry_bytes(const char *key)
{
    // The terminating zero is not included: the key "freq" costs host_dict_entry_bytes + 4.
    // Reserving and growing must both use this sum, or the limit's count drifts from what was
    // asked for.
    return host_dict_entry_bytes + std::strlen(key);
}

} // namespace

/* ---- constructors -------------------------------------------------------------- */

ZEL_API int lua_zel_linklist_new(lua_State *L)
try {
    // A missing flag reads as false. In Lua the number 0 is true, so passing 0 turns collection
    // on.
    int collect = lua_toboolean(L, 1);
    reserve_host_memory(L, host_object_bytes);
    return new_container(L, host_list_new(), collect, host_object_bytes);
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_zel_dictionary_new(lua_State *L)
try {
    int collect = lua_toboolean(L, 1);
    reserve_host_memory(L, host_object_bytes);
    return new_container(L, host_dict_new(), collect, host_object_bytes);
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_zel_hashtab_new(lua_State *L)
try {
    int64_t slots = truncate(luaL_optnumber(L, 1, 0));
    int collect = lua_toboolean(L, 2);
    // Estimates 16 bytes for each slot: 1000 slots add 16000 to the object's own size. The test
    // for slots > 0 keeps a negative count from becoming a huge size_t.
    size_t bytes = host_object_bytes + (slots > 0 && slots < (1 << 20) ? static_cast<size_t>(slots) * 16 : 0);
    reserve_host_memory(L, bytes);
    return new_container(L, host_table_new(slots), collect, bytes);
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_zel_string_new(lua_State *L)
try {
    size_t len = 0;
    // A number is accepted too and is converted to a string in place. The length serves only the
    // memory count; the host is handed the bare pointer.
    const char *text = luaL_checklstring(L, 1, &len);
    int collect = lua_toboolean(L, 2);
    reserve_host_memory(L, host_object_bytes + len + 1);
    HostObject *s = host_create_object_raw(nobox_symbol(), host_intern_symbol("string"),
                                           const_cast<char *>(text), nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
    return new_container(L, s, collect, host_object_bytes + len + 1);
}
ZEL_LUA_CATCH(L)

ZEL_API HostObject *lua_zel_atomarray_create(lua_State *L)
{
    // Each stack slot becomes one atom, so callers must not push anything before calling. With
    // three arguments, slots 1 to 3 fill atoms[0] to atoms[2]. There is no catch here: an
    // exception passes to the entry that called.
    int n = lua_gettop(L);
    size_t bytes = host_object_bytes + static_cast<size_t>(n) * sizeof(Atom);
    reserve_host_memory(L, bytes);
    // Handled before the allocation, so that a null block further down can only mean that memory
    // ran out.
    if (n == 0) {
        HostObject *empty = host_array_new(0, nullptr);
        count_host_object(L, empty, bytes);
        return empty;
    }
    Atom *atoms = static_cast<Atom *>(host_mem_alloc(sizeof(Atom) * static_cast<size_t>(n)));
    if (!atoms)
        raise_memory_error(L);
    // The guard is not dismissed, so the block is released on success as well as when a conversion
    // throws. The array therefore has to hold its own copy of the atoms once host_array_new
    // returns.
    BlockGuard free_atoms(atoms);
    for (int i = 0; i < n; ++i)
        lua_zel_to_atom(L, i + 1, &atoms[i]);
    HostObject *array = host_array_new(n, atoms);
    count_host_object(L, array, bytes);
    return array;
}

// Every argument is an element, which leaves no place for a collect flag as the other constructors
// have; this entry and the _nogc one fix it at 1 and 0. They pass 0 bytes because
// lua_zel_atomarray_create has already counted the array, and a second count would double it.
ZEL_API int lua_zel_atomarray_new(lua_State *L)
try {
    return new_container(L, lua_zel_atomarray_create(L), 1, 0);
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_zel_atomarray_new_nogc(lua_State *L)
try {
    return new_container(L, lua_zel_atomarray_create(L), 0, 0);
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_string_value(lua_State *L)
try {
    HostObject *s = lua_to_zel_object_typed(L, 1, class_string);
    if (!s)
        return 0;
    // The raw call returns a plain pointer, read here as the address of a zero-terminated text.
    // lua_pushstring makes Lua's own copy, so the pointer is not needed after this function.
    void *text = host_call_method_raw(s, host_intern_symbol("getptr"), nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
    if (!text)
        return 0;
    lua_pushstring(L, static_cast<const char *>(text));
    return 1;
}
ZEL_LUA_CATCH(L)

/* ---- linked list ------------------------------------------------------------------ */

ZEL_API int lua_linklist_size(lua_State *L)
try {
    HostObject *list = lua_to_zel_object_typed(L, 1, class_linklist);
    if (!list)
        return 0;
    lua_pushinteger(L, static_cast<lua_Integer>(host_list_size(list)));
    return 1;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_linklist_index(lua_State *L)
try {
    HostObject *list = lua_to_zel_object_typed(L, 1, class_linklist);
    if (!list)
        return 0;
    // Numeric strings pass this test as well, so list["2"] reads the same item as list[2].
    if (lua_isnumber(L, 2)) {
        // Lua counts from 1 and the host from 0: list[3] asks for item 2.
        int64_t i = truncate(lua_tonumber(L, 2) - 1);
        lua_push_zel_object(L, host_list_at(list, i), 0);
        return 1;
    }
    // Any other key is looked up among the class entries, which is how list.append finds its
    // function.
    push_metatable_entry(L);
    return 1;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_linklist_unpack(lua_State *L)
try {
    HostObject *list = lua_to_zel_object_typed(L, 1, class_linklist);
    if (!list)
        return 0;
    int64_t n = host_list_size(list);
    if (n <= 0)
        return 0;
    // A list too long for the Lua stack posts a message and returns nothing instead of raising an
    // error. Passing this test also makes the cast of n in the return exact.
    if (!room_for(L, n)) {
        host_post_error(nullptr, "Lua: insufficient stack space\n");
        return 0;
    }
    for (int64_t i = 0; i < n; ++i)
        lua_push_zel_object(L, host_list_at(list, i), 0);
    return static_cast<int>(n);
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_linklist_table(lua_State *L)
try {
    HostObject *list = lua_to_zel_object_typed(L, 1, class_linklist);
    if (!list)
        return 0;
    int64_t n = host_list_size(list);
    // Room for the table and one item, plus the headroom for wrapping it. lua_rawseti pops each
    // item, so the need does not grow with the list, and a list too long to unpack can still be
    // converted.
    luaL_checkstack(L, 2 + push_headroom, "converting a linklist");
    // The size is only a hint that saves regrowing the table; a count that does not fit an int
    // gives 0 and the table grows as it is filled.
    lua_createtable(L, n > 0 && n < INT_MAX ? static_cast<int>(n) : 0, 0);
    for (int64_t i = 1; i <= n; ++i) {
        lua_push_zel_object(L, host_list_at(list, i - 1), 0);
        lua_rawseti(L, -2, static_cast<int>(i));
    }
    return 1;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_linklist_append(lua_State *L)
try {
    HostObject *list = lua_to_zel_object_typed(L, 1, class_linklist);
    if (!list)
        return luaL_argerror(L, 1, "not a linklist");
    int top = lua_gettop(L);
    // Called without values, append just reports the present size. Otherwise the script gets what
    // host_list_append returned for the last value.
    int64_t result = top < 2 ? host_list_size(list) : 0;
    // Slot 1 is the list itself, so list:append(a, b) has top = 3 and reserves two items.
    size_t bytes = top < 2 ? 0 : static_cast<size_t>(top - 1) * host_list_item_bytes;
    reserve_host_memory(L, bytes);
    for (int i = 2; i <= top; ++i)
        result = host_list_append(list, lua_to_zel_object(L, i));
    grow_host_object(L, list, bytes);
    lua_pushinteger(L, static_cast<lua_Integer>(result));
    return 1;
}
ZEL_LUA_CATCH(L)

/* ---- dictionary --------------------------------------------------------------------- */

ZEL_API int lua_dictionary_size(lua_State *L)
try {
    HostObject *d = lua_to_zel_object_typed(L, 1, class_dictionary);
    if (!d)
        return 0;
    lua_pushinteger(L, static_cast<lua_Integer>(host_dict_count(d)));
    return 1;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_dictionary_index(lua_State *L)
try {
    // Class entries are looked up before the dictionary's own, so d.keys is always the method,
    // even if the dictionary has an entry named "keys".
    push_metatable_entry(L);
    if (!lua_isnil(L, -1))
        return 1;
    lua_pop(L, 1);
    // Turns a number key into a string in place, so d[5] looks for the entry "5". Doing this after
    // the metatable lookup lets that lookup see the key as the script gave it.
    luaL_checkstring(L, 2);
    HostObject *d = lua_to_zel_object_typed(L, 1, class_dictionary);
    if (!d)
        return 0;
    Atom a;
    a.a_type = A_NOTHING;
    // A key without an entry fails the read.
    if (host_dict_get_atom(d, symbol_of(L, 2), &a) != HOST_ERR_NONE)
        return 0;
    if (a.a_type == A_OBJ && a.a_w.w_obj) {
        // The entry may name an object released since: it is asked nothing.
        static Symbol *const atomarray = host_intern_symbol("atomarray");
        if (object_is_live(a.a_w.w_obj) && host_class_name_of(a.a_w.w_obj) == atomarray)
            return lua_zel_push_atom_array(L, a.a_w.w_obj);
        lua_push_zel_object(L, a.a_w.w_obj, 0);
        return 1;
    }
    return lua_zel_push_atom(L, a);
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_dictionary_newindex(lua_State *L)
try {
    const char *key = luaL_checkstring(L, 2);
    HostObject *d = lua_to_zel_object_typed(L, 1, class_dictionary);
    if (!d)
        return 0;
    // Under a memory limit, a new entry counts (a replaced one does not),
    // and so does an atom array stored.
    bool counting = counting_host_memory(L);
    // The entry count before the store; comparing it afterwards is what tells a new key from a
    // replaced one.
    int64_t before = 0;
    size_t array_bytes = 0;
    if (counting) {
        before = host_dict_count(d);
        if (lua_istable(L, 3)) {
            // The estimate stops at max_atoms elements. A table of 3 values reserves
            // host_object_bytes + 3 * sizeof(Atom) for the array.
            size_t n = lua_objlen(L, 3);
            array_bytes = host_object_bytes + (n < max_atoms ? n : max_atoms) * sizeof(Atom);
        }
        // Whether the key is new is not known yet, so room is asked for as if it were. For a
        // replaced key the growth recorded at the end leaves out the entry's share and keeps only
        // the array's.
        reserve_host_memory(L, entry_bytes(key) + array_bytes);
    }
    Symbol *sym = symbol_of(L, 2);
    if (lua_istable(L, 3)) {
        HostObject *array = host_array_new(0, nullptr);
        if (!array)
            return 0;
        // Converting the table can fail on one of its values; until the guard is dismissed, the
        // new array is released in that case.
        ObjectGuard guard(array);
        lua_zel_to_atom_array(L, 3, array);
        guard.dismiss();
        host_dict_put_atomarray(d, sym, array); // the dictionary owns it now
    } else {
        Atom a;
        lua_zel_to_atom(L, 3, &a);
        host_dict_put_atom(d, sym, &a);
    }
    if (counting)
        grow_host_object(L, d, (host_dict_count(d) > before ? entry_bytes(key) : 0) + array_bytes);
    return 0;
}
ZEL_LUA_CATCH(L)

namespace {

// Frees a key list of host_dict_keys when leaving scope.
class KeysGuard {
public:
    // Takes copies of the count and the pointer, so it must be made after host_dict_keys has
    // filled them.
    KeysGuard(HostObject *d, int64_t count, Symbol **keys) : d_(d), count_(count), keys_(keys) {}
    ~KeysGuard() { if (keys_) host_dict_free_keys(d_, count_, keys_); }
    // Two guards over one list would free it twice, so copying is ruled out.
    KeysGuard(const KeysGuard &) = delete;
    KeysGuard &operator=(const KeysGuard &) = delete;
private:
    HostObject *d_;
    int64_t count_;
    Symbol **keys_;
};

} // namespace

// Returns the keys as separate results, not as a table: a dictionary of two entries gives two
// strings.
ZEL_API int lua_dictionary_getkeys(lua_State *L)
try {
    HostObject *d = lua_to_zel_object_typed(L, 1, class_dictionary);
    if (!d)
        return 0;
    int64_t count = 0;
    Symbol **keys = nullptr;
    if (host_dict_keys(d, &count, &keys) == HOST_ERR_OUT_OF_MEM)
        raise_memory_error(L);
    // Made before the tests below, so that the early returns for an empty list or a full stack
    // free the keys too.
    KeysGuard free_keys(d, count, keys);
    if (count <= 0 || !keys)
        return 0;
    if (!room_for(L, count)) {
        host_post_error(nullptr, "Lua: insufficient stack space");
        return 0;
    }
    for (int64_t i = 0; i < count; ++i) {
        // A key without a name still pushes nil, because the number of values pushed must equal
        // the count returned.
        if (keys[i] && keys[i]->s_name)
            lua_pushstring(L, keys[i]->s_name);
        else
            lua_pushnil(L);
    }
    return static_cast<int>(count);
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_dictionary_appendstring(lua_State *L)
try {
    // Key and value are checked before the dictionary is, here and in the appends for numbers and
    // symbols. A bad key or value therefore raises an error even when argument 1 is no dictionary,
    // which on its own is passed over silently.
    const char *key = luaL_checkstring(L, 2);
    size_t len = 0;
    const char *text = luaL_checklstring(L, 3, &len);
    if (HostObject *d = lua_to_zel_object_typed(L, 1, class_dictionary)) {
        reserve_host_memory(L, entry_bytes(key) + len + 1);
        host_dict_put_string(d, symbol_of(L, 2), text);
        grow_host_object(L, d, entry_bytes(key) + len + 1);
    }
    return 0;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_dictionary_appendlong(lua_State *L)
try {
    const char *key = luaL_checkstring(L, 2);
    // The number becomes a 64-bit integer, so 3.7 is stored as 3; appendfloat keeps the fraction.
    int64_t n = truncate(luaL_checknumber(L, 3));
    if (HostObject *d = lua_to_zel_object_typed(L, 1, class_dictionary)) {
        reserve_host_memory(L, entry_bytes(key));
        host_dict_put_int(d, symbol_of(L, 2), n);
        grow_host_object(L, d, entry_bytes(key));
    }
    return 0;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_dictionary_appendfloat(lua_State *L)
try {
    const char *key = luaL_checkstring(L, 2);
    double x = luaL_checknumber(L, 3);
    if (HostObject *d = lua_to_zel_object_typed(L, 1, class_dictionary)) {
        reserve_host_memory(L, entry_bytes(key));
        host_dict_put_float(d, symbol_of(L, 2), x);
        grow_host_object(L, d, entry_bytes(key));
    }
    return 0;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_dictionary_appendsym(lua_State *L)
try {
    const char *key = luaL_checkstring(L, 2);
    const char *name = luaL_checkstring(L, 3);
    if (HostObject *d = lua_to_zel_object_typed(L, 1, class_dictionary)) {
        // The value becomes a Symbol like the key and is charged by the same formula: key "mode"
        // with value "fast" costs 2 * host_dict_entry_bytes + 8.
        reserve_host_memory(L, entry_bytes(key) + entry_bytes(name));
        host_dict_put_symbol(d, symbol_of(L, 2), symbol_of(L, 3));
        grow_host_object(L, d, entry_bytes(key) + entry_bytes(name));
    }
    return 0;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_dictionary_appenddictionary(lua_State *L)
try {
    const char *key = luaL_checkstring(L, 2);
    HostObject *d = lua_to_zel_object_typed(L, 1, class_dictionary);
    HostObject *sub = lua_to_zel_object_typed(L, 3, class_dictionary);
    // Both must be dictionaries, or nothing is stored. The cost is charged to d, which holds the
    // copy: for a sub of 10 entries, the key's entry, one object and 10 * host_dict_entry_bytes.
    // The entries of sub are counted only under a memory limit, since the figure serves nothing
    // else.
    if (d && sub) {
        // The dictionary stores a copy of sub.
        size_t bytes = entry_bytes(key) + host_object_bytes +
                       (counting_host_memory(L) ? static_cast<size_t>(host_dict_count(sub)) * host_dict_entry_bytes : 0);
        reserve_host_memory(L, bytes);
        host_dict_put_dict(d, symbol_of(L, 2), sub);
        grow_host_object(L, d, bytes);
    }
    return 0;
}
ZEL_LUA_CATCH(L)

ZEL_API void dictionary_push_entry(ZelDictEntry *entry, lua_State *L)
{
    // Expects the table being filled on top of the stack. The value goes above it and lua_setfield
    // pops it again, so the table is back on top for the next entry.
    lua_zel_push_atom(L, entry->e_value);
    lua_setfield(L, -2, entry->e_key && entry->e_key->s_name ? entry->e_key->s_name : "");
}

/* ---- atom array --------------------------------------------------------------------- */

ZEL_API int lua_atomarray_getsize(lua_State *L)
try {
    HostObject *a = lua_to_zel_object_typed(L, 1, class_atomarray);
    // Something that is not an atomarray has size 0 here, where the other atomarray entries raise
    // an argument error.
    lua_pushinteger(L, a ? static_cast<lua_Integer>(host_array_size(a)) : 0);
    return 1;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_atomarray_index(lua_State *L)
try {
    HostObject *array = check_atomarray(L);
    push_metatable_entry(L);
    if (!lua_isnil(L, -1))
        return 1;
    lua_pop(L, 1);
    // Reached only by keys that are no class entry, so a misspelt method name ends in a "number
    // expected" error. The index is used without a shift: a[0] is the first atom.
    int64_t i = truncate(luaL_checknumber(L, 2));
    Atom a;
    a.a_type = A_NOTHING;
    HostError err = host_array_at(array, i, &a);
    if (err) {
        // The code's own text first, then what the script got wrong.
        int64_t size = host_array_size(array);
        if (i < 0 || i >= size) {
            char detail[80];
            // Formatted here because Lua's own formatter knows no %lld. The longest text, with two
            // 20-character numbers, takes 67 bytes and fits the buffer.
            std::snprintf(detail, sizeof detail, "index %lld out of range (size %lld)", static_cast<long long>(i),
                          static_cast<long long>(size));
            return luaL_error(L, "%s: %s", host_error_raise_text(err), detail);
        }
        lua_zel_err(L, err);
    }
    return lua_zel_push_atom(L, a);
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_atomarray_newindex(lua_State *L)
try {
    int64_t i = truncate(luaL_checknumber(L, 2));
    HostObject *array = check_atomarray(L);
    Atom a;
    lua_zel_to_atom(L, 3, &a);
    // Assignment never extends the array: with size 3, a[3] = x changes nothing and raises no
    // error, although reading a[3] does. Growing is left to append.
    if (i >= 0 && i < host_array_size(array)) {
        HostAtomArray *rec = reinterpret_cast<HostAtomArray *>(array);
        // The atom is written over the old one in the array's own block, so no memory is reserved
        // or counted.
        if (rec->a_atoms)
            rec->a_atoms[i] = a;
    }
    return 0;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_atomarray_append(lua_State *L)
try {
    HostObject *array = check_atomarray(L);
    Atom a;
    lua_zel_to_atom(L, 2, &a);
    // The value is converted first, so a failing conversion leaves both the count and the array as
    // they were.
    reserve_host_memory(L, host_array_slot_bytes);
    host_array_append(array, &a);
    grow_host_object(L, array, host_array_slot_bytes);
    return 0;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_atomarray_unpack(lua_State *L)
try {
    HostObject *array = check_atomarray(L);
    int64_t n = host_array_size(array);
    if (n <= 0)
        return 0;
    if (!room_for(L, n)) {
        host_post_error(nullptr, "Lua: insufficient stack space");
        return 0;
    }
    for (int64_t i = 0; i < n; ++i) {
        Atom a;
        // The result of host_array_at is not tested here; presetting the type means that
        // lua_zel_push_atom never sees an unset one.
        a.a_type = A_NOTHING;
        host_array_at(array, i, &a);
        lua_zel_push_atom(L, a);
    }
    return static_cast<int>(n);
}
ZEL_LUA_CATCH(L)
