/* Shared pieces of the bridge's translation units; nothing here is exported. */
#ifndef ZEL_BRIDGE_INTERNAL_H
#define ZEL_BRIDGE_INTERNAL_H

#include "zel_bridge.h"

#include "lauxlib.h"
#include "cxx_errors.h"
#include "memory_limit.h"

#include <cmath>

namespace zel {

/* Upper bound of Atoms gathered from Lua for one host call or conversion. */
constexpr int max_atoms = 64;

/* Estimates of the host memory the bridge makes for a script, counted
 * against its engine's memory limit (memory_limit.h): an object's record
 * with its bookkeeping, a dictionary entry (key, value, index and the
 * key's Symbol), a linked-list item and an atom-array slot with their
 * share of the host's growth. */
constexpr size_t host_object_bytes = 128;
constexpr size_t host_dict_entry_bytes = 160;
constexpr size_t host_list_item_bytes = 2 * sizeof(void *);
constexpr size_t host_array_slot_bytes = 2 * sizeof(Atom);

/* Class handles of the containers and graph classes, set by bridge_init
 * and read by the entries that recognise them. */
extern HostClass *class_linklist;
extern HostClass *class_dictionary;
extern HostClass *class_multinode;
extern HostClass *class_multiedge;
extern HostClass *class_multigraph;
extern HostClass *class_atomarray;
extern HostClass *class_string;

/* Lua number to integer, truncated toward zero.  NaN and values beyond the
 * 64-bit range saturate instead of invoking an undefined conversion. */
inline int64_t truncate(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 9223372036854775808.0)
        return INT64_MAX;
    if (d < -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

/* Looks up the host's optional operations, once: at start-up, or at the
 * first use when the library was not initialised. */
void look_up_host_operations();

/* Whether o is a live host object: the host's optional liveness query when
 * it has one, else the marker word of o's header. */
bool object_is_live(const HostObject *o);

/* Whether c's constructor takes raw words, which script values must never
 * become: the library's own such classes, and any class the host's optional
 * query names. */
bool class_takes_raw_words(const HostClass *c);

/* Reads an attribute that o keeps in a field of its own into *value by the
 * host's optional operation, without a list; false when the host has no
 * such operation or does not read that attribute so (then the list form
 * tells its values, or why there are none). */
bool read_attribute_field(HostObject *o, Symbol *name, Atom *value);

/* Symbol "nobox", the namespace of every class the bridge creates. */
Symbol *nobox_symbol();

/* The host Symbol of the string (or number) at index, through the engine's
 * cache of recent names; null for any other value.  May raise what the
 * host's interning raises. */
Symbol *symbol_of(lua_State *L, int index);

/* Converts the values at from..to (at most max_atoms) into atoms. */
int gather_atoms(lua_State *L, int from, int to, Atom *atoms);

/* Converts elements 1..#t (at most max_atoms) of the table at index. */
int gather_table_atoms(lua_State *L, int index, Atom *atoms);

/* Pushes the generic method call ("call", "method") as a closure over the
 * state's method-name cache. */
void push_method_call(lua_State *L);

/* Whether the value at index, a positive index on the stack, is a wrapper
 * (a full userdata of a wrapper's size whose metatable holds a string under
 * "zelclass"), read in place: 1 with the wrapper in *w, 0 when it is not
 * one, -1 when the general test must tell (another index, or a state that
 * is no engine's).  May raise a memory error the first time in a state. */
int read_wrapper(lua_State *L, int index, ObjectWrapper **w);

/* When argument 1 is a full userdata: pushes its metatable's raw entry
 * under argument 2 (nil when it has none or no metatable), read in place,
 * and returns true.  False, pushing nothing, for any other value.  Needs a
 * free stack slot. */
bool push_userdata_entry(lua_State *L);

/* When argument 1 is a wrapper carrying the metatable that the running
 * function holds as upvalue mt: true, with the wrapper's object in *object.
 * False otherwise.  Changes nothing. */
bool entry_wrapper(lua_State *L, int mt, HostObject **object);

/* When argument 1 is a wrapper whose class metatable holds under argument 2
 * the typed method entry (a closure of entry_function) made for that name
 * and that metatable, and the running function is the generic call with the
 * key "zelclass" as its second upvalue: the method's Symbol, with the
 * wrapper's object in *object.  Null otherwise.  Changes nothing. */
Symbol *typed_entry(lua_State *L, lua_CFunction entry_function, HostObject **object);

/* Gives strings a "__call" that raises a message naming a class metatable's
 * entry when a script calls one as a method (w:sum(2, 3) on a typed method),
 * and Lua's own message for any other call of a string.  A "__call" already
 * there is kept. */
void install_string_call(lua_State *L);

/* Raises the Lua error of a failed host call; returns for any other code. */
void raise_host_error(lua_State *L, HostError err);

/* Releases a freshly made host object unless dismissed, so that a Lua error
 * raised before a wrapper owns the object does not leak it. */
class ObjectGuard {
public:
    explicit ObjectGuard(HostObject *o) : object_(o) {}
    ~ObjectGuard() { if (object_) host_release_object(object_); }
    ObjectGuard(const ObjectGuard &) = delete;
    ObjectGuard &operator=(const ObjectGuard &) = delete;
    void dismiss() { object_ = nullptr; }
private:
    HostObject *object_;
};

/* Frees a host memory block when leaving scope. */
class BlockGuard {
public:
    explicit BlockGuard(void *b) : block_(b) {}
    ~BlockGuard() { if (block_) host_mem_free(block_); }
    BlockGuard(const BlockGuard &) = delete;
    BlockGuard &operator=(const BlockGuard &) = delete;
private:
    void *block_;
};

/* Pushes an object that the caller has just made; an owning push releases
 * the object again if the push itself fails. */
void push_new_object(lua_State *L, HostObject *o, int collect);

} // namespace zel

#endif
