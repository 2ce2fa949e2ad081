/* Forced into LPeg's sources: gives its opener C linkage and default
 * visibility when LPeg is compiled as C++ inside the library, and declares
 * the library's function that raises Lua's memory error, which LPeg's
 * patched allocation of pattern code calls. */
#ifndef ZEL_LPEG_EXPORT_H
#define ZEL_LPEG_EXPORT_H
struct lua_State;
extern "C" __attribute__((visibility("default"))) int luaopen_lpeg(struct lua_State *L);
namespace zel {
[[noreturn]] void raise_memory_error(struct lua_State *L);
}
#endif
