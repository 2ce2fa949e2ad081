// Stopping runs: the interrupt entry, the time limit, the checks that the
// VM and long C loops call, and the start and end of a run.
#include "run_control.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "engine_state.h"
#include "error_frames.h"
#include "zel_checkpoint.h"
#include "zel_lua.h"

std::atomic<int> zel_no_stop_word{0};

static_assert(std::atomic<int>::is_always_lock_free, "lua_interrupt writes the stop word from signal handlers");

namespace zel {

namespace {

// Key (a light userdata) of the registry entry that holds the message of
// the stop in progress, so that every re-raise carries the same text and
// traceback.
char stop_message_key;

// A longer limit would overflow the deadline in nanoseconds.
constexpr int64_t kMaxTimeLimitMs = INT64_MAX / 2000000;

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Sets the hook of L aside while it lives: a script's hook, called as the
// traceback is made, would run Lua code, which the stop raises in.
class HookAside {
public:
    explicit HookAside(lua_State *L)
        : L_(L), hook_(lua_gethook(L)), mask_(lua_gethookmask(L)), count_(lua_gethookcount(L)) {
        if (hook_) lua_sethook(L, nullptr, 0, 0);
    }
    ~HookAside() {
        if (hook_) lua_sethook(L_, hook_, mask_, count_);
    }
    HookAside(const HookAside &) = delete;
    HookAside &operator=(const HookAside &) = delete;

private:
    lua_State *L_;
    lua_Hook hook_;
    int mask_;
    int count_;
};

// The message of the stop in progress.  While a run is stopping the
// registry holds it (raise_stop stores it before the stop begins), so
// pushing it allocates nothing.
void push_stop_message(lua_State *L) {
    lua_pushlightuserdata(L, &stop_message_key);
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Stores the string on top as the message of the stop in progress.
void store_stop_message(lua_State *L) {
    lua_pushlightuserdata(L, &stop_message_key);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Starts stopping the run, once, and raises the stop's error: the message
// with a traceback from where the run was.  From here on every check of
// the engine raises it again, until the run ends.  Lua code that the host
// runs through the Lua API, outside the engine's runs, has no run to end:
// it is stopped once, and the request is spent.  Running out of memory
// before the stop has begun raises the memory error instead; the request
// stays, and the next check tries again.
[[noreturn]] void raise_stop(lua_State *L, EngineState *e, int reason) {
    luaL_checkstack(L, 4, "stopping the run");
    if (e->stopping) {
        push_stop_message(L);
        lua_error(L);
    }
    if (reason == kStopTimeLimit) {
        char text[80];
        std::snprintf(text, sizeof text, "run exceeded its time limit of %" PRId64 " ms", e->time_limit_ms);
        lua_pushstring(L, text);
    } else {
        lua_pushliteral(L, "interrupted");
    }
    bool in_run = e->runs > 0;
    if (in_run) {
        store_stop_message(L);
        e->stopping = reason;
        e->stop_word.fetch_or(ZEL_STOP_REQUESTED, std::memory_order_relaxed);
    } else {
        e->stop_word.fetch_and(~ZEL_STOP_REQUESTED, std::memory_order_relaxed);
    }
    lua_getfield(L, LUA_REGISTRYINDEX, "DEBUG_STACKTRACE");
    if (lua_isfunction(L, -1)) {
        ZelCxxFrame frame(L);   // the hook goes back also when the traceback fails
        HookAside aside(L);
        lua_insert(L, -2);
        lua_call(L, 1, 1);
        if (in_run) store_stop_message(L);
    } else {
        lua_pop(L, 1);
    }
    lua_error(L);
    __builtin_unreachable();
}

} // namespace

void run_started(EngineState *e) noexcept {
    e->stopping = kStopNone;
    if (e->time_limit_ms > 0) {
        e->deadline_ns = now_ns() + e->time_limit_ms * 1000000;
        e->stop_word.store(ZEL_STOP_TICK, std::memory_order_relaxed);
    } else {
        e->stop_word.store(0, std::memory_order_relaxed);
    }
}

void run_ended(EngineState *e) noexcept {
    e->stop_word.store(0, std::memory_order_relaxed);
    e->stopping = kStopNone;
}

int stop_status(EngineState *e, lua_State *L, int status) noexcept {
    if (status == 0 || !e || !e->stopping) return status;
    lua_pop(L, 1);
    push_stop_message(L);
    return ZEL_ERRINTERRUPT;
}

void rethrow_if_stopping(lua_State *L) {
    if (zel_stopping(L)) lua_error(L);
}

} // namespace zel

using zel::EngineState;
using zel::kMaxTimeLimitMs;

extern "C" void zel_checkpoint(lua_State *L) {
    EngineState *e = zel::engine_state(L);
    if (!e) return;
    int word = e->stop_word.load(std::memory_order_relaxed);
    if (word == 0) return;
    if (word & ZEL_STOP_REQUESTED) zel::raise_stop(L, e, zel::kStopInterrupt);
    if ((word & ZEL_STOP_TICK) && zel::now_ns() >= e->deadline_ns) zel::raise_stop(L, e, zel::kStopTimeLimit);
}

extern "C" void zel_vm_check(lua_State *L, int *ticks) {
    *ticks = ZEL_VM_TICKS;
    zel_checkpoint(L);
}

extern "C" int zel_stopping(lua_State *L) {
    EngineState *e = zel::engine_state(L);
    return e && e->stopping;
}

// ---- exported entries ------------------------------------------------------------

void lua_interrupt(LuaObject *x) {
    // Safe from any thread and from a signal handler: it reads what the
    // engine never changes after creation and sets one bit of one word.
    if (!x) return;
    lua_State *L = x->state;
    if (EngineState *e = L ? zel::engine_state(L) : nullptr)
        e->stop_word.fetch_or(ZEL_STOP_REQUESTED, std::memory_order_relaxed);
}

void lua_set_time_limit(LuaObject *x, int64_t ms) {
    if (EngineState *e = zel::engine_of(x)) e->time_limit_ms = ms <= 0 ? 0 : ms > kMaxTimeLimitMs ? kMaxTimeLimitMs : ms;
}

int64_t lua_get_time_limit(LuaObject *x) {
    EngineState *e = zel::engine_of(x);
    return e ? e->time_limit_ms : 0;
}
