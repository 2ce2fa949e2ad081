/* The sandbox profile's checks that code outside engine/sandbox.cpp makes:
 * the patched Lua core before it loads a chunk, and the bridge before it
 * makes a folder or writes a file.  Everything that includes this is
 * compiled as C++. */
#ifndef ZEL_SANDBOX_H
#define ZEL_SANDBOX_H

struct lua_State;

/* Nonzero when the engine of L is under the sandbox profile, whose states
 * load no precompiled chunk; called by the patched ldo.c. */
extern "C" int zel_refuses_binary_chunks(lua_State *L);

namespace zel {

/* Returns when the engine of L is under no profile, or when path is inside
 * one of the profile's folders (or names nothing that exists, which the
 * operation then fails on by itself); raises "WHAT of 'PATH' is not allowed
 * in the sandbox profile (outside its folders)" otherwise. */
void sandbox_check_path(lua_State *L, const char *path, const char *what);

} // namespace zel

#endif
