/* Internal: an engine's package.preload, whose entries are made on first
 * use. */
#ifndef ZEL_LAZY_TABLE_H
#define ZEL_LAZY_TABLE_H

#include "lua.hpp"

namespace zel {

/* Pushes the engine's package.preload, empty and lazy, and returns true;
 * returns false, pushing nothing, for a state without an engine or an
 * engine that has made its table already (its entries are then made at
 * once). */
bool push_lazy_preload(lua_State *L);

} // namespace zel

#endif
