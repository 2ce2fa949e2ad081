// Running code inside an engine and reporting what goes wrong, to the
// engine's owner or line by line to the host console.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine_internal.h"
#include "run_control.h"
#include "run_scope.h"
#include "zel_bridge.h"

using zel::error_text;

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

// Removes the value at slot (the handler, an error value).  An owner's
// "lua_error" may have emptied the stack meanwhile; removing a slot above
// the top would then corrupt the Lua state.
void remove_slot(lua_State *L, int slot) {
    if (lua_gettop(L) >= slot) lua_remove(L, slot);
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

// Formats a report of the engine held by scope and delivers it.
void vreport(zel::EngineScope &scope, const char *fmt, va_list ap) {
    char text[zel::kReportSize];
    std::vsnprintf(text, sizeof text, fmt, ap);   // cut to the buffer
    zel::deliver_report(scope.engine(), text);
}

__attribute__((format(printf, 2, 3))) void report(zel::EngineScope &scope, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vreport(scope, fmt, ap);
    va_end(ap);
}

// Reports the error value at the top, then removes it.  The owner may have
// emptied the stack, or run the engine again and left results above the
// value, while it took the report: only the value's own slot is removed,
// and only while it is still there.
__attribute__((format(printf, 2, 3))) void report_and_drop(zel::EngineScope &scope, const char *fmt, ...) {
    lua_State *L = scope.state();
    int slot = lua_gettop(L);
    va_list ap;
    va_start(ap, fmt);
    vreport(scope, fmt, ap);
    va_end(ap);
    remove_slot(L, slot);
}

int report_load_status(zel::EngineScope &scope, int status) {
    if (status == 0) return 0;
    const char *message = error_text(scope.state(), -1);
    if (status == LUA_ERRMEM)
        report_and_drop(scope, "memory error:\n%s", message);
    else if (status == LUA_ERRSYNTAX)
        report_and_drop(scope, "syntax error:\n%s", message);
    else
        report_and_drop(scope, "syntax error:\n%s", "unexpected exception while loading");
    return -1;
}

int load_text(zel::EngineScope &scope, const char *name, const char *text) {
    CodeReaderState reader{false, text};
    return report_load_status(scope, lua_load(scope.state(), lua_codereader, &reader, name ? name : "?"));
}

// Holds the owner's attention on one report of e: a failure while the owner
// handles it goes to the console.
class Reporting {
public:
    explicit Reporting(zel::EngineState *e) : e_(e) { ++e_->reporting; }
    ~Reporting() { --e_->reporting; }
    Reporting(const Reporting &) = delete;
    Reporting &operator=(const Reporting &) = delete;

private:
    zel::EngineState *e_;
};

// The protected call of lua_do_pcall, inside a run of the engine.  Whatever
// the call does, the engine may be freed by the time it returns: from then
// on only the scope's record is read.
int64_t protected_call(zel::EngineScope &run, int64_t nargs, int64_t handler) {
    lua_State *L = run.state();
    LuaObject *x = run.object();
    if (!x) return -1;
    int status = lua_pcall(L, static_cast<int>(nargs), LUA_MULTRET, x->trace ? static_cast<int>(handler) : 0);
    status = zel::stop_status(run.engine(), L, status);
    x = run.object();
    if (HostObject *owner = x ? x->owner : nullptr) {
        HostCommonSymbols *cs = host_common_symbols();
        int64_t wants = host_get_attribute_int(owner, cs->s_lua_error_handler);
        if (status != 0 && wants && !run.engine()->reporting) {
            Reporting busy(run.engine());
            void *r = host_call_method_raw(owner, cs->s_lua_error, word(status),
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
    // The stop's message says what stopped the run and carries its traceback.
    case ZEL_ERRINTERRUPT: format = "%s"; break;
    default:
        // Lua gives -1 for an exception that is not its own; the slot it
        // leaves holds no message.
        format = "runtime error:\n%s";
        message = "unexpected exception in a C function";
        break;
    }
    report_and_drop(run, format, message ? message : error_text(L, -1));
    return -1;
}

// Calls the global named by sym with the atoms, protected; missing says
// whether a missing function is reported.
int64_t call_global(zel::RunScope &run, Symbol *name, int64_t argc, Atom *argv, bool missing) {
    lua_State *L = run.state();
    const char *fname = (name && name->s_name) ? name->s_name : "";
    if (argc < 0 || !argv) argc = 0;
    if (argc > LUAI_MAXCSTACK || !lua_checkstack(L, static_cast<int>(argc) + 3)) {
        if (missing) report(run, "runtime error:\nstack overflow (too many arguments to %s)", fname);
        return -1;
    }
    int handler = push_handler(L);
    lua_getglobal(L, fname);
    int64_t result;
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        if (missing) report(run, "function %s not found", fname);
        result = -1;
    } else {
        for (int64_t i = 0; i < argc; ++i) lua_zel_push_atom(L, argv[i]);
        result = protected_call(run, argc, handler);
    }
    remove_slot(L, handler);
    return result;
}

// Drops the function and the arguments of a call that was refused, as its
// failure would have.
void drop_call(lua_State *L, int64_t nargs) {
    int64_t top = lua_gettop(L);
    int64_t n = nargs < 0 ? 1 : nargs + 1;
    lua_settop(L, n >= top ? 0 : static_cast<int>(top - n));
}

// The text of a listing, freed with the scope.
struct ListingText {
    char *text;
    explicit ListingText(Listing listing) : text(lua_get_buffer(listing)) {}
    ~ListingText() { lua_free_buffer(text); }
    ListingText(const ListingText &) = delete;
    ListingText &operator=(const ListingText &) = delete;
};

} // namespace

// ---- runs ------------------------------------------------------------------------
// Each is one run scope: the close of an engine freed meanwhile waits for
// the scope's end, so everything inside reads the engine through the scope.
// Exceptions are caught inside it, so that their report still finds the
// engine's record.

void lua_doscript(LuaObject *x, Symbol *filename) {
    if (!filename || !filename->s_name) return;
    zel::RunScope run(x);
    if (!run.admitted()) return;
    try {
        lua_State *L = run.state();
        int status = luaL_loadfile(L, filename->s_name);
        if (status == 0) status = zel::stop_status(run.engine(), L, lua_pcall(L, 0, LUA_MULTRET, 0));
        if (status != 0)
            report_and_drop(run, status == ZEL_ERRINTERRUPT ? "%s" : "error loading script:\n%s", error_text(L, -1));
    } catch (const std::exception &e) {
        zel::post_exception(run.engine(), "doscript", e);
    }
}

void lua_dolisting(LuaObject *x, Listing listing) {
    if (!listing) return;
    zel::RunScope run(x);
    if (!run.admitted()) return;
    try {
        lua_State *L = run.state();
        ListingText listing_text(listing);
        if (!listing_text.text) {
            report(run, "error running listing:\n%s", "not enough memory");
            return;
        }
        int status = luaL_loadstring(L, listing_text.text);
        if (status == 0) status = zel::stop_status(run.engine(), L, lua_pcall(L, 0, LUA_MULTRET, 0));
        if (status != 0)
            report_and_drop(run, status == ZEL_ERRINTERRUPT ? "%s" : "error running listing:\n%s", error_text(L, -1));
    } catch (const std::exception &e) {
        zel::post_exception(run.engine(), "dolisting", e);
    }
}

// The shared body of lua_dostring and lua_dochunk: load pushes the chunk
// (reporting its own failure) and the chunk then runs under the handler.
namespace {

template <class Load>
void run_loaded(LuaObject *x, const char *where, Load load) {
    zel::RunScope run(x);
    if (!run.admitted()) return;
    try {
        lua_State *L = run.state();
        int handler = push_handler(L);
        if (load(run) == 0) protected_call(run, 0, handler);
        remove_slot(L, handler);
    } catch (const std::exception &e) {
        zel::post_exception(run.engine(), where, e);
    }
}

} // namespace

void lua_dostring(LuaObject *x, const char *text) {
    if (!text) return;
    run_loaded(x, "dostring", [text](zel::RunScope &run) {
        return report_load_status(run, luaL_loadstring(run.state(), text));
    });
}

void lua_dochunk(LuaObject *x, const char *name, const char *text) {
    if (!text) return;
    run_loaded(x, "dochunk", [name, text](zel::RunScope &run) { return load_text(run, name, text); });
}

int64_t lua_docall(LuaObject *x, Symbol *name, int64_t argc, Atom *argv) {
    zel::RunScope run(x);
    if (!run.admitted()) return -1;
    try {
        return call_global(run, name, argc, argv, true);
    } catch (const std::exception &e) {
        zel::post_exception(run.engine(), "call", e);
        return -1;
    }
}

void lua_trycall(LuaObject *x, Symbol *name, int64_t argc, Atom *argv) {
    zel::RunScope run(x);
    if (!run.admitted()) return;
    try {
        call_global(run, name, argc, argv, false);
    } catch (const std::exception &e) {
        zel::post_exception(run.engine(), "trycall", e);
    }
}

int64_t lua_do_pcall(LuaObject *x, int64_t nargs, int64_t, int64_t handler) {
    zel::RunScope run(x);
    if (!run.admitted()) {
        if (run) drop_call(run.state(), nargs);
        return -1;
    }
    try {
        return protected_call(run, nargs, handler);
    } catch (const std::exception &e) {
        zel::post_exception(run.engine(), "do_pcall", e);
        return -1;
    }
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

int lua_loadstring(LuaObject *x, const char *text) {
    if (!text) return -1;
    zel::EngineScope scope(x);
    if (!scope) return -1;
    return report_load_status(scope, luaL_loadstring(scope.state(), text));
}

int lua_doload(LuaObject *x, const char *name, const char *text) {
    if (!text) return -1;
    zel::EngineScope scope(x);
    if (!scope) return -1;
    return load_text(scope, name, text);
}

// ---- reports ----------------------------------------------------------------------------

void zel::deliver_report(EngineState *e, const char *text) {
    LuaObject *x = e->object;
    HostObject *owner = x ? x->owner : nullptr;
    if (owner && !e->reporting) {
        Reporting busy(e);
        if (host_call_method_raw(owner, host_common_symbols()->s_lua_error, const_cast<char *>(text), nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
            return;
        // The owner may have freed the engine, or changed its owner.
        x = e->object;
        owner = x ? x->owner : nullptr;
    }
    lua_object_error(owner ? owner : x ? &x->header : nullptr, text);
}

void lua_post_error(LuaObject *x, const char *fmt, ...) {
    if (!x || !fmt) return;
    char text[zel::kReportSize];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);   // cut to the buffer
    va_end(ap);
    zel::EngineScope scope(x);
    if (scope) {
        zel::deliver_report(scope.engine(), text);
        return;
    }
    // An engine without a state has only its record to go by.
    if (x->owner && host_call_method_raw(x->owner, host_common_symbols()->s_lua_error, text, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr))
        return;
    lua_object_error(x->owner ? x->owner : &x->header, text);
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
