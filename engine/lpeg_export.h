/* Forced into LPeg's sources: gives its opener C linkage and default
 * visibility when LPeg is compiled as C++ inside the library. */
#ifndef ZEL_LPEG_EXPORT_H
#define ZEL_LPEG_EXPORT_H
struct lua_State;
extern "C" __attribute__((visibility("default"))) int luaopen_lpeg(struct lua_State *L);
#endif
