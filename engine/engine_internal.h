/* Internal helpers shared by the engine's files. */
#ifndef ZEL_ENGINE_INTERNAL_H
#define ZEL_ENGINE_INTERNAL_H

#include <exception>

#include "lua.hpp"
#include "zel_lua.h"

namespace zel {

struct EngineState;

constexpr size_t kReportSize = 4096;
constexpr size_t kLineSize = 4096;

/* The text of an error value, also when it is not a string. */
const char *error_text(lua_State *L, int index);

/* True when index names a value that the Lua API may read: a pseudo-index or
 * a slot between the bottom and the top of the stack. */
bool acceptable_index(lua_State *L, int64_t index);

lua_State *state_of(LuaObject *x);

/* After a module chunk's load: a failed load raises Lua's memory error, or
 * "error loading module: <message>". */
void check_module_loaded(lua_State *L, int status);

Symbol *sym(const char *text);

/* Adds the "lua" class's attributes "memory_limit" and "time_limit". */
void add_limit_attributes(HostClass *c);

/* Delivers one report of an engine held by a scope: to the owner's
 * "lua_error", or to the console when there is no owner, the owner declines,
 * the engine has been freed, or the owner is still handling an earlier
 * report of this engine (so that a failure while reporting a failure is
 * posted once instead of calling the owner again). */
void deliver_report(EngineState *e, const char *text);

/* Reports an exception caught at one of the engine's entry points: as a
 * failure of the engine e when given, else on the console under the name of
 * the entry point.  Never throws. */
void post_exception(EngineState *e, const char *where, const std::exception &ex) noexcept;

/* Sets the bridge's process-wide handles (the container and graph classes,
 * the host's optional operations) before any engine exists, so that engines
 * on other threads only read them (bridge/zel_module.cpp). */
void bridge_init();

} // namespace zel

#endif
