/* How deep recursion stays inside the thread's stack.  Every recursion that
 * input can drive (Lua calls from C, the parser, string patterns, LPeg and
 * listlpeg captures and matches, runs of engines inside runs) asks here
 * before it goes one level deeper.  The bounds of the calling thread's
 * stack are read once per thread; below a margin kept for the error path,
 * the check raises "stack overflow (<what>)" in the running Lua state.
 *
 * While an error handler runs (the traceback handler of a run, an xpcall
 * handler) or a finalizer, the checks let it use the reserve below that
 * margin; past the reserve it fails with Lua's "error in error handling".
 * Stacks the bounds do not describe (a host's own fiber stacks) are not
 * checked.
 *
 * Used by the Lua, LPeg and listlpeg sources compiled into the library, all
 * as C++; nothing here is exported. */
#ifndef ZEL_STACK_GUARD_H
#define ZEL_STACK_GUARD_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

struct lua_State;

#ifdef __cplusplus
extern "C" {
#endif

/* Raises "stack overflow (what)" in L when the stack is nearly used up; else
 * notes in L's global state what it found (see ZEL_STACK_CLEAR). */
void zel_stack_check(struct lua_State *L, const char *what);

/* Nonzero when zel_stack_check would raise: for code that fails in its own
 * way (a syntax error, a status, a report). */
int zel_stack_exhausted(void);

/* zel_stack_exhausted for code that runs in L: like zel_stack_check, it
 * notes in L's global state what it found (see ZEL_STACK_CLEAR). */
int zel_stack_exhausted_in(struct lua_State *L);

/* Bytes the caller may still use before the checks raise; SIZE_MAX where
 * the stack is not checked.  For code that must leave room for more than
 * one level, such as a run nested in a run. */
size_t zel_stack_room(void);

/* The address below which zel_stack_check raises now, for code that checks
 * often: read it when the recursive work starts and compare with
 * ZEL_STACK_BELOW; zel_stack_check then raises.  0 when unchecked. */
uintptr_t zel_stack_limit(void);

/* zel_stack_check, then the limit to compare with from here on: for code
 * whose first limit was ZEL_STACK_SLACK_LIMIT. */
uintptr_t zel_stack_recheck(struct lua_State *L, const char *what);

/* Brackets a call that may use the reserve (see ZelStackReserveScope). */
void zel_stack_reserve_enter(void);
void zel_stack_reserve_leave(void);

#ifdef __cplusplus
}
#endif

/* The frame of the calling function, compared with a limit.  The frame
 * address is on the thread's stack also where a sanitizer moves locals to a
 * heap-allocated fake stack. */
#define ZEL_STACK_HERE() ((uintptr_t)__builtin_frame_address(0))
#define ZEL_STACK_BELOW(limit) (ZEL_STACK_HERE() < (limit))

/* A first limit that costs nothing to find, for work that checks very
 * often (every call of the pattern matcher, every capture): ZEL_STACK_SLACK
 * below the caller's frame, where the first check asks zel_stack_recheck
 * for the real limit.  The margin holds the slack. */
#define ZEL_STACK_SLACK (16 * 1024)
#define ZEL_STACK_SLACK_LIMIT() (ZEL_STACK_HERE() - ZEL_STACK_SLACK)

/* The Lua core's checks, on every call from C into Lua: each state's global
 * record keeps the stretch of the stack a check last found clear and the
 * thread it was on (zel_stack_clear, zel_stack_span, zel_stack_thread), so
 * that a call there costs two comparisons; only outside it, or on another
 * thread, does a check read the thread's bounds.  Need lstate.h. */
#if defined(__has_builtin)
#if __has_builtin(__builtin_thread_pointer)
#define ZEL_THREAD_POINTER() __builtin_thread_pointer()
#endif
#endif
#if !defined(ZEL_THREAD_POINTER)
#define ZEL_THREAD_POINTER() ((void *)pthread_self())
#endif
#define ZEL_STACK_CLEAR(L) \
    (ZEL_STACK_HERE() - G(L)->zel_stack_clear < G(L)->zel_stack_span && \
     G(L)->zel_stack_thread == ZEL_THREAD_POINTER())
#define ZEL_STACK_CHECK(L, what) \
    do { if (!ZEL_STACK_CLEAR(L)) zel_stack_check((L), (what)); } while (0)
#define ZEL_STACK_EXHAUSTED(L) (!ZEL_STACK_CLEAR(L) && zel_stack_exhausted_in(L))

#ifdef __cplusplus
namespace zel {
/* Bytes of the thread's stack left below the caller's frame, SIZE_MAX where
 * the stack is not checked: LPeg's walks over pattern trees stop with their
 * own message at a reserve of their own (patches/lua-lpeg). */
size_t stack_left() noexcept;
} // namespace zel

/* While this lives (also when it raises), the checks let the code use the
 * reserve below the margin: an error handler, a finalizer. */
struct ZelStackReserveScope {
    ZelStackReserveScope() { zel_stack_reserve_enter(); }
    ~ZelStackReserveScope() { zel_stack_reserve_leave(); }
    ZelStackReserveScope(const ZelStackReserveScope &) = delete;
    ZelStackReserveScope &operator=(const ZelStackReserveScope &) = delete;
};
#endif

#endif
