/* How a Lua error reaches its protected call.  Lua is compiled as C++, and
 * an error thrown as a C++ exception runs the destructors of every C++
 * frame it passes; but a throw costs far more than the rest of an error.
 * So an error goes by longjmp when no frame that may need unwinding lies
 * between the raise and its protected call, and is thrown otherwise.
 *
 * Each global state counts the frames on the C stack that an error must
 * unwind as an exception (zel_cxxframes in lstate.h): the call of every C
 * function that is not plain, every hook, every protected call itself, and
 * the places where the patched Lua core, LPeg or the engine hold a C++
 * object or a catch across a call into Lua.  A protected call keeps the
 * count it started with; an error longjmps when the count is still that,
 * and is thrown otherwise (patched ldo.c).  The count is the global state's,
 * not a thread's: a frame counted on one coroutine also sits between an
 * error raised on another and that one's protected call.
 *
 * Plain C functions are those of Lua's own libraries and of LPeg: C code
 * that holds nothing an error must release.  They are marked plain when
 * their opener makes them; every other C function (the bridge, listlpeg,
 * host modules, C modules loaded by require, a function a library makes at
 * run time) is not.
 *
 * Used by the Lua and LPeg sources compiled into the library and by the
 * engine; nothing here is exported. */
#ifndef ZEL_ERROR_FRAMES_H
#define ZEL_ERROR_FRAMES_H

struct lua_State;

#ifdef __cplusplus
extern "C" {
#endif

/* On (nonzero): the C functions that the C function running in L makes
 * from now on, itself and nothing it calls, are plain.  Off: none is.  An
 * error that unwinds that function's frame turns it off.  For the openers
 * of plain libraries, around their work.  Defined in the patched lapi.c. */
void zel_plain_functions(struct lua_State *L, int on);

/* Counts a frame that an error must unwind as an exception, and uncounts
 * it on its normal end (an error passing it puts the count back itself).
 * Defined in the patched lapi.c. */
void zel_cxx_frame_enter(struct lua_State *L);
void zel_cxx_frame_leave(struct lua_State *L);

#ifdef __cplusplus
}

/* While this lives, a Lua error raised in L (or a coroutine of its) unwinds
 * as an exception: for C++ code that holds objects with destructors, or a
 * catch, across a call into Lua from a frame no counted C function covers. */
class ZelCxxFrame {
public:
    explicit ZelCxxFrame(lua_State *L) : L_(L) { zel_cxx_frame_enter(L); }
    ~ZelCxxFrame() { zel_cxx_frame_leave(L_); }
    ZelCxxFrame(const ZelCxxFrame &) = delete;
    ZelCxxFrame &operator=(const ZelCxxFrame &) = delete;

private:
    lua_State *L_;
};
#endif

#endif
