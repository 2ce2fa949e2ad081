/* Extras of the stand-in host runtime (libzelhost) that a real host does not
 * have: configuration, leak counters, and access to the "probe" and
 * "patcher" test classes from C.
 *
 * Console: the default sink writes posts to standard output with no prefix,
 * errors to standard error as "error: <text>" and warnings to standard error
 * as "warning: <text>".  When a source object is given, its class name and a
 * colon come first: "probe: error: <text>".  Each call of host_post,
 * host_post_error or host_post_warning is one line, delivered whole (any
 * length) to the current sink.
 */
#ifndef ZELHOST_RUNTIME_H
#define ZELHOST_RUNTIME_H

#include "zelhost.h"

#ifdef __cplusplus
#define ZELHOST_API extern "C" __attribute__((visibility("default")))
#else
#define ZELHOST_API extern __attribute__((visibility("default")))
#endif

/* ---- host operations outside the library's interface ----
 * The library never imports these; host components and tests may call them. */
/* Nonzero for a live object (also an optional operation of the interface). */
ZELHOST_API int host_object_is_live(const HostObject *o);
/* Nonzero when host_create_object makes the class from atoms (typed or
 * A_GIMME constructor); zero for a constructor of raw words (also optional). */
ZELHOST_API int host_class_accepts_atoms(const HostClass *c);
/* Reads an attribute kept in the object's own field (one without a getter)
 * into *value, without the list host_get_attribute_values allocates:
 * HOST_ERR_NONE with the value; HOST_ERR_GENERIC when the object has no
 * such attribute or reads it through a getter (the list form reads that
 * one); HOST_ERR_INVALID_PTR for a null value (also optional). */
ZELHOST_API HostError host_get_attribute_field(HostObject *o, Symbol *name, Atom *value);
ZELHOST_API HostError host_table_remove(HostObject *table, Symbol *key);
ZELHOST_API int64_t host_handle_size(HostHandle handle);

typedef enum HostConsoleKind { HOST_CONSOLE_POST = 0, HOST_CONSOLE_ERROR = 1, HOST_CONSOLE_WARNING = 2 } HostConsoleKind;
typedef void (*HostConsoleSink)(void *userdata, HostConsoleKind kind, HostObject *source, const char *line);
/* Replace the console sink; null restores the default one. */
ZELHOST_API void host_set_console_sink(HostConsoleSink sink, void *userdata);

/* ---- leak counters ---- */
ZELHOST_API int64_t zelhost_live_objects(void);   /* host objects alive */
ZELHOST_API int64_t zelhost_live_blocks(void);    /* host_mem_alloc blocks not yet freed */
ZELHOST_API int64_t zelhost_live_handles(void);   /* handles not yet freed */
ZELHOST_API int64_t zelhost_open_files(void);     /* files not yet closed */

/* ---- folders ----
 * Path ids are positive int16 values mapped to real folders.  The
 * application folder defaults to the folder of the running program. */
/* Makes an existing folder the application folder; HOST_ERR_GENERIC if it is not a folder. */
ZELHOST_API HostError zelhost_set_app_folder(const char *folder);
/* Path id of an existing folder (the same id for the same folder), 0 if it is not a folder. */
ZELHOST_API int16_t zelhost_register_folder(const char *folder);
/* Real folder of a path id, or null; valid until the process ends. */
ZELHOST_API const char *zelhost_folder_of(int16_t path);
/* The volume name used in full path names: "zelhost". */
#define ZELHOST_VOLUME "zelhost"

/* ---- probe ----
 * The last call record covers every method except the query methods
 * ("last", "lastatom", "lasttype", "lastname", "bangs", "errors",
 * "errortext", "errorstatus") and "lua_error", whose calls have their own
 * record (zelhost_probe_error). For typed methods it holds the values as
 * the C function received them (after conversion and defaults). */
ZELHOST_API HostClass *zelhost_probe_class(void);
ZELHOST_API const char *zelhost_probe_last_method(HostObject *probe); /* "" before any call */
ZELHOST_API int64_t zelhost_probe_last_count(HostObject *probe);
ZELHOST_API const Atom *zelhost_probe_last_atoms(HostObject *probe);
ZELHOST_API int64_t zelhost_probe_calls(HostObject *probe);  /* recorded calls so far */
ZELHOST_API int64_t zelhost_probe_bangs(HostObject *probe);
/* Creation arguments (the atoms the box or object was made with). */
ZELHOST_API int64_t zelhost_probe_arg_count(HostObject *probe);
ZELHOST_API const Atom *zelhost_probe_args(HostObject *probe);
/* "lua_error" calls received.  zelhost_probe_error gives call i's form:
 * 2 for (status, message), 1 for (report), 0 when there is no call i. */
ZELHOST_API int64_t zelhost_probe_error_count(HostObject *probe);
ZELHOST_API int zelhost_probe_error(HostObject *probe, int64_t index, int64_t *status, const char **text);
/* Forget recorded calls and errors. */
ZELHOST_API void zelhost_probe_reset(HostObject *probe);

/* ---- patcher ---- */
ZELHOST_API HostClass *zelhost_patcher_class(void);
ZELHOST_API int64_t zelhost_patcher_box_count(HostObject *patch);
ZELHOST_API HostObject *zelhost_patcher_box(HostObject *patch, int64_t index);
/* The full text a box was made from, or null for an object that is not a box of this patcher. */
ZELHOST_API const char *zelhost_patcher_box_text(HostObject *patch, HostObject *box);

#endif
