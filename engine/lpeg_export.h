/* Forced into LPeg's sources: gives its opener C linkage and default
 * visibility when LPeg is compiled as C++ inside the library, and declares
 * the library's functions that LPeg's patches call: the one that raises
 * Lua's memory error (the allocation of pattern code), the measure of
 * the thread's stack (the walks over pattern trees), and the marks of how
 * an error passes LPeg's frames (error_frames.h). */
#ifndef ZEL_LPEG_EXPORT_H
#define ZEL_LPEG_EXPORT_H
#include <cstddef>
#include "error_frames.h"
struct lua_State;
extern "C" __attribute__((visibility("default"))) int luaopen_lpeg(struct lua_State *L);
namespace zel {
[[noreturn]] void raise_memory_error(struct lua_State *L);
std::size_t stack_left() noexcept;
}
#endif
