// Pattern objects, conversion of Lua values into patterns, the basic
// constructors, the capture constructors and the module opener.

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>

#include "furthest.h"
#include "lpeg_list.h"

namespace lpeg_list {

// Indexed by opcode, so entries must keep the order of the opcodes. An entry left out at the end
// would silently become 0, meaning no properties.
const uint8_t opproperties[NOPCODES] = {
    /* any */ ISCHECK,
    /* char */ ISCHECK,
    /* set */ ISCHECK,
    /* span */ ISNOFAIL,
    /* ret */ 0,
    /* end */ 0,
    /* choice */ ISJMP,
    /* jmp */ ISJMP | ISNOFAIL,
    /* call */ ISJMP,
    /* open_call */ ISFENVOFF,
    /* commit */ ISJMP,
    /* partial_commit */ ISJMP,
    /* back_commit */ ISJMP,
    /* failtwice */ 0,
    /* fail */ 0,
    /* giveup */ 0,
    /* func */ 0,
    /* fullcapture */ ISCAPTURE | ISNOFAIL | ISFENVOFF,
    /* emptycapture */ ISCAPTURE | ISNOFAIL | ISMOVABLE,
    /* emptycaptureidx */ ISCAPTURE | ISNOFAIL | ISMOVABLE | ISFENVOFF,
    /* opencapture */ ISCAPTURE | ISNOFAIL | ISMOVABLE | ISFENVOFF,
    /* closecapture */ ISCAPTURE | ISNOFAIL | ISMOVABLE | ISFENVOFF,
    /* closeruntime */ ISCAPTURE | ISFENVOFF,
    /* open */ 0,
    /* close */ 0,
    /* notany */ ISCHECK,
    /* string */ ISCHECK | ISFENVOFF,
    /* partialclosecommit */ ISJMP,
    /* anyspan */ ISNOFAIL,
};

// Same order as opproperties; a name left out at the end would be a null pointer.
const char *const opcodenames[NOPCODES] = {
    "any", "char", "set", "span", "ret", "end", "choice", "jmp", "call",
    "open_call", "commit", "partial_commit", "back_commit", "failtwice",
    "fail", "giveup", "func", "fullcapture", "emptycapture",
    "emptycaptureidx", "opencapture", "closecapture", "closeruntime", "open",
    "close", "notany", "string", "partialclosecommit", "anyspan"};

const char *const capkindnames[NCAPKINDS] = {
    "close", "position", "constant", "backref", "argument", "simple",
    "table", "function", "query", "string", "substitution", "fold",
    "runtime", "group"};

// Tells whether the whole program is a single open/close pair, as elementwrap builds. Checking
// both ends is not enough: open a close open b close also passes that test, but its depth falls to
// 0 at index 2 and not at the last index, 5.
bool iselement(const Instruction *p, int l) {
  if (l < 2 || p[0].i.code != IOpen || p[l - 1].i.code != IClose) return false;
  int depth = 0;
  // Steps by instruction size, so data stored behind an instruction is not read as an opcode.
  for (int i = 0; i < l; i += sizei(p + i)) {
    int op = p[i].i.code;
    if (op == IOpen)
      depth++;
    else if (op == IClose || op == IPartialCloseCommit) {
      if (--depth == 0 && i != l - 1) return false;
    }
  }
  return depth == 0;
}

// Pushes a zeroed pattern of n instructions and returns a pointer into the userdata, which holds
// as long as the pattern stays reachable. The caller fills the instructions in.
Instruction *newpatt(lua_State *L, long n) {
  if (n < 0 || n > MAXPATTSIZE) luaL_error(L, "pattern too big");
  // One extra instruction holds the IEnd written below, which pattsize leaves out: n of 3
  // allocates 4 and reports 3.
  size_t sz = static_cast<size_t>(n + 1) * sizeof(Instruction);
  auto *p = static_cast<Instruction *>(lua_newuserdata(L, sz));
  std::memset(static_cast<void *>(p), 0, sz);
  luaL_getmetatable(L, PATTERN_T);
  lua_setmetatable(L, -2);
  setinst(p + n, IEnd, 0);
  return p;
}

int pattsize(lua_State *L, int idx) {
  return static_cast<int>(lua_objlen(L, idx) / sizeof(Instruction)) - 1;
}

// Copies verbatim: environment indices still refer to the source's environment. addpatt corrects
// them, or the caller hands over the same environment.
void copypatt(Instruction *dst, const Instruction *src, int n) {
  if (n > 0)
    std::memcpy(static_cast<void *>(dst), src, n * sizeof(Instruction));
}

// Reading p[1] is in bounds even for an empty pattern compared on p[0], because the test stops at
// the first mismatch and a lone instruction is followed by IEnd.
bool isfail(const Instruction *p) {
  return p[0].i.code == IFail && p[1].i.code == IEnd;
}
// Accepts one IAny with whatever count in aux, but not one that carries a jump, such as the first
// instruction of a negative number pattern.
bool issingleany(const Instruction *p) {
  return p[0].i.code == IAny && p[0].i.offset == 0 && p[1].i.code == IEnd;
}

// Makes the pattern on top share or extend its environment with the one of
// the pattern at idx; returns the correction for idx's environment indices.
static int jointable(lua_State *L, int idx) {
  lua_getfenv(L, idx);  // source table
  lua_getfenv(L, -2);   // table of the new pattern
  int a = static_cast<int>(lua_objlen(L, -2));
  int b = static_cast<int>(lua_objlen(L, -1));
  // With no source values, or with the same table on both sides, the indices already agree.
  if (a == 0 || lua_rawequal(L, -1, -2)) {
    lua_pop(L, 2);
    return 0;
  }
  // The new pattern adopts the source's table itself. Environments may thus be shared between
  // patterns, which is why the merge below builds a third table and leaves both old ones
  // unchanged.
  if (b == 0) {
    lua_pop(L, 1);
    lua_setfenv(L, -2);
    return 0;
  }
  // Environment indices are stored in 16-bit instruction offsets.
  if (static_cast<long>(a) + b > INT16_MAX)
    luaL_error(L, "too many values in pattern");
  lua_createtable(L, a + b, 0);
  for (int i = 1; i <= b; i++) {
    lua_rawgeti(L, -2, i);
    lua_rawseti(L, -2, i);
  }
  // The source's values go after those of the new pattern, whose indices stay valid. With b at 2,
  // source index 1 becomes 3.
  for (int i = 1; i <= a; i++) {
    lua_rawgeti(L, -3, i);
    lua_rawseti(L, -2, b + i);
  }
  lua_setfenv(L, -4);
  lua_pop(L, 2);
  return b;
}

// Copies the pattern at idx to p, which must lie in the pattern on top of the stack since that one
// receives the environment. Returns the number of instructions copied, so callers can go on behind
// them.
int addpatt(lua_State *L, Instruction *p, int idx) {
  if (idx < 0 && idx > LUA_REGISTRYINDEX) idx = lua_gettop(L) + idx + 1;
  auto *src = static_cast<const Instruction *>(lua_touserdata(L, idx));
  int sz = pattsize(L, idx);
  int corr = jointable(L, idx);
  copypatt(p, src, sz);
  if (corr != 0) {
    for (Instruction *px = p; px < p + sz; px += sizei(px)) {
      if (!hasfenvoff(px)) continue;
      // IString keeps its environment index in its second instruction.
      Instruction *target = (px->i.code == IString) ? px + 1 : px;
      // Index 0 means no value and must stay 0, or it would come to name a value of the other
      // pattern.
      if (target->i.offset != 0)
        target->i.offset = static_cast<int16_t>(target->i.offset + corr);
    }
  }
  return sz;
}

// Gives the pattern on top the environment {v}; returns v's index (0 for nil).
static int value2fenv(lua_State *L, int vidx) {
  // Sets the environment outright, so it has to run before addpatt merges other values in. Index 1
  // then stays valid, because jointable keeps the values of the pattern on top first.
  if (vidx == 0 || lua_isnoneornil(L, vidx)) return 0;
  lua_createtable(L, 1, 0);
  lua_pushvalue(L, vidx);
  lua_rawseti(L, -2, 1);
  lua_setfenv(L, -2);
  return 1;
}

// Writes IAny instructions for n elements and returns the place after them. A single instruction
// counts up to 255, so 600 becomes 255, 255 and 90.
Instruction *anyrun(Instruction *p, long n) {
  while (n > 255) {
    setinstaux(p++, IAny, 0, 255);
    n -= 255;
  }
  setinstaux(p++, IAny, 0, static_cast<int>(n));
  return p;
}

// A number argument truncated to an integer; absurd magnitudes (and NaN)
// can only describe patterns too big to build.
static long checkcount(lua_State *L, double d) {
  // Written as a negated comparison because NaN fails each comparison and so ends up in the error
  // as well.
  if (!(std::fabs(d) < 1e9)) luaL_error(L, "pattern too big");
  return static_cast<long>(d);
}

// A positive n matches exactly n elements. A negative n consumes nothing and succeeds if fewer
// than -n elements are left.
static void numberpatt(lua_State *L, long n) {
  if (n == 0) {
    newpatt(L, 0);
  } else if (n > 0) {
    // Rounds up to whole instructions: 255 needs one and 256 needs two.
    Instruction *p = newpatt(L, (n + 254) / 255);
    anyrun(p, n);
  } else if (n >= -255) {
    Instruction *p = newpatt(L, 2);
    // The offset of 2 leads to the final IEnd, so too few elements means success, while enough of
    // them fall through to IFail.
    setinstaux(p, IAny, 2, static_cast<int>(-n));
    setinst(p + 1, IFail, 0);
  } else {
    // The first test covers 255 elements and m is the rest. For n of -600, m is 345 and q is 2:
    // test at 0, choice at 1, runs at 2 and 3, IFailTwice at 4 and IEnd at 5. Both the test and
    // the choice jump to 5, the successful end.
    long m = -n - 255;
    long q = (m + 254) / 255;
    Instruction *p = newpatt(L, q + 3);
    setinstaux(p, IAny, static_cast<int>(q + 3), 255);
    setinstaux(p + 1, IChoice, static_cast<int>(q + 2), 255);
    anyrun(p + 2, m);
    setinst(p + q + 2, IFailTwice, 0);
  }
}

static Instruction *checkpatt(lua_State *L, int idx, int *size) {
  auto *p = static_cast<Instruction *>(luaL_checkudata(L, idx, PATTERN_T));
  if (size) *size = pattsize(L, idx);
  return p;
}

// Turns the value at idx into a pattern in place and returns its instructions. The stack slot
// keeps the pattern alive, so the pointer must not be used after the slot changes.
Instruction *getpatt(lua_State *L, int idx, int *size) {
  // New patterns are pushed during the conversion, which would shift the meaning of a relative
  // index.
  if (idx < 0 && idx > LUA_REGISTRYINDEX) idx = lua_gettop(L) + idx + 1;
  switch (lua_type(L, idx)) {
    case LUA_TSTRING: {
      size_t l;
      const char *s = lua_tolstring(L, idx, &l);
      Instruction *p = newpatt(L, static_cast<long>(l));
      // One instruction for each byte, so the empty string gives the empty pattern.
      for (size_t i = 0; i < l; i++)
        setinstaux(p + i, IChar, 0, static_cast<uint8_t>(s[i]));
      lua_replace(L, idx);
      break;
    }
    case LUA_TNUMBER:
      numberpatt(L, checkcount(L, lua_tonumber(L, idx)));
      lua_replace(L, idx);
      break;
    case LUA_TBOOLEAN:
      if (lua_toboolean(L, idx))
        newpatt(L, 0);
      else
        setinst(newpatt(L, 1), IFail, 0);
      lua_replace(L, idx);
      break;
    case LUA_TTABLE:
      makegrammar(L, idx);
      break;
    case LUA_TFUNCTION: {
      // A function becomes a runtime capture around nothing: the open record carries the function
      // and the close follows at once.
      Instruction *p = newpatt(L, 2);
      setinstcap(p, IOpenCapture, value2fenv(L, idx), Cruntime, 0);
      setinstcap(p + 1, ICloseRunTime, 0, Cclose, 0);
      lua_replace(L, idx);
      break;
    }
    default:
      // Other values must already be patterns; otherwise this raises an argument error.
      return checkpatt(L, idx, size);
  }
  if (size) *size = pattsize(L, idx);
  return static_cast<Instruction *>(lua_touserdata(L, idx));
}

// "rule 'name'" or "rule <a type>" for the key at idx.
void pushrulename(lua_State *L, int idx) {
  int t = lua_type(L, idx);
  if (t == LUA_TSTRING || t == LUA_TNUMBER) {
    // Works on a copy because lua_tostring changes a number in place, which would alter the
    // caller's key.
    lua_pushvalue(L, idx);
    lua_pushfstring(L, "rule '%s'", lua_tostring(L, -1));
    lua_remove(L, -2);
  } else {
    lua_pushfstring(L, "rule <a %s>", lua_typename(L, t));
  }
}

// open, a copy of the pattern at idx, close.
static void elementwrap(lua_State *L, int idx) {
  int l = pattsize(L, idx);
  Instruction *p = newpatt(L, l + 2);
  setinst(p, IOpen, 0);
  addpatt(L, p + 1, idx);
  setinst(p + l + 1, IClose, 0);
}

// A pattern of nothing but plain characters describes one fixed string, so it becomes an IString
// compared with a string in the environment. Other patterns are wrapped in open and close.
static int lp_L(lua_State *L) {
  int l;
  Instruction *p = getpatt(L, 1, &l);
  for (int i = 0; i < l; i++) {
    // A character with an offset carries a jump, so the sequence is not a plain string.
    if (p[i].i.code != IChar || p[i].i.offset != 0) {
      elementwrap(L, 1);
      return 1;
    }
  }
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 0; i < l; i++) luaL_addchar(&b, static_cast<char>(p[i].i.aux));
  luaL_pushresult(&b);
  Instruction *np = newpatt(L, 2);
  setinst(np, IString, 0);
  // The second instruction carries the environment index of the string, stored at 1 below. addpatt
  // shifts it when patterns are merged.
  setinst(np + 1, IString, 1);
  lua_createtable(L, 1, 0);
  lua_pushvalue(L, -3);
  lua_rawseti(L, -2, 1);
  lua_setfenv(L, -2);
  return 1;
}

// Builds the capture of argument 1 with the given kind. labelidx is the stack index of the value
// that goes with it, such as a function or a name, or 0 for none.
static int capture_aux(lua_State *L, int kind, int labelidx) {
  int l1;
  Instruction *p1 = getpatt(L, 1, &l1);
  if (kind == Cfunction && iselement(p1, l1)) {
    // Capture inside the element: L((inner * notany) / f).
    Instruction *q = newpatt(L, l1 - 1);
    // Copies the inside without its open and close. The copy is verbatim, so the new pattern takes
    // over the environment of argument 1 as it is.
    copypatt(q, p1 + 1, l1 - 2);
    setinst(q + l1 - 2, INotAny, 0);
    lua_getfenv(L, 1);
    lua_setfenv(L, -2);
    lua_replace(L, 1);
    // The rebuilt argument ends in INotAny and is no longer an element, so this call takes one of
    // the ordinary paths and does not recurse again. Its result, on top of the stack, is then
    // wrapped.
    capture_aux(L, kind, labelidx);
    elementwrap(L, lua_gettop(L));
    return 1;
  }
  int n;
  int lc = skipchecks(p1, 0, &n);
  // The pattern consists of checks alone and matches a fixed length n. One instruction after it
  // can then record the capture: for two characters that is char, char, fullcapture with length 2.
  if (lc == l1) {
    Instruction *p = newpatt(L, l1 + 1);
    // Has to come before addpatt, as it replaces the environment that addpatt extends.
    int label = value2fenv(L, labelidx);
    addpatt(L, p, 1);
    setinstcap(p + l1, IFullCapture, label, kind, n);
  } else {
    Instruction *op = newpatt(L, l1 + 2);
    setinstcap(op, IOpenCapture, value2fenv(L, labelidx), kind, 0);
    addpatt(L, op + 1, 1);
    setinstcap(op + l1 + 1, ICloseCapture, 0, Cclose, 0);
    optimizecaptures(op);
  }
  return 1;
}

// ---------------------------------------------------------------------
// Lua functions.

static int lp_P(lua_State *L) {
  luaL_checkany(L, 1);
  getpatt(L, 1, nullptr);
  // Drops further arguments so that the converted first one is on top as the result.
  lua_settop(L, 1);
  return 1;
}

static int lp_R(lua_State *L) {
  // Read before the new pattern is pushed, which would otherwise count as an argument.
  int top = lua_gettop(L);
  Instruction *p = newpatt(L, CHARSETINSTSIZE);
  setinst(p, ISet, 0);
  uint8_t *cs = charsetof(p);
  for (int arg = 1; arg <= top; arg++) {
    size_t l;
    const char *r = luaL_checklstring(L, arg, &l);
    luaL_argcheck(L, l == 2, arg, "range must have two characters");
    // c is an int so that a range ending at 255 terminates; a byte would wrap to 0. A range with
    // its ends reversed adds nothing.
    for (int c = static_cast<uint8_t>(r[0]); c <= static_cast<uint8_t>(r[1]); c++)
      setchar(cs, c);
  }
  return 1;
}

static int lp_S(lua_State *L) {
  size_t l;
  const char *s = luaL_checklstring(L, 1, &l);
  // One character needs no set. luaL_checklstring has already turned a number into its string in
  // place, so getpatt sees a string here and not a count.
  if (l == 1) {
    getpatt(L, 1, nullptr);
    lua_settop(L, 1);
    return 1;
  }
  Instruction *p = newpatt(L, CHARSETINSTSIZE);
  setinst(p, ISet, 0);
  uint8_t *cs = charsetof(p);
  for (size_t i = 0; i < l; i++) setchar(cs, static_cast<uint8_t>(s[i]));
  return 1;
}

static int lp_V(lua_State *L) {
  luaL_argcheck(L, !lua_isnoneornil(L, 1), 1, "non-nil value expected");
  Instruction *p = newpatt(L, 1);
  // Stores the rule's key in the environment, leaving the call open until a grammar supplies the
  // rule.
  setinst(p, IOpenCall, value2fenv(L, 1));
  return 1;
}

// Skips the subject's leading bytes that occur in the set and succeeds even if there are none. A
// zero byte ends the run explicitly, since strchr would find the set's own terminator. List
// subjects fail.
static bool spanfunc(Stream &st, const void *data) {
  if (st.kind != Sstring) return false;
  const char *set = static_cast<const char *>(data);
  const char *s = st.s;
  while (s < st.e && *s != '\0' && std::strchr(set, *s) != nullptr) s++;
  st.s = s;
  return true;
}

static int lp_span(lua_State *L) {
  size_t l;
  const char *s = luaL_checklstring(L, 1, &l);
  // Two instructions for the opcode and the function pointer, then the set with its terminator
  // rounded up to whole instructions. If an instruction took 8 bytes, a set of 10 characters would
  // need 11 bytes, or 2 more, for 4 in total.
  long n = 2 + static_cast<long>((l + 1 + sizeof(Instruction) - 1) / sizeof(Instruction));
  Instruction *p = newpatt(L, n);
  setinst(p, IFunc, static_cast<int>(n));
  p[1].f = spanfunc;
  // The set is copied into the pattern itself, so it does not depend on the Lua string staying
  // alive.
  std::memcpy(static_cast<void *>(p + 2), s, l + 1);
  return 1;
}

static int lp_locale(lua_State *L) {
  if (lua_isnoneornil(L, 1)) {
    lua_settop(L, 0);
    lua_createtable(L, 0, 12);
  } else {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 1);
  }
  struct Class {
    const char *name;
    int (*fn)(int);
  };
  static const Class classes[] = {
      {"alnum", isalnum}, {"alpha", isalpha}, {"cntrl", iscntrl},
      {"digit", isdigit}, {"graph", isgraph}, {"lower", islower},
      {"print", isprint}, {"punct", ispunct}, {"space", isspace},
      {"upper", isupper}, {"xdigit", isxdigit}};
  for (const Class &c : classes) {
    Instruction *p = newpatt(L, CHARSETINSTSIZE);
    setinst(p, ISet, 0);
    uint8_t *cs = charsetof(p);
    // The classes are sampled now from the current C locale; a later change of locale does not
    // affect patterns already built.
    for (int b = 0; b < 256; b++)
      if (c.fn(b)) setchar(cs, b);
    lua_setfield(L, -2, c.name);
  }
  return 1;
}

// Compares metatables and does not raise errors, so values other than patterns give nil.
static int lp_type(lua_State *L) {
  if (lua_type(L, 1) == LUA_TUSERDATA && lua_getmetatable(L, 1)) {
    luaL_getmetatable(L, PATTERN_T);
    if (lua_rawequal(L, -1, -2)) {
      lua_pushliteral(L, "pattern");
      return 1;
    }
  }
  lua_pushnil(L);
  return 1;
}

static int lp_version(lua_State *L) {
  lua_pushliteral(L, "0.9");
  return 1;
}

static int lp_simplecapture(lua_State *L) { return capture_aux(L, Csimple, 0); }
static int lp_tablecapture(lua_State *L) { return capture_aux(L, Ctable, 0); }
static int lp_substcapture(lua_State *L) { return capture_aux(L, Csubst, 0); }

static int lp_groupcapture(lua_State *L) {
  if (lua_isnoneornil(L, 2)) return capture_aux(L, Cgroup, 0);
  // Also turns a number name into a string in place, before it is stored in the environment.
  luaL_checkstring(L, 2);
  return capture_aux(L, Cgroup, 2);
}

static int lp_foldcapture(lua_State *L) {
  luaL_checktype(L, 2, LUA_TFUNCTION);
  return capture_aux(L, Cfold, 2);
}

// The type of the second argument selects the kind. lua_type does not convert, so a number is
// refused and not taken as a format string.
static int lp_divcapture(lua_State *L) {
  switch (lua_type(L, 2)) {
    case LUA_TFUNCTION: return capture_aux(L, Cfunction, 2);
    case LUA_TTABLE: return capture_aux(L, Cquery, 2);
    case LUA_TSTRING: return capture_aux(L, Cstring, 2);
    default: return luaL_argerror(L, 2, "invalid replacement value");
  }
}

// Uses an open and close pair even for patterns of fixed length, unlike capture_aux, because
// ICloseRunTime marks where the function has to run during the match.
static int lp_matchtime(lua_State *L) {
  int l1;
  getpatt(L, 1, &l1);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  Instruction *op = newpatt(L, l1 + 2);
  setinstcap(op, IOpenCapture, value2fenv(L, 2), Cruntime, 0);
  addpatt(L, op + 1, 1);
  setinstcap(op + l1 + 1, ICloseRunTime, 0, Cclose, 0);
  optimizecaptures(op);
  return 1;
}

// Several constants are put in one unnamed group, whose values pushcapture hands out in order.
static int lp_constcapture(lua_State *L) {
  int n = lua_gettop(L);
  if (n == 0) {
    newpatt(L, 0);
    lua_newtable(L);
    lua_setfenv(L, -2);
  } else if (n == 1) {
    Instruction *p = newpatt(L, 1);
    setinstcap(p, IEmptyCaptureIdx, value2fenv(L, 1), Cconst, 0);
  } else {
    Instruction *p = newpatt(L, n + 2);
    lua_createtable(L, n, 0);
    int j = 1;
    setinstcap(p, IOpenCapture, 0, Cgroup, 0);
    for (int i = 1; i <= n; i++) {
      int idx = 0;
      // A nil is not stored and gets index 0, which reads back as nil. For 7, nil, 8 the indices
      // are 1, 0 and 2. This keeps the environment free of holes, as jointable relies on its
      // length.
      if (!lua_isnil(L, i)) {
        lua_pushvalue(L, i);
        lua_rawseti(L, -2, j);
        idx = j++;
      }
      setinstcap(p + i, IEmptyCaptureIdx, idx, Cconst, 0);
    }
    setinstcap(p + n + 1, ICloseCapture, 0, Cclose, 0);
    lua_setfenv(L, -2);
  }
  return 1;
}

static int lp_poscapture(lua_State *L) {
  Instruction *p = newpatt(L, 1);
  // No environment value is involved, hence the opcode without an index.
  setinstcap(p, IEmptyCapture, 0, Cposition, 0);
  return 1;
}

static int lp_backref(lua_State *L) {
  // A group keeps a number name in its string form: so does its reference.
  if (lua_type(L, 1) == LUA_TNUMBER) lua_tostring(L, 1);
  Instruction *p = newpatt(L, 1);
  setinstcap(p, IEmptyCaptureIdx, value2fenv(L, 1), Cbackref, 0);
  return 1;
}

static int lp_argcapture(lua_State *L) {
  double d = luaL_checknumber(L, 1);
  // The number has to fit a 16-bit offset. NaN fails both comparisons and is refused, while a
  // fraction is cut off below, so 1.9 means argument 1.
  luaL_argcheck(L, d >= 1 && d < 32768, 1, "invalid argument index");
  Instruction *p = newpatt(L, 1);
  // IEmptyCapture and not IEmptyCaptureIdx: the offset is an argument number, which addpatt must
  // not shift when environments are merged.
  setinstcap(p, IEmptyCapture, static_cast<int>(d), Carg, 0);
  return 1;
}

static const luaL_Reg metamethods[] = {
    {"__add", lp_choice}, {"__pow", lp_star}, {"__sub", lp_diff},
    {"__mul", lp_seq},    {"__div", lp_divcapture}, {"__unm", lp_unm},
    {"__len", lp_and},    {nullptr, nullptr}};

// Returns the limit it replaces, so that a caller can put it back.
static int lp_setmaxstack(lua_State *L) {
  lua_Integer n = luaL_checkinteger(L, 1);
  // The limit is kept as an int, while lua_Integer may be wider.
  luaL_argcheck(L, n > 0 && n <= INT_MAX, 1, "out of range");
  auto *st = static_cast<MatchState *>(lua_touserdata(L, lua_upvalueindex(1)));
  // Pushed before the field is overwritten, so that the old value is returned.
  lua_pushinteger(L, st->maxstack);
  st->maxstack = static_cast<int>(n);
  return 1;
}

// `match`, `matchfurthest`, `setmaxstack` and `furthest` are added apart:
// they share the limit and the furthest failure as an upvalue.
static const luaL_Reg functions[] = {
    {"print", lp_printpatt},  {"locale", lp_locale},
    {"C", lp_simplecapture}, {"Cf", lp_foldcapture}, {"Cc", lp_constcapture},
    {"Cg", lp_groupcapture}, {"Cp", lp_poscapture},  {"Cb", lp_backref},
    {"Carg", lp_argcapture}, {"Cmt", lp_matchtime},  {"Cs", lp_substcapture},
    {"Ct", lp_tablecapture}, {"P", lp_P},            {"R", lp_R},
    {"S", lp_S},             {"V", lp_V},            {"L", lp_L},
    {"span", lp_span},       {"type", lp_type},      {"version", lp_version},
    {nullptr, nullptr}};

}  // namespace lpeg_list

extern "C" __attribute__((visibility("default"))) int luaopen_listlpeg(lua_State *L) {
  using namespace lpeg_list;
  // Every function of the module, and so every new pattern, starts out
  // with this one empty environment.
  lua_newtable(L);
  // Must come before the functions are registered, because a C function takes its environment from
  // the running function when it is created.
  lua_replace(L, LUA_ENVIRONINDEX);
  luaL_newmetatable(L, PATTERN_T);
  luaL_register(L, nullptr, metamethods);
  luaL_register(L, "listlpeg", functions);
  // This one userdata becomes an upvalue of the four closures below, so a limit set through
  // setmaxstack is seen by the others. The closures keep it alive.
  auto *state = static_cast<MatchState *>(lua_newuserdata(L, sizeof(MatchState)));
  *state = {MAXBACK, nullptr, 0};
  // A copy goes into each closure while the original stays on the stack for the next one;
  // setmaxstack, coming last, consumes the original.
  lua_pushvalue(L, -1);
  lua_pushcclosure(L, lp_match, 1);
  lua_setfield(L, -3, "match");
  lua_pushvalue(L, -1);
  lua_pushcclosure(L, lp_matchfurthest, 1);
  lua_setfield(L, -3, "matchfurthest");
  lua_pushvalue(L, -1);
  lua_pushcclosure(L, lp_furthest, 1);
  lua_setfield(L, -3, "furthest");
  lua_pushcclosure(L, lp_setmaxstack, 1);
  lua_setfield(L, -2, "setmaxstack");
  lua_pushvalue(L, -1);
  // Makes the module the metatable's __index, so its functions can be called as methods of a
  // pattern. The module itself stays on top as the result.
  lua_setfield(L, -3, "__index");
  return 1;
}
