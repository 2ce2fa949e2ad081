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

// A listing that is part of a module, not a module of its own: it has no
// preload entry. The opener of a module with parts passes its chunk a
// second argument, a loader: loader(part name) runs that part's listing
// once, with the part's name and the loader as its arguments, and returns
// its value (the same value to every later call).
struct ZelListingPart {
    const char *name;
    Listing listing;
};

int zel_open_listing_module_parts(lua_State *L, Listing listing, const char *name,
                                  const ZelListingPart *parts);

#endif
