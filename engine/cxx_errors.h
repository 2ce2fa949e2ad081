/* C++ exceptions at the edges of our code.  Lua C functions end with
 * ZEL_LUA_CATCH(L) after their body (a function-try-block), so that an
 * exception from our code or from the host becomes a Lua error before it
 * reaches a Lua frame: "not enough memory" (Lua's own memory error) for an
 * allocation failure, the exception's text otherwise. */
#ifndef ZEL_CXX_ERRORS_H
#define ZEL_CXX_ERRORS_H

#include <exception>

#include "lua.hpp"

namespace zel {

/* Raises Lua's memory error (status LUA_ERRMEM, "not enough memory"). */
[[noreturn]] void raise_memory_error(lua_State *L);

/* Raises the Lua error for a caught exception. */
[[noreturn]] void raise_exception(lua_State *L, const std::exception &e);

} // namespace zel

#define ZEL_LUA_CATCH(L) \
    catch (const std::exception &zel_caught_) { ::zel::raise_exception(L, zel_caught_); }

#endif
