/* The host runtime interface: symbols, objects, classes, methods, attributes,
 * console, containers, graphs, paths, files, memory and clock.
 *
 * The engine and the bridge import exactly the operations declared here with
 * HOST_API, and nothing else: a host application that provides these loads
 * the library (a test checks the library's imports against this file).  The
 * stand-in runtime in zelhost/ implements all of it; its extras are declared
 * in zelhost_runtime.h.  Every operation accepts null handles and answers
 * them with an error result or no effect, never a crash.
 *
 * Optional operations, which the library looks up at run time (dlsym) and
 * uses only when the host exports them:
 *   int host_object_is_live(const HostObject *o)
 *       nonzero when o is a live object; the library then reads no memory of
 *       a pointer it cannot vouch for.  Without it, the marker word is the
 *       test, so a host keeps a released object's header readable with the
 *       marker cleared for as long as references to it may be around.
 *   int host_class_accepts_atoms(const HostClass *c)
 *       nonzero when host_create_object can make c from atoms; zero when its
 *       constructor takes raw words, which scripts must never supply.
 */
#ifndef ZEL_HOST_H
#define ZEL_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define HOST_API extern "C" __attribute__((visibility("default")))
#else
#define HOST_API extern __attribute__((visibility("default")))
#endif

/* ---- atoms ------------------------------------------------------------ */

typedef int16_t AtomType;
enum {
    A_NOTHING = 0, A_LONG = 1, A_FLOAT = 2, A_SYM = 3, A_OBJ = 4,
    A_DEFLONG = 5, A_DEFFLOAT = 6, A_DEFSYM = 7, A_GIMME = 8, A_CANT = 9,
    A_SEMI = 10, A_COMMA = 11, A_DOLLAR = 12, A_DOLLSYM = 13, A_GIMMEBACK = 14,
    A_DEFER = 65, A_USURP = 66, A_DEFER_LOW = 67, A_USURP_LOW = 68
};

/* Host results. */
typedef int64_t HostError;
enum {
    HOST_ERR_NONE = 0, HOST_ERR_GENERIC = -1, HOST_ERR_INVALID_PTR = -2,
    HOST_ERR_DUPLICATE = -3, HOST_ERR_OUT_OF_MEM = -4
};

/* An interned string: one Symbol per text, stable for the process. */
typedef struct Symbol {
    const char *s_name;
    void *s_thing; /* reserved for the host */
} Symbol;

struct HostClass;

/* Header of every host object.  An instance record starts with it. */
typedef struct HostObject {
    struct HostClass *o_class;
    uint64_t o_magic;   /* HOST_OBJECT_MAGIC while the object is alive */
    uint64_t o_flags;   /* host bookkeeping */
} HostObject;

#define HOST_OBJECT_MAGIC 0x1EE7C0DEu

typedef struct Atom {
    AtomType a_type;
    union {
        int64_t w_long;
        double w_float;
        Symbol *w_sym;
        HostObject *w_obj;
    } a_w;
} Atom;

/* A generic method pointer; the host casts it by the declared types:
 *   no arguments:          void *f(HostObject *self)
 *   A_LONG/A_FLOAT/A_SYM/A_OBJ and their A_DEF* forms (up to 8):
 *                          void *f(HostObject *self, T1, T2, ...) with
 *                          int64_t, double, Symbol *, HostObject * in order
 *   A_GIMME:               void *f(HostObject *self, Symbol *msg, int64_t argc, Atom *argv)
 *   A_GIMMEBACK:           HostError f(HostObject *self, Symbol *msg, int64_t argc, Atom *argv, Atom *result)
 *   A_CANT:                void *f(HostObject *self, w1 ... w8) with machine words,
 *                          reached only through host_call_method_raw.
 * A constructor defined with no argument types (or A_CANT) takes up to 8 raw
 * words: void *ctor(w1 ... w8); one defined with A_GIMME takes
 * (Symbol *classname, int64_t argc, Atom *argv).  A destructor is
 * void dtor(HostObject *self). */
/* void (*)(void) is the generic function type: casts to and from it are
 * well-formed and warning-free. */
typedef void (*HostMethod)(void);

typedef struct HostMethodEntry {
    Symbol *m_sym;
    HostMethod m_fun;
    char m_type[9];     /* up to 8 AtomType codes, ended by 0 */
} HostMethodEntry;

typedef struct HostClass {
    Symbol *c_sym;                /* class name */
    int64_t c_methcount;          /* entries in c_methods, entry 0 included */
    HostMethodEntry *c_methods;   /* entry 0 is reserved and never listed */
    void *c_private;              /* host bookkeeping */
} HostClass;

typedef struct HostAttribute HostAttribute;

/* Attribute accessors.  A getter fills *argc and a list it allocates with
 * host_mem_alloc (the caller frees it); a setter receives the new values. */
typedef HostError (*HostAttrGetter)(HostObject *self, HostAttribute *attr, int64_t *argc, Atom **argv);
typedef HostError (*HostAttrSetter)(HostObject *self, HostAttribute *attr, int64_t argc, Atom *argv);

typedef struct HostCommonSymbols {
    Symbol *s_nothing;   /* "" */
    Symbol *s_nobox;     /* "nobox" */
    Symbol *s_long, *s_float, *s_symbol, *s_object, *s_atom;
    Symbol *s_getptr;    /* "getptr" */
    Symbol *s_atomarray, *s_dictionary, *s_linklist, *s_hashtab, *s_string;
    Symbol *s_multinode, *s_multiedge, *s_graph;
    Symbol *s_lua_error, *s_lua_error_handler;
} HostCommonSymbols;

/* ---- symbols, objects, classes ---------------------------------------- */

HOST_API Symbol *host_intern_symbol(const char *text);
HOST_API HostCommonSymbols *host_common_symbols(void);

HOST_API HostObject *host_create_object(Symbol *ns, Symbol *classname, int64_t argc, Atom *argv);
HOST_API HostObject *host_create_object_raw(Symbol *ns, Symbol *classname, void *w1, void *w2, void *w3,
                                            void *w4, void *w5, void *w6, void *w7, void *w8);
HOST_API void *host_instantiate(HostClass *c);
HOST_API void host_release_object(HostObject *o);
HOST_API HostClass *host_class_of(const HostObject *o);
HOST_API Symbol *host_class_name_of(const HostObject *o);
HOST_API Symbol *host_class_name(const HostClass *c);
HOST_API HostClass *host_find_class(Symbol *ns, Symbol *name);

HOST_API HostClass *host_define_class(const char *name, HostMethod ctor, HostMethod dtor, int64_t size,
                                      HostMethod menufun, int64_t type, ...);
HOST_API HostError host_add_method(HostClass *c, HostMethod fn, const char *name, ...); /* type codes, ended by 0 */
HOST_API HostError host_register_class(Symbol *ns, HostClass *c);

/* ---- methods ------------------------------------------------------------ */

HOST_API HostMethod host_find_method(const HostObject *o, Symbol *name);
HOST_API HostMethodEntry *host_method_record(HostClass *c, Symbol *name);
HOST_API HostError host_call_method_typed(HostObject *o, Symbol *name, int64_t argc, Atom *argv, Atom *result);
HOST_API void *host_call_method_raw(HostObject *o, Symbol *name, void *w1, void *w2, void *w3, void *w4,
                                    void *w5, void *w6, void *w7, void *w8);
HOST_API HostError host_call_method_text(HostObject *o, Symbol *name, const char *text, Atom *result);

/* ---- attributes --------------------------------------------------------- */

HOST_API HostAttribute *host_offset_attribute(const char *name, Symbol *type, int64_t flags,
                                              HostAttrGetter getter, HostAttrSetter setter, size_t offset);
HOST_API HostError host_add_attribute(HostClass *c, HostAttribute *attr);
HOST_API HostAttribute *host_find_attribute(HostObject *o, Symbol *name);
HOST_API HostError host_get_attribute_values(HostObject *o, Symbol *name, int64_t *argc, Atom **argv);
HOST_API HostError host_set_attribute_values(HostObject *o, Symbol *name, int64_t argc, Atom *argv);
HOST_API int64_t host_get_attribute_int(HostObject *o, Symbol *name);

/* ---- boxes and the console ---------------------------------------------- */

HOST_API HostObject *host_create_box_from_text(HostObject *patch, const char *text);

HOST_API void host_post(HostObject *o, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
HOST_API void host_post_error(HostObject *o, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
HOST_API void host_post_warning(HostObject *o, const char *text);

/* ---- containers ----------------------------------------------------------- */

HOST_API HostObject *host_list_new(void);
HOST_API int64_t host_list_append(HostObject *list, HostObject *item);
HOST_API HostObject *host_list_at(HostObject *list, int64_t index);
HOST_API int64_t host_list_size(HostObject *list);

HOST_API HostObject *host_table_new(int64_t slots);
HOST_API HostError host_table_store(HostObject *table, Symbol *key, void *value);
HOST_API HostError host_table_lookup(HostObject *table, Symbol *key, void **value, void *reserved);

HOST_API HostObject *host_dict_new(void);
HOST_API HostError host_dict_put_atom(HostObject *d, Symbol *key, const Atom *value);
HOST_API HostError host_dict_put_atomarray(HostObject *d, Symbol *key, HostObject *array); /* takes ownership */
HOST_API HostError host_dict_put_dict(HostObject *d, Symbol *key, HostObject *sub);       /* stores a copy */
HOST_API HostError host_dict_put_float(HostObject *d, Symbol *key, double value);
HOST_API HostError host_dict_put_int(HostObject *d, Symbol *key, int64_t value);
HOST_API HostError host_dict_put_string(HostObject *d, Symbol *key, const char *text);
HOST_API HostError host_dict_put_symbol(HostObject *d, Symbol *key, Symbol *value);
HOST_API HostError host_dict_get_atom(HostObject *d, Symbol *key, Atom *value);
HOST_API int64_t host_dict_has(HostObject *d, Symbol *key);
HOST_API int64_t host_dict_count(HostObject *d);
HOST_API HostError host_dict_keys(HostObject *d, int64_t *count, Symbol ***keys);
HOST_API void host_dict_free_keys(HostObject *d, int64_t count, Symbol **keys);

/* Atom array record; the bridge reads and writes a_atoms in place. */
typedef struct HostAtomArray {
    HostObject a_ob;
    Atom *a_atoms;
    int64_t a_count;
    int64_t a_capacity;
} HostAtomArray;

HOST_API HostObject *host_array_new(int64_t count, const Atom *atoms);
HOST_API HostError host_array_append(HostObject *array, const Atom *atom);
HOST_API HostError host_array_at(HostObject *array, int64_t index, Atom *out);
HOST_API int64_t host_array_size(HostObject *array);
HOST_API HostError host_array_assign(HostObject *array, int64_t count, const Atom *atoms);

/* ---- graphs --------------------------------------------------------------- */

/* Node of class "multinode".  inputs[i] (outputs[i]) is a "linklist" of the
 * "multiedge" objects that arrive at inlet i (leave outlet i). */
typedef struct HostGraphNode {
    HostObject n_ob;
    HostObject *n_peer;
    int64_t n_numinputs;
    HostObject **n_inputs;
    int64_t n_indegree;
    int64_t n_numoutputs;
    HostObject **n_outputs;
    int64_t n_outdegree;
} HostGraphNode;

/* Edge of class "multiedge". */
typedef struct HostGraphEdge {
    HostObject e_ob;
    HostObject *e_peer;
    HostGraphNode *e_src;
    int64_t e_outlet;
    HostGraphNode *e_dst;
    int64_t e_inlet;
} HostGraphEdge;

/* Graph of class "graph"; the four lists are "linklist" objects. */
typedef struct HostGraph {
    HostObject g_ob;
    HostObject *g_peer;
    HostObject *g_nodes;
    HostObject *g_edges;
    HostObject *g_startnodes;
    HostObject *g_endnodes;
} HostGraph;

HOST_API void host_node_resize_ports(HostGraphNode *node, int64_t inputs, int64_t outputs);

/* ---- paths, files, handles, memory, clock --------------------------------- */

typedef struct HostFile HostFile;
typedef char **HostHandle;

HOST_API HostError host_path_make_folder(int16_t path, const char *name, int16_t *newpath);
HOST_API HostError host_path_create_file(const char *name, int16_t path, uint32_t type, HostFile **file);
HOST_API int16_t host_app_path(void);
HOST_API HostError host_path_to_name(int16_t path, const char *filename, char *buffer /* 2048 bytes */);
HOST_API HostError host_file_write_text(HostFile *file, HostHandle handle, int64_t flags);
HOST_API HostError host_file_position(HostFile *file, int64_t *position);
HOST_API HostError host_file_set_end(HostFile *file, int64_t position);
HOST_API HostError host_file_close(HostFile *file);

HOST_API HostHandle host_handle_new(int64_t size);
HOST_API HostError host_handle_from_bytes(const void *bytes, HostHandle handle, int64_t length);
HOST_API void host_handle_free(HostHandle handle);

HOST_API void *host_mem_alloc(size_t size);
HOST_API void host_mem_free(void *block);

HOST_API double host_clock_ms(void);

#endif
