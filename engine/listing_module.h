/* Internal: the preload table and the opener shared by listing modules. */
#ifndef ZEL_LISTING_MODULE_H
#define ZEL_LISTING_MODULE_H

#include "lua.hpp"
#include "zel_lua.h"

struct ZelPreloadEntry {
    const char *name;
    lua_CFunction opener;
};

extern const ZelPreloadEntry zel_preload_table[];
extern const int zel_preload_count;

int zel_open_listing_module(lua_State *L, Listing listing, const char *name);

#endif
