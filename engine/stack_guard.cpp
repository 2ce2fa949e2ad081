// The stack check of deep recursion: the calling thread's stack bounds, read
// once per thread, and the margin kept below the checks for the error path.
#include "stack_guard.h"

#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include "lua.hpp"

#include "ldebug.h"
#include "ldo.h"
#include "lstate.h"

namespace {

// Below the margin a check raises "stack overflow".  Below it runs the
// error path: the traceback handler and the unwinding (some 14 KB in a
// release build, 20 KB in a sanitizer build, as tests/engine/deep_recursion
// measures), and, once unwound to a protected call that may sit just above
// the margin, whatever that code does before it checks again (a report
// through the host, a C function with a string buffer).  Error handlers and
// finalizers may go down to the floor; past it they fail with "error in
// error handling", whose raise and unwinding need the floor itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uintptr_t kMargin = 96 * 1024;
constexpr uintptr_t kFloor = 40 * 1024;
#else
constexpr uintptr_t kMargin = 64 * 1024;
constexpr uintptr_t kFloor = 24 * 1024;
#endif

constexpr uintptr_t kUnread = UINTPTR_MAX;

// The main thread's bounds come from /proc/self/maps, which takes
// pthread_getattr_np some 100,000 instructions, a tenth of the start-up of
// the zel command.  Until a frame comes within kSettle of that bottom, the
// main thread is taken to end kReach below its top, which its stack
// reaches wherever the stack limit allows it (the kernel keeps other
// mappings a guard gap, 1 MB, below the stack).
constexpr uintptr_t kReach = 256 * 1024;
constexpr uintptr_t kSettle = 128 * 1024;

struct Bounds {
    uintptr_t limit = kUnread;   // checks below it take the slow path
    uintptr_t low = 0;           // the thread's stack, when known
    uintptr_t high = 0;
    uintptr_t margin = 0;        // low + the margin: where checks raise
    uintptr_t floor = 0;         // low + the floor: where the reserve ends
    int reserved = 0;            // reserve scopes open on this thread
    bool provisional = false;    // low is the main thread's kReach
};

thread_local Bounds t_bounds;

uintptr_t current_limit(const Bounds &b) {
    if (b.low == 0) return 0;
    return b.reserved > 0 ? b.floor : b.margin;
}

// On a stack smaller than twice the margin, margin and floor shrink with it.
void set_bounds(Bounds &b, uintptr_t low, size_t size, bool provisional) {
    uintptr_t margin = size / 2 < kMargin ? size / 2 : kMargin;
    b.low = low;
    b.high = low + size;
    b.margin = low + margin;
    b.floor = low + margin * kFloor / kMargin;
    b.provisional = provisional;
    b.limit = current_limit(b);
}

// A thread whose stack cannot be read is not checked.
__attribute__((noinline)) void read_bounds(Bounds &b) {
    b.low = 0;
    b.limit = 0;
    b.provisional = false;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void *addr = nullptr;
    size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || addr == nullptr || size == 0) return;
    set_bounds(b, reinterpret_cast<uintptr_t>(addr), size, false);
}

// The top of the main thread's stack is just above the program's file name
// (AT_EXECFN), the first thing the kernel puts there: true, with
// provisional bounds, when here is on it.
bool main_thread_bounds(Bounds &b, uintptr_t here) {
    auto name = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    if (name == nullptr) return false;
    uintptr_t top = reinterpret_cast<uintptr_t>(name) + std::strlen(name) + 1 + sizeof(void *);
    struct rlimit rl;
    if (top % static_cast<uintptr_t>(getpagesize()) != 0 || getrlimit(RLIMIT_STACK, &rl) != 0) return false;
    uintptr_t reach = rl.rlim_cur < kReach ? rl.rlim_cur : kReach;
    if (here >= top || here < top - reach) return false;
    set_bounds(b, top - reach, reach, true);
    return true;
}

// The bounds for a frame at here, read when first needed and read for good
// when here comes near the bottom of provisional ones.
Bounds &bounds(uintptr_t here) {
    Bounds &b = t_bounds;
    if (b.limit == kUnread) {
        if (!main_thread_bounds(b, here)) read_bounds(b);
    } else if (b.provisional && here < b.low + kSettle) {
        read_bounds(b);
    }
    return b;
}

bool on_stack(const Bounds &b, uintptr_t here) { return b.low != 0 && here >= b.low && here < b.high; }

// 0 when the frame is above the limit or not on the known stack (it is not
// checked), 1 for the error, 2 when even the error path has no room.
int verdict(const Bounds &b, uintptr_t here) {
    if (here >= b.limit || !on_stack(b, here)) return 0;
    return here < b.floor ? 2 : 1;
}

// Notes in L's global state the stretch above the margin, once a frame is
// found there: the Lua core's checks compare with it (ZEL_STACK_CLEAR).
void remember(lua_State *L, const Bounds &b, uintptr_t here) {
    if (!on_stack(b, here) || here < b.margin) return;
    global_State *g = G(L);
    g->zel_stack_clear = b.margin;
    g->zel_stack_span = b.high - b.margin;
    g->zel_stack_thread = ZEL_THREAD_POINTER();
}

} // namespace

extern "C" {

__attribute__((noinline)) void zel_stack_check(lua_State *L, const char *what) {
    uintptr_t here = ZEL_STACK_HERE();
    const Bounds &b = bounds(here);
    int v = verdict(b, here);
    if (v == 0) {
        remember(L, b, here);
        return;
    }
    if (v == 2) luaD_throw(L, LUA_ERRERR);
    luaG_runerror(L, "stack overflow (%s)", what);
}

int zel_stack_exhausted(void) {
    uintptr_t here = ZEL_STACK_HERE();
    return verdict(bounds(here), here) != 0;
}

int zel_stack_exhausted_in(lua_State *L) {
    uintptr_t here = ZEL_STACK_HERE();
    const Bounds &b = bounds(here);
    int v = verdict(b, here);
    if (v == 0) remember(L, b, here);
    return v != 0;
}

size_t zel_stack_room(void) {
    uintptr_t here = ZEL_STACK_HERE();
    const Bounds &b = bounds(here);
    if (!on_stack(b, here)) return SIZE_MAX;
    return here > b.limit ? here - b.limit : 0;
}

uintptr_t zel_stack_limit(void) { return bounds(ZEL_STACK_HERE()).limit; }

uintptr_t zel_stack_recheck(lua_State *L, const char *what) {
    zel_stack_check(L, what);
    return bounds(ZEL_STACK_HERE()).limit;
}

void zel_stack_reserve_enter(void) {
    Bounds &b = bounds(ZEL_STACK_HERE());
    b.reserved++;
    b.limit = current_limit(b);
}

void zel_stack_reserve_leave(void) {
    Bounds &b = t_bounds;
    b.reserved--;
    b.limit = current_limit(b);
}

} // extern "C"

namespace zel {

size_t stack_left() noexcept {
    uintptr_t here = ZEL_STACK_HERE();
    const Bounds &b = bounds(here);
    if (!on_stack(b, here)) return SIZE_MAX;
    return here - b.low;
}

} // namespace zel
