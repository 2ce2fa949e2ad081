/* The host bridge: the `zel` Lua module.
 *
 * Lua values and host atoms convert into each other, host objects reach Lua
 * as wrapper userdata carrying one metatable per host class, scripts call
 * host methods, read and write attributes, use the host's containers and
 * graphs, and reach the console, the clock and the file system. */
#ifndef ZEL_BRIDGE_H
#define ZEL_BRIDGE_H

#include "zel_lua.h"

/* The Lua userdata that stands for a host object.  When `collect` is
 * nonzero the wrapper owns its object and releases it when collected. */
typedef struct ObjectWrapper {
    HostObject *object;
    int32_t collect;
} ObjectWrapper;

/* One entry of a host dictionary, as handed to dictionary_push_entry. */
typedef struct ZelDictEntry {
    Symbol *e_key;
    Atom e_value;
} ZelDictEntry;

/* ---- values ---------------------------------------------------------- */

ZEL_API int lua_zel_to_atom(lua_State *L, int index, Atom *atom);
ZEL_API int lua_zel_to_atom_array(lua_State *L, int index, HostObject *array);
ZEL_API int lua_zel_push_atom(lua_State *L, Atom atom);
ZEL_API int lua_zel_push_atom_array(lua_State *L, HostObject *array);
ZEL_API void lua_push_atom_type(lua_State *L, int64_t type);

/* ---- wrapped objects --------------------------------------------------- */

ZEL_API void lua_push_zel_object(lua_State *L, HostObject *object, int collect);
ZEL_API HostObject *lua_to_zel_object(lua_State *L, int index);
ZEL_API HostObject *lua_to_zel_object_typed(lua_State *L, int index, HostClass *c);
ZEL_API void lua_zel_class_get(lua_State *L, HostClass *c);
ZEL_API int lua_zel_object_gc(lua_State *L);
ZEL_API int lua_zel_object_ptr(lua_State *L);
ZEL_API int lua_zel_object_tostring(lua_State *L);
ZEL_API int lua_zel_object_nobox(lua_State *L);
ZEL_API int lua_zel_object_nobox_nogc(lua_State *L);

/* ---- methods and attributes ------------------------------------------ */

ZEL_API int lua_zel_method_call(lua_State *L);
ZEL_API int lua_zel_method_parse(lua_State *L);
ZEL_API int lua_zel_attr(lua_State *L);

/* ---- class tables -------------------------------------------------------- */

ZEL_API int lua_zel_class_define(lua_State *L);
ZEL_API int lua_zel_class_methods(lua_State *L);

/* ---- containers ---------------------------------------------------------- */

ZEL_API int lua_zel_linklist_new(lua_State *L);
ZEL_API int lua_zel_dictionary_new(lua_State *L);
ZEL_API int lua_zel_hashtab_new(lua_State *L);
ZEL_API int lua_zel_string_new(lua_State *L);
ZEL_API int lua_zel_atomarray_new(lua_State *L);
ZEL_API int lua_zel_atomarray_new_nogc(lua_State *L);
ZEL_API HostObject *lua_zel_atomarray_create(lua_State *L);
ZEL_API int lua_string_value(lua_State *L);

ZEL_API int lua_linklist_size(lua_State *L);
ZEL_API int lua_linklist_index(lua_State *L);
ZEL_API int lua_linklist_unpack(lua_State *L);
ZEL_API int lua_linklist_table(lua_State *L);
ZEL_API int lua_linklist_append(lua_State *L);

ZEL_API int lua_dictionary_size(lua_State *L);
ZEL_API int lua_dictionary_index(lua_State *L);
ZEL_API int lua_dictionary_newindex(lua_State *L);
ZEL_API int lua_dictionary_getkeys(lua_State *L);
ZEL_API int lua_dictionary_appendstring(lua_State *L);
ZEL_API int lua_dictionary_appendlong(lua_State *L);
ZEL_API int lua_dictionary_appendfloat(lua_State *L);
ZEL_API int lua_dictionary_appendsym(lua_State *L);
ZEL_API int lua_dictionary_appenddictionary(lua_State *L);
ZEL_API void dictionary_push_entry(ZelDictEntry *entry, lua_State *L);

ZEL_API int lua_atomarray_getsize(lua_State *L);
ZEL_API int lua_atomarray_index(lua_State *L);
ZEL_API int lua_atomarray_newindex(lua_State *L);
ZEL_API int lua_atomarray_append(lua_State *L);
ZEL_API int lua_atomarray_unpack(lua_State *L);

/* ---- graphs -------------------------------------------------------------- */

ZEL_API int lua_multinode_peer(lua_State *L);
ZEL_API int lua_multinode_peerudata(lua_State *L);
ZEL_API int lua_multinode_indegree(lua_State *L);
ZEL_API int lua_multinode_outdegree(lua_State *L);
ZEL_API int lua_multinode_inputs(lua_State *L);
ZEL_API int lua_multinode_outputs(lua_State *L);
ZEL_API int lua_multinode_resizeio(lua_State *L);
ZEL_API int lua_multiedge_src(lua_State *L);
ZEL_API int lua_multiedge_dst(lua_State *L);
ZEL_API int lua_multiedge_peer(lua_State *L);
ZEL_API int lua_multigraph_peer(lua_State *L);
ZEL_API int lua_multigraph_nodes(lua_State *L);
ZEL_API int lua_multigraph_edges(lua_State *L);
ZEL_API int lua_multigraph_startnodes(lua_State *L);
ZEL_API int lua_multigraph_endnodes(lua_State *L);

/* ---- the module and its services ------------------------------------------ */

ZEL_API int luaopen_zel(lua_State *L);
ZEL_API Symbol *get_module_path(void);
ZEL_API int lua_zel_print(lua_State *L);
ZEL_API int lua_newobject_sprintf(lua_State *L);
ZEL_API int lua_object_classname(lua_State *L);
ZEL_API int lua_zel_systimer_gettime(lua_State *L);
ZEL_API int lua_zel_path_createfolder(lua_State *L);
ZEL_API int lua_zel_path_writefile(lua_State *L);

#endif
