/* The engine's exported interface: the "lua" and "lua_module" host classes,
 * script runs, reports, the bare-state helpers, library opening and the
 * module registry. */
#ifndef ZEL_LUA_H
#define ZEL_LUA_H

#include <stdio.h>

#include "zelhost.h"
#include "lua.h"
#include "zel_lua_version.h"

/* lua.h is found beside this header first; a stock Lua's lua.h included
 * before it (its include guard is the same) has other pseudo-indices, and a
 * program built with it would crash on its first use of one. */
#ifndef ZEL_LUA_MODULE_ABI
#error "lua.h is not this engine's but a stock Lua's, whose pseudo-indices differ: put the folder of `pkg-config --cflags zel-lua` before any other Lua's (CMake's FindLua, /usr/include/lua5.1) on the include path, or include zel_lua.h first"
#endif

#ifdef __cplusplus
/* The C linkage keeps the names unmangled for C hosts. Before a single declaration it also acts as
   extern, so the variables below are declared here, not defined. */
#define ZEL_API extern "C" __attribute__((visibility("default")))
#else
#define ZEL_API extern __attribute__((visibility("default")))
#endif

/* Lua source of one module: one line a piece, ended by a null pointer. */
typedef const char *const *Listing;

/* The header comes first so that a LuaObject pointer can be cast to a HostObject pointer and back;
   a field placed before it would break those casts. */
typedef struct LuaObject {
    HostObject header;
    lua_State *state;
    /* May be null. Otherwise it is offered error reports first and is the object they are posted
       for. */
    HostObject *owner;
    /* Nonzero makes lua_do_pcall use the traceback handler. */
    int64_t trace;
} LuaObject;

typedef struct LuaModule {
    HostObject header;
    char name[64];
    Listing listing;
    char *text;
} LuaModule;

ZEL_API HostClass *lua_class;
ZEL_API HostClass *lua_module_class;
ZEL_API HostCommonSymbols *_common_symbols;

/* version: the library's own, which may be newer than ZEL_LUA_VERSION */
ZEL_API const char *zel_lua_version(void);
ZEL_API void zel_lua_needs_zel_engine(void);

/* module folders: the engine's own folder of Lua modules (0) and of C
 * modules (1), from where the library is installed; zel_lua_default_path
 * (luaconf.h) gives the whole default package.path (0) and package.cpath (1) */
ZEL_API const char *zel_lua_module_dir(int c);

/* output watch: after print, io.write and file:write put bytes on a stream,
 * the watcher (one for the process, NULL for none) gets the stream and the
 * last byte written, so that a host sharing the standard streams with its
 * engines knows whether a script left a line open */
typedef void (*ZelOutputWatch)(FILE *stream, int last_byte);
ZEL_API void zel_lua_watch_output(ZelOutputWatch watch);

/* lifecycle */
ZEL_API void zel_lua_init(void);
ZEL_API LuaObject *lua_create(void);
ZEL_API void lua_free(LuaObject *x);
ZEL_API void lua_push_udata(lua_State *L, LuaObject *x);
ZEL_API LuaObject *lua_to_udata(lua_State *L);
ZEL_API lua_State *lua_getstate(LuaObject *x);

/* stack accessors */
ZEL_API void lua_lua_pop(LuaObject *x, int64_t n);
/* Indices follow Lua: 1 is the first value on the stack and -1 the top. */
ZEL_API int64_t lua_lua_type(LuaObject *x, int64_t index);
ZEL_API int64_t lua_lua_isboolean(LuaObject *x, int64_t index);
ZEL_API int64_t lua_lua_isuserdata(LuaObject *x, int64_t index);
ZEL_API int64_t lua_lua_isstring(LuaObject *x, int64_t index);
ZEL_API int64_t lua_lua_toboolean(LuaObject *x, int64_t index);
ZEL_API const char *lua_lua_tostring(LuaObject *x, int64_t index);
ZEL_API void *lua_lua_touserdata(LuaObject *x, int64_t index);
ZEL_API void lua_lua_tonumber(LuaObject *x, int64_t index, double *out);
/* Runs leave their results on the stack, so a host reads them and then clears it; otherwise the
   next run's results land above them. */
ZEL_API void lua_clearstack(LuaObject *x);
ZEL_API void lua_garbagecollect(LuaObject *x);

/* runs */
ZEL_API void lua_doscript(LuaObject *x, Symbol *filename);
ZEL_API void lua_dolisting(LuaObject *x, Listing listing);
ZEL_API void lua_dostring(LuaObject *x, const char *text);
ZEL_API void lua_dochunk(LuaObject *x, const char *name, const char *text);
ZEL_API int64_t lua_docall(LuaObject *x, Symbol *name, int64_t argc, Atom *argv);
ZEL_API void lua_trycall(LuaObject *x, Symbol *name, int64_t argc, Atom *argv);
ZEL_API int64_t lua_do_pcall(LuaObject *x, int64_t nargs, int64_t unused, int64_t handler);

/* stopping and bounding runs */
/* The status of a run that was interrupted or passed its time limit, after
 * Lua's own (0 to 5) and the auxiliary library's LUA_ERRFILE (6). */
#define ZEL_ERRINTERRUPT 7
ZEL_API void lua_interrupt(LuaObject *x);
ZEL_API void lua_set_time_limit(LuaObject *x, int64_t ms);
/* Puts the engine under the sandbox profile, for untrusted scripts: no
 * os.exit, os.execute, io.popen, package.loadlib, C modules, debug beyond
 * traceback or precompiled chunks, and file access only inside the folders
 * of the null-terminated list (none when it is null or empty).  Called
 * again, it replaces the folders; the profile itself stays.  0, or -1
 * after a reported failure (no engine, a folder that does not exist). */
ZEL_API int lua_set_sandbox(LuaObject *x, const char *const *folders);
ZEL_API int64_t lua_get_time_limit(LuaObject *x);
ZEL_API void lua_set_memory_limit(LuaObject *x, int64_t bytes);
ZEL_API int64_t lua_get_memory_limit(LuaObject *x);

/* loading and reporting */
ZEL_API int lua_loadstring(LuaObject *x, const char *text);
ZEL_API int lua_doload(LuaObject *x, const char *name, const char *text);
ZEL_API const char *lua_codereader(lua_State *L, void *data, size_t *size);
/* The attribute counts from 1: fmt is argument 2 and its values start at 3, which lets the
   compiler check them against the format. */
ZEL_API void lua_post_error(LuaObject *x, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
ZEL_API void lua_object_error(HostObject *target, const char *text);
ZEL_API void lua_object_warn(HostObject *target, const char *text);
/* The caller owns the text and gives it back with lua_free_buffer; null means that the allocation
   failed. */
ZEL_API char *lua_get_buffer(Listing listing);
ZEL_API void lua_free_buffer(char *text);

/* bare-state helpers */
ZEL_API int lua_zel_dostring(lua_State *L, const char *text, int count);
ZEL_API int64_t lua_zel_pcall(lua_State *L, int nargs, int nresults, Symbol **error);
ZEL_API void lua_zel_error(lua_State *L, HostError code);
ZEL_API void lua_zel_err(lua_State *L, HostError code);
ZEL_API void lua_zel_stackdump(lua_State *L, const char *label);

/* library opening */
ZEL_API void luaL_openlibs(lua_State *L);
/* Start index at 0. It stops at the listing's closing null, so calls after the end keep returning
   null. */
typedef struct ListingReaderState {
    Listing listing;
    int32_t index;
} ListingReaderState;

ZEL_API const char *ListingReader(lua_State *L, void *reader, size_t *size);
/* Runs the opener at once, protected, and then empties the whole stack, so it must hold nothing
   that the caller still needs. */
ZEL_API void lua_zel_openlib(lua_State *L, lua_CFunction opener, const char *name);
/* Stores the opener for a later require without running it, and empties the stack as well. */
ZEL_API void lua_zel_preloadlib(lua_State *L, lua_CFunction opener, const char *name);
/* The searcher goes in at position 2, behind Lua's own preload searcher, so preloaded modules are
   still found first. */
ZEL_API void lua_zel_add_loader(lua_State *L, lua_CFunction searcher);

/* module registry */
ZEL_API int lua_module_init(void);
ZEL_API HostCommonSymbols *common_symbols_init(void);
ZEL_API LuaModule *lua_module_new(Symbol *name, Listing listing);
ZEL_API void lua_module_free(LuaModule *m);
ZEL_API LuaModule *lua_module_get_module(Symbol *name);
ZEL_API const char *lua_module_get_buffer(LuaModule *m);
ZEL_API int lua_module_find(lua_State *L);
ZEL_API int lua_module_load(lua_State *L);

/* native openers compiled into the library */
ZEL_API int luaopen_lpeg(lua_State *L);
ZEL_API int luaopen_listlpeg(lua_State *L);
ZEL_API int luaopen_zel(lua_State *L);
ZEL_API int luaopen_zel_errors(lua_State *L);

#endif
