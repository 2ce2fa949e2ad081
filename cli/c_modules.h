// C modules for this engine are built with its own headers, whose
// pseudo-indices differ from stock Lua's.  A module built with stock headers
// would crash on its first use of one, so its opener is refused before it
// runs.
#pragma once

struct lua_State;

namespace zelcli {

// Wraps package.loadlib and every searcher in package.loaders: an opener
// found in a shared object without this engine's module tag is refused with
// a message that says how to rebuild the module.
void guard_c_modules(lua_State *L);

} // namespace zelcli
