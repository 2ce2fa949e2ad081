/* The stop checks that the patched Lua core, LPeg and listlpeg call.  The
 * VM reads its engine's stop word at every jump, tail call and start of
 * execution; long loops in C (the string matcher, string.rep, table.concat,
 * table.sort, LPeg's and listlpeg's machines and captures) call
 * zel_checkpoint every so many steps (ZEL_CHECKPOINT_EVERY).  Everything that includes this is compiled as C++; the
 * functions have C linkage so that the patched C sources call them as
 * plain functions. */
#ifndef ZEL_CHECKPOINT_H
#define ZEL_CHECKPOINT_H

#include <atomic>

struct lua_State;

/* Bits of an engine's stop word.  ZEL_STOP_REQUESTED is the one bit
 * another thread or a signal handler sets (lua_interrupt); the engine's own
 * thread sets ZEL_STOP_TICK while a run has a time limit, so that the VM
 * counts its checks and reads the clock every ZEL_VM_TICKS of them. */
#define ZEL_STOP_REQUESTED 1
#define ZEL_STOP_TICK 2
#define ZEL_VM_TICKS 4096
#define ZEL_CHECKPOINT_EVERY 1024

extern "C" {

/* The stop word of a state no engine made: never set. */
extern std::atomic<int> zel_no_stop_word;

/* Points the VM of L (all its coroutines) at w; null points it back at
 * zel_no_stop_word.  Defined in the patched lstate.c. */
void zel_set_stop_word(lua_State *L, std::atomic<int> *w);

/* Raises the run's stop error when the engine of L was asked to stop or
 * its run passed its time limit; returns otherwise.  Does nothing for a
 * state no engine made. */
void zel_checkpoint(lua_State *L);

/* The VM's check, with savedpc set: called when a stop was requested, and
 * under a time limit once every ZEL_VM_TICKS checks (the VM counts
 * *ticks down; this sets it again). */
void zel_vm_check(lua_State *L, int *ticks);

/* Nonzero while the engine of L is stopping its run: protected calls made
 * by scripts (pcall, xpcall, coroutine.resume) raise their error again,
 * and error handlers are not called. */
int zel_stopping(lua_State *L);

}

#endif
