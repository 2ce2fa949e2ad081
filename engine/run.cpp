// Running code inside an engine and reporting what goes wrong, to the
// engine's owner or line by line to the host console.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine_internal.h"
#include "zel_bridge.h"

using zel::error_text;
using zel::state_of;

namespace {

// Registry key of the traceback handler. With nothing stored there the lookup gives nil, which
// still takes a stack slot.
const char kTraceField[] = "DEBUG_STACKTRACE";

// Carries an integer in one of the void * words of host_call_method_raw: a status of 2 travels as
// the pointer value 2.
void *word(int64_t v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }

// Pushes the traceback handler and returns its absolute index.
int push_handler(lua_State *L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kTraceField);
    return lua_gettop(L);
}

// Removes the handler from its slot.  An owner's "lua_error" may have
// emptied the stack meanwhile; removing a slot above the top would then
// corrupt the Lua state.
void remove_handler(lua_State *L, int handler) {
    // Taking the handler out moves the values above it down by one: a result at index 2 ends up at
    // index 1 when the stack was empty before the run.
    if (lua_gettop(L) >= handler) lua_remove(L, handler);
}

struct CodeReaderState {
    bool done;
    const char *text;
};

using PostFn = void (*)(HostObject *, const char *);

// The line goes in as an argument, so a percent sign in a Lua message is not taken for a format
// directive.
void post_error_line(HostObject *target, const char *line) { host_post_error(target, "%s", line); }
void post_warning_line(HostObject *target, const char *line) { host_post_warning(target, line); }

// Makes one post for each newline and one for what follows the last, so text that ends in a
// newline gives an extra empty post. Null or empty text gives one empty post.
void post_lines(HostObject *target, const char *text, PostFn post) {
    char line[zel::kLineSize];
    const char *p = text ? text : "";
    for (;;) {
        const char *nl = std::strchr(p, '\n');
        size_t len = nl ? static_cast<size_t>(nl - p) : std::strlen(p);
        // One byte is kept for the ending zero. The rest of a longer line is dropped, since p next
        // moves past the newline.
        size_t n = len < sizeof line - 1 ? len : sizeof line - 1;
        std::memcpy(line, p, n);
        line[n] = '\0';
        post(target, line);
        if (!nl) break;
        p = nl + 1;
    }
}

// On status 0 the compiled chunk stays on the stack. Otherwise the value left by the failed load
// is popped, so the stack is as it was before the load.
int report_load_status(LuaObject *x, lua_State *L, int status) {
    if (status == 0) return 0;
    if (status == LUA_ERRMEM)
        lua_post_error(x, "memory error:\n%s", error_text(L, -1));
    else if (status == LUA_ERRSYNTAX)
        lua_post_error(x, "syntax error:\n%s", error_text(L, -1));
    else
        lua_post_error(x, "syntax error:\n%s", "unexpected exception while loading");
    lua_pop(L, 1);
    return -1;
}

// Calls the global named by sym with the atoms, protected; report says
// whether a missing function is reported.
int64_t call_global(LuaObject *x, Symbol *name, int64_t argc, Atom *argv, bool report) {
    lua_State *L = state_of(x);
    if (!L) return -1;
    const char *fname = (name && name->s_name) ? name->s_name : "";
    if (argc < 0 || !argv) argc = 0;
    // The limit is tested before the cast, so that a huge 64-bit count cannot shrink to a small
    // int. The three extra slots take the handler and the function, with one to spare: two atoms
    // ask for five.
    if (argc > LUAI_MAXCSTACK || !lua_checkstack(L, static_cast<int>(argc) + 3)) {
        if (report) lua_post_error(x, "runtime error:\nstack overflow (too many arguments to %s)", fname);
        return -1;
    }
    int handler = push_handler(L);
    lua_getglobal(L, fname);
    int64_t result;
    // A table with a __call metamethod is no function to this test and counts as not found.
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        if (report) lua_post_error(x, "function %s not found", fname);
        result = -1;
    } else {
        for (int64_t i = 0; i < argc; ++i) lua_zel_push_atom(L, argv[i]);
        result = lua_do_pcall(x, argc, 0, handler);
    }
    remove_handler(L, handler);
    return result;
}

} // namespace

// ---- runs ------------------------------------------------------------------------

void lua_doscript(LuaObject *x, Symbol *filename) try {
    lua_State *L = state_of(x);
    if (!L || !filename || !filename->s_name) return;
    int status = luaL_loadfile(L, filename->s_name);
    if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
    if (status != 0) {
        lua_post_error(x, "error loading script:\n%s", error_text(L, -1));
        lua_pop(L, 1);
    }
} catch (const std::exception &e) {
    zel::post_exception(x, "doscript", e);
}

void lua_dolisting(LuaObject *x, Listing listing) try {
    lua_State *L = state_of(x);
    if (!L || !listing) return;
    // luaL_loadstring needs one zero-ended text, so the pieces are joined first; null comes back
    // only when the allocation fails.
    char *text = lua_get_buffer(listing);
    if (!text) {
        lua_post_error(x, "error running listing:\n%s", "not enough memory");
        return;
    }
    int status = luaL_loadstring(L, text);
    if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
    if (status != 0) {
        lua_post_error(x, "error running listing:\n%s", error_text(L, -1));
        lua_pop(L, 1);
    }
    lua_free_buffer(text);
} catch (const std::exception &e) {
    zel::post_exception(x, "dolisting", e);
}

void lua_dostring(LuaObject *x, const char *text) try {
    lua_State *L = state_of(x);
    if (!L || !text) return;
    // lua_pcall needs the handler below the function, so it is pushed before the chunk is loaded.
    // A failed load leaves just the handler to remove.
    int handler = push_handler(L);
    if (lua_loadstring(x, text) == 0) lua_do_pcall(x, 0, 0, handler);
    remove_handler(L, handler);
} catch (const std::exception &e) {
    zel::post_exception(x, "dostring", e);
}

void lua_dochunk(LuaObject *x, const char *name, const char *text) try {
    lua_State *L = state_of(x);
    if (!L || !text) return;
    int handler = push_handler(L);
    if (lua_doload(x, name ? name : "?", text) == 0) lua_do_pcall(x, 0, 0, handler);
    remove_handler(L, handler);
} catch (const std::exception &e) {
    zel::post_exception(x, "dochunk", e);
}

int64_t lua_docall(LuaObject *x, Symbol *name, int64_t argc, Atom *argv) try {
    return call_global(x, name, argc, argv, true);
} catch (const std::exception &e) {
    zel::post_exception(x, "call", e);
    return -1;
}

// Keeps quiet about a missing function or too many arguments, but an error raised inside a
// function that exists is still reported by lua_do_pcall.
void lua_trycall(LuaObject *x, Symbol *name, int64_t argc, Atom *argv) try {
    call_global(x, name, argc, argv, false);
} catch (const std::exception &e) {
    zel::post_exception(x, "trycall", e);
}

// Expects the function and its nargs arguments on top of the stack; lua_pcall replaces them with
// all the results or one error value. The handler counts only when trace is set, and 0 tells Lua
// to use none.
int64_t lua_do_pcall(LuaObject *x, int64_t nargs, int64_t, int64_t handler) try {
    lua_State *L = state_of(x);
    if (!L) return -1;
    int status = lua_pcall(L, static_cast<int>(nargs), LUA_MULTRET, x->trace ? static_cast<int>(handler) : 0);
    if (x->owner) {
        HostCommonSymbols *cs = host_common_symbols();
        int64_t wants = host_get_attribute_int(x->owner, cs->s_lua_error_handler);
        // An owner whose attribute is nonzero gets the status and message itself, and its answer
        // becomes the result: a null answer reads as 0. Nothing is posted or popped on this path.
        if (status != 0 && wants) {
            void *r = host_call_method_raw(x->owner, cs->s_lua_error, word(status),
                                           const_cast<char *>(error_text(L, -1)), nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
            return static_cast<int64_t>(reinterpret_cast<intptr_t>(r));
        }
    }
    const char *format = nullptr;
    const char *message = nullptr;
    switch (status) {
    case 0: return 0;
    case LUA_ERRRUN: format = "runtime error:\n%s"; break;
    case LUA_ERRMEM: format = "memory error:\n%s"; break;
    case LUA_ERRERR: format = "error handling error:\n%s"; break;
    default:
        // Lua gives -1 for an exception that is not its own; the slot it
        // leaves holds no message.
        format = "runtime error:\n%s";
        message = "unexpected exception in a C function";
        break;
    }
    lua_post_error(x, format, message ? message : error_text(L, -1));
    lua_pop(L, 1);
    return -1;
} catch (const std::exception &e) {
    zel::post_exception(x, "do_pcall", e);
    return -1;
}

// ---- loading ------------------------------------------------------------------------

const char *lua_codereader(lua_State *, void *data, size_t *size) {
    auto *state = static_cast<CodeReaderState *>(data);
    if (state->done || !state->text) {
        *size = 0;
        return nullptr;
    }
    // Set before the text is handed out, so that the next call ends the chunk; otherwise lua_load
    // would be given the same text again and again.
    state->done = true;
    *size = std::strlen(state->text);
    return state->text;
}

// Lua takes the text itself as the chunk's name here, so its messages quote the start of the text;
// lua_doload lets the caller choose the name.
int lua_loadstring(LuaObject *x, const char *text) {
    lua_State *L = state_of(x);
    if (!L || !text) return -1;
    return report_load_status(x, L, luaL_loadstring(L, text));
}

int lua_doload(LuaObject *x, const char *name, const char *text) {
    lua_State *L = state_of(x);
    if (!L || !text) return -1;
    CodeReaderState reader{false, text};
    return report_load_status(x, L, lua_load(L, lua_codereader, &reader, name ? name : "?"));
}

// ---- reports ----------------------------------------------------------------------------

void lua_post_error(LuaObject *x, const char *fmt, ...) {
    if (!x || !fmt) return;
    char report[zel::kReportSize];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(report, sizeof report, fmt, ap);   // cut to the buffer
    va_end(ap);
    if (x->owner) {
        // The owner is offered the finished report first, with no status word before it. A
        // non-null answer means that it took the report, and the console gets nothing.
        void *taken = host_call_method_raw(x->owner, host_common_symbols()->s_lua_error, report, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr);
        if (taken) return;
    }
    lua_object_error(x->owner ? x->owner : &x->header, report);
}

void lua_object_error(HostObject *target, const char *text) { post_lines(target, text, post_error_line); }

void lua_object_warn(HostObject *target, const char *text) { post_lines(target, text, post_warning_line); }

// ---- listing text -----------------------------------------------------------------------

char *lua_get_buffer(Listing listing) {
    // Starts at 1 for the ending zero; each piece adds its length and a newline. Pieces "a" and
    // "bc" need 1 + 2 + 3 = 6 bytes, and a null listing gives an empty string in 1 byte.
    size_t total = 1;
    if (listing) {
        for (const char *const *p = listing; *p; ++p) total += std::strlen(*p) + 1;
    }
    auto *text = static_cast<char *>(host_mem_alloc(total));
    if (!text) return nullptr;
    char *out = text;
    if (listing) {
        for (const char *const *p = listing; *p; ++p) {
            size_t n = std::strlen(*p);
            std::memcpy(out, *p, n);
            out += n;
            *out++ = '\n';
        }
    }
    *out = '\0';
    return text;
}

// Takes text from lua_get_buffer, which came from host_mem_alloc and so must go back through
// host_mem_free.
void lua_free_buffer(char *text) {
    if (text) host_mem_free(text);
}
