// The library's version, and the function every object built with its
// headers depends on (see the tag in the configured lua.h).
#include "zel_lua.h"

const char *zel_lua_version(void) { return ZEL_LUA_VERSION; }

void zel_lua_needs_zel_engine(void) {}
