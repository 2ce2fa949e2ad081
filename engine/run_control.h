/* Stopping runs: a stop request and the time limit apply to the outermost
 * run of an engine and end with it. */
#ifndef ZEL_RUN_CONTROL_H
#define ZEL_RUN_CONTROL_H

#include "lua.hpp"

namespace zel {

struct EngineState;

/* The outermost run of e starts: its clock starts, and a stop request made
 * while no run was going on is dropped (it asked to stop a run that had
 * ended). */
void run_started(EngineState *e) noexcept;

/* The outermost run of e has ended: its stop, if any, is over. */
void run_ended(EngineState *e) noexcept;

/* The status to report for a protected call of a run of e that ended with
 * status: ZEL_ERRINTERRUPT when the run is being stopped, the error value on
 * top of L then replaced by the stop's message (with its traceback); status
 * itself otherwise. */
int stop_status(EngineState *e, lua_State *L, int status) noexcept;

/* Raises the error of a protected call again when the engine of L is
 * stopping its run, for C code that catches errors of Lua code it calls:
 * a stop must reach the run. */
void rethrow_if_stopping(lua_State *L);

} // namespace zel

#endif
