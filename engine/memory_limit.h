/* The memory limit of an engine over its Lua heap and the host memory that
 * the bridge makes for its scripts (containers and their entries, atom
 * arrays, strings, objects), counted per host object from its making to its
 * release.  Everything is a no-op for a bare state and for an engine
 * without a limit; objects made while no limit was set are not counted. */
#ifndef ZEL_MEMORY_LIMIT_H
#define ZEL_MEMORY_LIMIT_H

#include <cstddef>

#include "lua.hpp"
#include "zelhost.h"

namespace zel {

/* Whether host memory made for L's engine is counted now. */
bool counting_host_memory(lua_State *L) noexcept;

/* Makes room for n more bytes of host memory: when they would pass the
 * limit, a full collection runs (releasing collected wrappers' objects),
 * and when they still would, Lua's memory error is raised. */
void reserve_host_memory(lua_State *L, size_t n);

/* o was just made, with about n bytes.  An earlier count at the same
 * address is dropped: the host freed that object and reused its memory. */
void count_host_object(lua_State *L, const HostObject *o, size_t n) noexcept;

/* o, when counted, grew by about n bytes. */
void grow_host_object(lua_State *L, const HostObject *o, size_t n) noexcept;

/* o was released: its count goes. */
void release_host_object(lua_State *L, const HostObject *o) noexcept;

} // namespace zel

#endif
