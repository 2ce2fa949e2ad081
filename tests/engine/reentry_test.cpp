// Re-entry and freeing during a run, as a host meets them: a host component
// ("relay") that scripts call to run code in an engine or to free it, and an
// owner that frees or re-enters its engine while it takes a report.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "engine_support.h"
#include "zel_bridge.h"

namespace {

Symbol *S(const char *t) { return host_intern_symbol(t); }

template <typename F> HostMethod M(F f) { return reinterpret_cast<HostMethod>(f); }

// ---- engines freed by the host -------------------------------------------------
// The stand-in runtime keeps a released record zeroed; a real host may hand
// the memory to the next allocation at once.  A freed engine's record is
// therefore filled with garbage (and, under AddressSanitizer, poisoned), so
// that the library reading it after the free is caught.

std::set<LuaObject *> &freed_engines() {
    static std::set<LuaObject *> s;
    return s;
}

bool is_freed(LuaObject *x) { return freed_engines().count(x) != 0; }

void release_engine(LuaObject *x) {
    host_release_object(&x->header);
    std::memset(static_cast<void *>(x), 0xA5, sizeof *x);
    POISON(x, sizeof *x);
    freed_engines().insert(x);
}

// Gives the records back to the runtime's pool in the state it keeps them.
void restore_freed_records() {
    for (LuaObject *x : freed_engines()) {
        UNPOISON(x, sizeof *x);
        std::memset(static_cast<void *>(x), 0, sizeof *x);
    }
    freed_engines().clear();
}

// ---- the entries, as a host calls them -------------------------------------------
// Each runs the engine's global function step() in its own way; dostring and
// dochunk run chunk_text, "step()" unless a test says otherwise.

const char *chunk_text = "step()";

const char *const kEntries[] = {"dostring", "dochunk", "call", "trycall", "do_pcall", "doscript", "dolisting"};

// The bare-state helpers, which hold an engine as its entries do when they
// are given its state, but are not runs that the nesting limits count.
const char *const kBareEntries[] = {"zel_pcall", "zel_dostring"};

std::string &script_file() {
    static std::string path;
    return path;
}

int64_t run_entry(LuaObject *x, const std::string &how) {
    static const char *const step_listing[] = {"step()", nullptr};
    if (how == "dostring") {
        lua_dostring(x, chunk_text);
    } else if (how == "dochunk") {
        lua_dochunk(x, "=chunk", chunk_text);
    } else if (how == "call") {
        return lua_docall(x, S("step"), 0, nullptr);
    } else if (how == "trycall") {
        lua_trycall(x, S("step"), 0, nullptr);
    } else if (how == "do_pcall") {
        lua_State *L = lua_getstate(x);
        lua_getfield(L, LUA_REGISTRYINDEX, "DEBUG_STACKTRACE");
        int handler = lua_gettop(L);
        lua_getglobal(L, "step");
        int64_t r = lua_do_pcall(x, 0, 0, handler);
        // A host that freed the engine meanwhile leaves its stack alone.
        if (!is_freed(x)) lua_remove(L, handler);
        return r;
    } else if (how == "doscript") {
        lua_doscript(x, S(script_file().c_str()));
    } else if (how == "dolisting") {
        lua_dolisting(x, step_listing);
    } else if (how == "zel_pcall") {
        lua_State *L = lua_getstate(x);
        lua_getglobal(L, "step");
        return lua_zel_pcall(L, 0, 0, nullptr);
    } else if (how == "zel_dostring") {
        return lua_zel_dostring(lua_getstate(x), chunk_text, 0);
    } else {
        ADD_FAILURE() << "no entry " << how;
    }
    return 0;
}

// ---- the relay: a host component that scripts call ------------------------------

struct Relay {
    HostObject header;
    int64_t notes;        // relay:note() calls
    int64_t last;         // result of the last entry it ran
    size_t weight;        // stack each relay:run takes, as a host's own frames do
};

// relay:run(engine, how): runs the engine's step() through the entry how.
void *relay_run(Relay *self, Symbol *, int64_t argc, Atom *argv) {
    if (argc < 2 || argv[0].a_type != A_OBJ || argv[1].a_type != A_SYM) {
        ADD_FAILURE() << "relay:run(engine, how)";
        return nullptr;
    }
    if (self->weight) {
        auto *frame = static_cast<volatile char *>(__builtin_alloca(self->weight));
        for (size_t i = 0; i < self->weight; i += 64) frame[i] = 0;
    }
    self->last = run_entry(reinterpret_cast<LuaObject *>(argv[0].a_w.w_obj), argv[1].a_w.w_sym->s_name);
    return nullptr;
}

// relay:free(engine): the host releases the engine.
void *relay_free(Relay *, Symbol *, int64_t argc, Atom *argv) {
    if (argc < 1 || argv[0].a_type != A_OBJ) {
        ADD_FAILURE() << "relay:free(engine)";
        return nullptr;
    }
    release_engine(reinterpret_cast<LuaObject *>(argv[0].a_w.w_obj));
    return nullptr;
}

void *relay_note(Relay *self) {
    ++self->notes;
    return nullptr;
}

HostClass *relay_class() {
    static HostClass *c = [] {
        HostClass *k = host_define_class("reentry_relay", nullptr, nullptr, sizeof(Relay), nullptr, 0);
        host_add_method(k, M(relay_run), "run", A_GIMME, 0);
        host_add_method(k, M(relay_free), "free", A_GIMME, 0);
        host_add_method(k, M(relay_note), "note", 0);
        return k;
    }();
    return c;
}

// ---- an owner that answers reports ------------------------------------------------

struct Owner {
    HostObject header;
    int64_t lua_error_handler;
    int64_t result;         // what "lua_error" returns
    LuaObject *engine;      // the engine it owns
    bool free_on_report;    // "lua_error" frees the engine
    const char *reply;      // "lua_error" runs this in the engine, or null
    std::vector<std::string> *reports;
};

void *owner_lua_error(Owner *self, void *w1, void *w2) {
    auto v = reinterpret_cast<intptr_t>(w1);
    bool status_form = v >= 0 && v < 4096;
    self->reports->push_back(status_form ? static_cast<const char *>(w2) : static_cast<const char *>(w1));
    if (self->reply && self->engine) lua_dostring(self->engine, self->reply);
    if (self->free_on_report && self->engine) {
        release_engine(self->engine);
        self->engine = nullptr;
    }
    return reinterpret_cast<void *>(static_cast<intptr_t>(self->result));
}

// owner:free_engine(): the owner releases its engine when a script asks.
void *owner_free_engine(Owner *self) {
    if (self->engine) release_engine(self->engine);
    self->engine = nullptr;
    return nullptr;
}

HostClass *owner_class() {
    static HostClass *c = [] {
        HostClass *k = host_define_class("reentry_owner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        host_add_method(k, M(owner_lua_error), "lua_error", A_CANT, 0);
        host_add_method(k, M(owner_free_engine), "free_engine", 0);
        host_add_attribute(k, host_offset_attribute("lua_error_handler", S("long"), 0x300, nullptr, nullptr,
                                                    offsetof(Owner, lua_error_handler)));
        return k;
    }();
    return c;
}

// Runs f on a thread of the given stack size and waits for it.
void run_thread(size_t stack, const std::function<void()> &f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
    pthread_t t;
    auto body = [](void *p) -> void * {
        (*static_cast<const std::function<void()> *>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, body, const_cast<std::function<void()> *>(&f)), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

// What a thread's stack block holds above its first frame (its static
// storage, its start), by a thread of that size.
size_t stack_overhead(size_t stack) {
    size_t overhead = 0;
    run_thread(stack, [&] {
        pthread_attr_t attr;
        void *low = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
        pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
        auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        overhead = reinterpret_cast<uintptr_t>(low) + size - here;
    });
    return overhead;
}

// Runs f on a thread with that much stack to use.  A thread's static
// storage is carved from its stack block, and ThreadSanitizer's takes
// hundreds of KB (raising small sizes besides), so the block asked for is
// the stack plus what a thread of that size keeps above its first frame.
void on_thread(size_t stack, const std::function<void()> &f) {
    run_thread(stack + stack_overhead(stack), f);
}

void capture(void *userdata, HostConsoleKind kind, HostObject *, const char *line) {
    if (kind == HOST_CONSOLE_ERROR) static_cast<std::vector<std::string> *>(userdata)->push_back(line);
}

class Reentry : public ::testing::Test {
protected:
    void SetUp() override {
        host_set_console_sink(capture, &console);
        // The registry's tables, made by the library's initialisation, live
        // for the process: counted before, not as left alive.
        zel_lua_init();
        live_before = zelhost_live_objects();
        relay = static_cast<Relay *>(host_instantiate(relay_class()));
        // ctest runs each case in a process of its own, several at once.
        script_file() = ::testing::TempDir() + "reentry_step_" + std::to_string(getpid()) + ".lua";
        FILE *f = std::fopen(script_file().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("step()\n", f);
        std::fclose(f);
    }

    void TearDown() override {
        for (LuaObject *x : engines) {
            if (!is_freed(x)) host_release_object(&x->header);
        }
        for (Owner *o : owners) host_release_object(&o->header);
        host_release_object(&relay->header);
        restore_freed_records();
        EXPECT_EQ(zelhost_live_objects(), live_before) << "objects left alive";
        host_set_console_sink(nullptr, nullptr);
        std::remove(script_file().c_str());
    }

    // Names o in x's globals.
    void set_global(LuaObject *x, const char *name, HostObject *o) {
        lua_State *L = lua_getstate(x);
        lua_push_zel_object(L, o, 0);
        lua_setglobal(L, name);
    }

    // An engine whose globals engine and relay name itself and the relay.
    LuaObject *engine(const char *code = nullptr) {
        LuaObject *x = lua_create();
        EXPECT_NE(x, nullptr);
        engines.push_back(x);
        set_global(x, "engine", &x->header);
        set_global(x, "relay", &relay->header);
        if (code) run(x, code);
        return x;
    }

    Owner *owner_of(LuaObject *x) {
        auto *o = static_cast<Owner *>(host_instantiate(owner_class()));
        o->engine = x;
        o->reports = &reports;
        x->owner = &o->header;
        set_global(x, "owner", &o->header);
        owners.push_back(o);
        return o;
    }

    void run(LuaObject *x, const char *code) {
        size_t before = console.size();
        lua_dostring(x, code);
        ASSERT_EQ(console.size(), before) << "unexpected report: " << console.back();
        if (!is_freed(x)) lua_settop(lua_getstate(x), 0);
    }

    int64_t global_int(LuaObject *x, const char *name) {
        lua_State *L = lua_getstate(x);
        lua_getglobal(L, name);
        int64_t v = lua_tointeger(L, -1);
        lua_pop(L, 1);
        return v;
    }

    size_t console_count(const std::string &line) const {
        return static_cast<size_t>(std::count(console.begin(), console.end(), line));
    }

    std::vector<std::string> console;
    std::vector<std::string> reports;
    std::vector<LuaObject *> engines;
    std::vector<Owner *> owners;
    Relay *relay = nullptr;
    int64_t live_before = 0;
};

const char kDescend[] = "level, deepest = 0, 0\n"
                        "function step()\n"
                        "  level = level + 1\n"
                        "  deepest = math.max(deepest, level)\n"
                        "  relay:run(next_engine, how)\n"
                        "  level = level - 1\n"
                        "end\n";

} // namespace

// ---- freeing during a run -------------------------------------------------------

// A script has the host free its own engine, at the first level or nested
// three deep, through every entry (and through the bare-state helpers given
// the engine's state): the outermost entry returns normally,
// each level's script goes on to its end, and the state is closed after.
TEST_F(Reentry, FreeFromAHostMethodIsDeferredToTheOutermostRun) {
    std::vector<const char *> entries(std::begin(kEntries), std::end(kEntries));
    entries.insert(entries.end(), std::begin(kBareEntries), std::end(kBareEntries));
    for (const char *how : entries) {
        for (int depth : {1, 3}) {
            SCOPED_TRACE(std::string(how) + " at depth " + std::to_string(depth));
            LuaObject *x = engine();
            lua_State *L = lua_getstate(x);
            lua_pushstring(L, how);
            lua_setglobal(L, "how");
            lua_pushinteger(L, depth);
            lua_setglobal(L, "depth");
            run(x, "level = 0\n"
                   "function step()\n"
                   "  level = level + 1\n"
                   "  if level < depth then relay:run(engine, how) else relay:free(engine) end\n"
                   "  relay:note()\n"
                   "end\n");
            relay->notes = 0;
            console.clear();
            EXPECT_EQ(run_entry(x, how), 0);
            EXPECT_TRUE(is_freed(x));
            EXPECT_EQ(relay->notes, depth) << "every level runs to its end";
            EXPECT_TRUE(console.empty()) << console.front();
        }
    }
}

// What fails after the free is still reported, on the console: the owner is
// not called again once its engine is gone.
TEST_F(Reentry, FailureAfterTheFreeGoesToTheConsole) {
    for (const char *how : {"dostring", "call", "do_pcall"}) {
        SCOPED_TRACE(how);
        LuaObject *x = engine("function step() relay:free(engine); error('after the free', 0) end");
        Owner *o = owner_of(x);
        o->result = 1;
        o->lua_error_handler = 1;
        reports.clear();
        console.clear();
        EXPECT_EQ(run_entry(x, how), how == std::string("dostring") ? 0 : -1);
        EXPECT_TRUE(reports.empty());
        ASSERT_GE(console.size(), 2u);
        EXPECT_EQ(console[0], "runtime error:");
        EXPECT_EQ(console[1], "after the free");
    }
}

// The owner frees its engine: from a method the script calls, and from
// "lua_error" while it takes a report (both forms of the call).
TEST_F(Reentry, OwnerFreesItsEngineDuringTheRun) {
    {
        SCOPED_TRACE("owner:free_engine()");
        LuaObject *x = engine("function step() owner:free_engine(); relay:note() end");
        owner_of(x);
        relay->notes = 0;
        EXPECT_EQ(lua_docall(x, S("step"), 0, nullptr), 0);
        EXPECT_TRUE(is_freed(x));
        EXPECT_EQ(relay->notes, 1);
    }
    for (int64_t handler : {0, 1}) {
        SCOPED_TRACE(handler ? "lua_error(status, message)" : "lua_error(report)");
        LuaObject *x = engine("function step() error('bad', 0) end");
        Owner *o = owner_of(x);
        o->lua_error_handler = handler;
        o->free_on_report = true;
        o->result = 9;
        reports.clear();
        console.clear();
        EXPECT_EQ(lua_docall(x, S("step"), 0, nullptr), handler ? 9 : -1);
        EXPECT_TRUE(is_freed(x));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].rfind(handler ? "bad" : "runtime error:\nbad", 0), 0u) << reports[0];
        EXPECT_TRUE(console.empty());
    }
}

// A nested run frees the engine; the host method that made it, and every
// run below, return through the engine's still open state.
TEST_F(Reentry, FreeInsideACoroutineAndARegistryModule) {
    LuaObject *x = engine("function step() relay:free(engine) end\n"
                          "co = coroutine.wrap(function() relay:run(engine, 'dostring'); relay:note(); coroutine.yield(1) end)");
    relay->notes = 0;
    run(x, "co(); relay:note()");
    EXPECT_TRUE(is_freed(x));
    EXPECT_EQ(relay->notes, 2);

    static const char *const module_source[] = {"relay:run(engine, 'call')", "relay:note()", "return {}", nullptr};
    LuaModule *m = lua_module_new(S("reentry_freeing_module"), module_source);
    ASSERT_NE(m, nullptr);
    LuaObject *y = engine("function step() relay:free(engine) end");
    relay->notes = 0;
    run(y, "require 'reentry_freeing_module'; relay:note()");
    EXPECT_TRUE(is_freed(y));
    EXPECT_EQ(relay->notes, 2);
    lua_module_free(m);
}

// A runs B, and B's script has A freed: A's close waits for A's own run,
// which goes on after B returns.
TEST_F(Reentry, FreeFromAnotherEnginesRun) {
    LuaObject *a = engine("function step() relay:run(other, 'call'); relay:note() end");
    LuaObject *b = engine("function step() relay:free(other); relay:note() end");
    set_global(a, "other", &b->header);
    set_global(b, "other", &a->header);
    relay->notes = 0;
    EXPECT_EQ(lua_docall(a, S("step"), 0, nullptr), 0);
    EXPECT_TRUE(is_freed(a));
    EXPECT_EQ(relay->notes, 2);
    EXPECT_TRUE(console.empty());
    run(b, "relay:note()");   // B lives on
    EXPECT_EQ(relay->notes, 3);
}

// A host that calls lua_free itself and keeps the record: inside the run
// lua_to_udata no longer finds the engine; after it, the record reads as an
// engine without a state, which every entry accepts and ignores.
namespace {

struct Unstate {
    lua_State *state;
    LuaObject *udata_after;
};

Unstate g_unstate;

int free_own_engine(lua_State *L) {
    LuaObject *x = lua_to_udata(L);
    g_unstate.state = lua_getstate(x);
    lua_free(x);
    g_unstate.udata_after = lua_to_udata(L);
    lua_pushboolean(L, lua_getstate(x) == nullptr);
    return 1;
}

} // namespace

TEST_F(Reentry, AFreedRecordTheHostKeepsIsAnEngineWithoutAState) {
    LuaObject *x = engine();
    lua_State *L = lua_getstate(x);
    lua_register(L, "free_own_engine", free_own_engine);
    lua_dostring(x, "stateless = free_own_engine(); return 'left on the stack'");
    EXPECT_EQ(g_unstate.state, L);
    EXPECT_EQ(g_unstate.udata_after, nullptr);
    EXPECT_EQ(lua_getstate(x), nullptr);
    EXPECT_EQ(lua_lua_type(x, 1), LUA_TNONE);
    EXPECT_EQ(lua_lua_tostring(x, -1), nullptr);
    EXPECT_EQ(lua_docall(x, S("step"), 0, nullptr), -1);
    lua_dostring(x, "error('not run')");
    lua_garbagecollect(x);
    EXPECT_TRUE(console.empty()) << console.front();
}

// ---- re-entry from the owner's "lua_error" ---------------------------------------

// The owner answers a report by running code in the same engine: it runs.
// When that code fails too, its report goes to the console, once, and the
// owner is not called for it.
TEST_F(Reentry, OwnerReentersTheEngineFromLuaError) {
    for (int64_t handler : {0, 1}) {
        for (bool failing : {false, true}) {
            SCOPED_TRACE(std::string(handler ? "status form" : "report form") + (failing ? ", failing" : ""));
            LuaObject *x = engine("handled = 0\nfunction step() error('bad', 0) end");
            Owner *o = owner_of(x);
            o->lua_error_handler = handler;
            o->result = 1;
            o->reply = failing ? "error('again', 0)" : "handled = handled + 1";
            reports.clear();
            console.clear();
            lua_dostring(x, "step()");
            EXPECT_EQ(reports.size(), 1u);
            EXPECT_EQ(global_int(x, "handled"), failing ? 0 : 1);
            if (failing) {
                EXPECT_EQ(console_count("runtime error:"), 1u);
                EXPECT_EQ(console_count("again"), 1u);
            } else {
                EXPECT_TRUE(console.empty()) << console.front();
            }
            lua_settop(lua_getstate(x), 0);
        }
    }
}

// An owner that answers a report with code that re-enters the engine without
// end is bounded: the nesting limit refuses a run, and that refusal, made
// while the owner handles a report, goes to the console.
TEST_F(Reentry, OwnerThatReentersWithoutEndIsBounded) {
    LuaObject *x = engine("function step() relay:run(engine, 'dostring') end");
    Owner *o = owner_of(x);
    o->result = 1;
    o->reply = "step()";
    lua_dostring(x, "error('bad', 0)");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("runtime error:\nbad", 0), 0u);
    EXPECT_EQ(console, std::vector<std::string>{"engine re-entered too deeply (16 levels)"});
}

// ---- nesting limits ----------------------------------------------------------------

// The same engine nested through each entry works to 16 levels; the 17th is
// refused with a report, the levels below go on.
TEST_F(Reentry, SameEngineNestsToTheLimit) {
    for (const char *how : kEntries) {
        SCOPED_TRACE(how);
        LuaObject *x = engine(kDescend);
        lua_State *L = lua_getstate(x);
        lua_pushstring(L, how);
        lua_setglobal(L, "how");
        run(x, "next_engine = engine");
        console.clear();
        run_entry(x, how);
        EXPECT_EQ(global_int(x, "deepest"), 16);
        EXPECT_EQ(global_int(x, "level"), 0);
        EXPECT_EQ(console, std::vector<std::string>{"engine re-entered too deeply (16 levels)"});
        lua_settop(L, 0);
    }
}

// The refusal is offered to the owner like any report; an owner that frees
// the engine then ends the whole chain, which closes as the outermost run
// returns.
TEST_F(Reentry, RefusalReachesTheOwner) {
    LuaObject *x = engine(kDescend);
    run(x, "next_engine, how = engine, 'dostring'");
    Owner *o = owner_of(x);
    o->result = 1;
    o->free_on_report = true;
    lua_dostring(x, "step()");
    EXPECT_TRUE(is_freed(x));
    EXPECT_EQ(reports, std::vector<std::string>{"engine re-entered too deeply (16 levels)"});
    EXPECT_TRUE(console.empty());
}

// A -> B -> A: each engine counts its own levels; A is refused at its 17th.
// A ring of five engines reaches the thread's limit of 64 first.
TEST_F(Reentry, ChainsAcrossEngines) {
    {
        LuaObject *a = engine(kDescend);
        LuaObject *b = engine(kDescend);
        set_global(a, "next_engine", &b->header);
        set_global(b, "next_engine", &a->header);
        run(a, "how = 'call'");
        run(b, "how = 'dostring'");
        console.clear();
        EXPECT_EQ(lua_docall(a, S("step"), 0, nullptr), 0);
        EXPECT_EQ(global_int(a, "deepest"), 16);
        EXPECT_EQ(global_int(b, "deepest"), 16);
        EXPECT_EQ(console, std::vector<std::string>{"engine re-entered too deeply (16 levels)"});
        lua_settop(lua_getstate(a), 0);
    }
    {
        std::vector<LuaObject *> ring;
        for (int i = 0; i < 5; ++i) ring.push_back(engine(kDescend));
        for (int i = 0; i < 5; ++i) {
            set_global(ring[i], "next_engine", &ring[(i + 1) % 5]->header);
            run(ring[i], "how = 'dostring'");
        }
        console.clear();
        lua_dostring(ring[0], "step()");
        int64_t total = 0;
        for (LuaObject *x : ring) total += global_int(x, "deepest");
        EXPECT_EQ(total, 64);
        EXPECT_EQ(console, std::vector<std::string>{"engine re-entered too deeply (64 levels)"});
    }
}

// On small thread stacks a chain whose host methods take 16 KB of stack a
// level stops with the same report, at the thread's level, long before
// either engine's limit, and before the stack runs out.
TEST_F(Reentry, ChainsOnSmallStacks) {
    for (size_t stack : {size_t(256) << 10, size_t(512) << 10}) {
        SCOPED_TRACE(stack);
        LuaObject *a = engine(kDescend);
        LuaObject *b = engine(kDescend);
        set_global(a, "next_engine", &b->header);
        set_global(b, "next_engine", &a->header);
        run(a, "how = 'dostring'");
        run(b, "how = 'call'");
        console.clear();
        relay->weight = 16 << 10;
        on_thread(stack, [&] { lua_dostring(a, "step()"); });
        relay->weight = 0;
        int64_t levels = global_int(a, "deepest") + global_int(b, "deepest");
        EXPECT_GE(levels, 2);
        EXPECT_LT(levels, 32);
        EXPECT_EQ(console, std::vector<std::string>{"engine re-entered too deeply (" + std::to_string(levels) +
                                                    " levels)"});
        lua_settop(lua_getstate(a), 0);
    }
}

// Lua counts nested C calls and syntax levels in one counter per state, so a
// nested chunk parsed on top of many C calls would fail with "chunk has too
// many syntax levels"; the nested run is refused plainly instead.
TEST_F(Reentry, NestedRunAfterDeepCCallsIsRefusedPlainly) {
    LuaObject *x = engine("reached = 0\n"
                          "function step() reached = reached + 1 end\n"
                          "function dive(n) if n == 0 then relay:run(engine, 'dostring') else pcall(dive, n - 1) end end");
    chunk_text = "step((((((((((((1))))))))))))";
    console.clear();
    lua_dostring(x, "dive(20)");
    EXPECT_EQ(global_int(x, "reached"), 1);
    lua_dostring(x, "dive(190)");
    chunk_text = "step()";
    EXPECT_EQ(global_int(x, "reached"), 1);
    EXPECT_EQ(console, std::vector<std::string>{"engine re-entered too deeply (1 levels)"});
}
