/* Internal helpers shared by the engine's files. */
#ifndef ZEL_ENGINE_INTERNAL_H
#define ZEL_ENGINE_INTERNAL_H

#include <exception>

#include "lua.hpp"
#include "zel_lua.h"

namespace zel {

constexpr size_t kReportSize = 4096;
constexpr size_t kLineSize = 4096;

/* The text of an error value, also when it is not a string. */
const char *error_text(lua_State *L, int index);

/* True when index names a value that the Lua API may read: a pseudo-index or
 * a slot between the bottom and the top of the stack. */
bool acceptable_index(lua_State *L, int64_t index);

lua_State *state_of(LuaObject *x);

Symbol *sym(const char *text);

/* Reports an exception caught at one of the engine's entry points: as a
 * run's failure when x is given, else on the console under the name of the
 * entry point.  Never throws. */
void post_exception(LuaObject *x, const char *where, const std::exception &e) noexcept;

} // namespace zel

#endif
