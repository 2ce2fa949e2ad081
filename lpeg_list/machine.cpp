// The matching machine: runs a program over a string or a list subject,
// descending into list elements, and records captures.
#include <cmath>
#include <cstring>

#include "lpeg_list.h"

// Built inside the library, next to the Lua core: list elements are then
// read straight from the table (raw reads, as lua_rawgeti does) instead of
// through the stack, several times faster per element.
#if __has_include("ltable.h") && __has_include("lstate.h")
#define LPEG_LIST_DIRECT 1
#include "lobject.h"
#include "lstate.h"
#include "ltable.h"
#endif

namespace lpeg_list {

namespace {

struct BackEntry {
  Stream s;
  const Instruction *p;  // nullptr marks an element frame
  int caplevel;
};

// Lua-side state of one match. The list table and the value table are
// made on first use; the top-level list is reference 0 and stays in the
// subject's argument slot.
struct Machine {
  lua_State *L;
  int ptop;
  int listtab;
  int cacheslot;  // holds the list whose reference is cref
  int cref;
  long clen;      // its length, or -1 when not known yet
  bool lenstale;  // a Lua function ran since clen was read
  int envidx;
  uintptr_t stacklimit;
  bool values = false;  // a match-time capture has stored values
#ifdef LPEG_LIST_DIRECT
  Table *ctab = nullptr;    // the list whose reference is cref
  Table *envtab = nullptr;  // the pattern's environment
#endif
};

constexpr int NOLIST = -1000;

inline void ensuretable(lua_State *L, int slot) {
  if (lua_isnil(L, slot)) {
    lua_newtable(L);
    lua_replace(L, slot);
  }
}

const Instruction giveupinst = {{IGiveup, 0, 0}};

inline void fetchlist(Machine &m, int ref) {
  if (m.cref != ref) {
    if (ref == 0)
      lua_pushvalue(m.L, 2);
    else
      lua_rawgeti(m.L, m.listtab, ref);
    lua_replace(m.L, m.cacheslot);
    m.cref = ref;
    m.clen = -1;
#ifdef LPEG_LIST_DIRECT
    m.ctab = static_cast<Table *>(const_cast<void *>(lua_topointer(m.L, m.cacheslot)));
#endif
  }
}

#ifdef LPEG_LIST_DIRECT
inline const TValue *elemvalue(Machine &m, ListPos lp) {
  fetchlist(m, lp.ref);
  Table *t = m.ctab;
  unsigned k = static_cast<unsigned>(lp.index) - 1u;
  if (k < static_cast<unsigned>(t->sizearray)) return &t->array[k];
  return luaH_getnum(t, lp.index);
}
#endif

// Pushes the element at the position; returns its type.
inline int pushelem(Machine &m, ListPos lp) {
  fetchlist(m, lp.ref);
  lua_rawgeti(m.L, m.cacheslot, lp.index);
  return lua_type(m.L, -1);
}

inline bool isnilat(Machine &m, long index) {
#ifdef LPEG_LIST_DIRECT
  return ttisnil(luaH_getnum(m.ctab, static_cast<int>(index)));
#else
  lua_rawgeti(m.L, m.cacheslot, static_cast<int>(index));
  bool isnil = lua_isnil(m.L, -1);
  lua_pop(m.L, 1);
  return isnil;
#endif
}

// A list's length is read once; after a Lua function ran (it may have
// changed the list) the length read before is kept while it is still a
// border of the list, which costs two reads instead of a search.
inline long listlen(Machine &m, ListPos lp) {
  fetchlist(m, lp.ref);
  if (m.clen >= 0 && m.lenstale) {
    m.lenstale = false;
    if (!((m.clen == 0 || !isnilat(m, m.clen)) && isnilat(m, m.clen + 1))) m.clen = -1;
  }
  if (m.clen < 0) m.clen = static_cast<long>(lua_objlen(m.L, m.cacheslot));
  return m.clen;
}

// The byte of a one-character string element, or -1.
inline int elemchar(Machine &m, ListPos lp) {
#ifdef LPEG_LIST_DIRECT
  const TValue *v = elemvalue(m, lp);
  if (ttisstring(v) && tsvalue(v)->len == 1) return static_cast<uint8_t>(getstr(rawtsvalue(v))[0]);
  return -1;
#else
  int c = -1;
  if (pushelem(m, lp) == LUA_TSTRING) {
    size_t len;
    const char *s = lua_tolstring(m.L, -1, &len);
    if (len == 1) c = static_cast<uint8_t>(s[0]);
  }
  lua_pop(m.L, 1);
  return c;
#endif
}

// Whether the element is raw-equal to environment value idx.
inline bool elemequals(Machine &m, ListPos lp, int idx) {
#ifdef LPEG_LIST_DIRECT
  const TValue *v = elemvalue(m, lp);
  if (m.envtab == nullptr)
    m.envtab = static_cast<Table *>(const_cast<void *>(lua_topointer(m.L, m.envidx)));
  const TValue *w = luaH_getnum(m.envtab, idx);
  // strings are interned: raw equality of strings is identity
  if (ttisstring(w)) return ttisstring(v) && rawtsvalue(v) == rawtsvalue(w);
#endif
  pushelem(m, lp);
  lua_rawgeti(m.L, m.envidx, idx);
  bool eq = lua_rawequal(m.L, -1, -2) != 0;
  lua_pop(m.L, 2);
  return eq;
}

// Makes the element on top of the stack the current subject; pops it.
// Each entered table gets one reference in the list table (kept there under
// the table itself too, so that entering it again reuses it). Entered
// strings are anchored there as keys, so that a match-time function that
// changes the list cannot free bytes still referenced.
inline bool enterelem(Machine &m, int type, Stream &st) {
  lua_State *L = m.L;
  if (type == LUA_TSTRING) {
    size_t len;
    const char *s = lua_tolstring(L, -1, &len);
    ensuretable(L, m.listtab);
    lua_pushboolean(L, 1);
    lua_rawset(L, m.listtab);
    st.kind = Sstring;
    st.o = s;
    st.s = s;
    st.e = s + len;
    return true;
  }
  if (type == LUA_TTABLE) {
    ensuretable(L, m.listtab);
    lua_pushvalue(L, -1);
    lua_rawget(L, m.listtab);
    int ref = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    if (ref > 0) {
      lua_pop(L, 1);
    } else {
      lua_pushvalue(L, -1);
      ref = luaL_ref(L, m.listtab);
      lua_pushinteger(L, ref);
      lua_rawset(L, m.listtab);
    }
    st.kind = Slist;
    st.l.ref = ref;
    st.l.index = 1;
    st.s = st.e = nullptr;
    return true;
  }
  lua_pop(L, 1);
  return false;
}

// Field-wise copy of a stream: copying the whole record right after some of
// its fields were written one by one defeats store forwarding.
inline void copystream(Stream &d, const Stream &s) {
  d.kind = s.kind;
  d.o = s.o;  // also carries ref and index
  d.s = s.s;
  d.e = s.e;
}

// A choice's saved stream: the current one stepped back n items, written
// once (no narrow update right after a wide store).
inline void pushback(Stream &d, const Stream &s, int n) {
  d.kind = s.kind;
  if (s.kind == Sstring) {
    d.o = s.o;
    d.s = s.s - n;
  } else {
    d.l.ref = s.l.ref;
    d.l.index = s.l.index - n;
    d.s = s.s;
  }
  d.e = s.e;
}

inline bool exhausted(Machine &m, const Stream st) {
  if (st.kind == Sstring) return st.s >= st.e;
#ifdef LPEG_LIST_DIRECT
  return ttisnil(elemvalue(m, st.l));
#else
  bool isnil = pushelem(m, st.l) == LUA_TNIL;
  lua_pop(m.L, 1);
  return isnil;
#endif
}

// Capture array: starts in the activation of match and moves to a Lua
// userdata (kept alive in its stack slot) when it fills up.
struct CapArray {
  Capture *capture;
  int capsize;
  int captop;
};

void growcaps(lua_State *L, CapArray &ca, int ptop) {
  if (ca.captop < ca.capsize) return;
  if (ca.capsize >= 26843545) luaL_error(L, "too many captures");
  int newsize = ca.capsize * 2;
  auto *nc = static_cast<Capture *>(lua_newuserdata(L, newsize * sizeof(Capture)));
  std::memcpy(static_cast<void *>(nc), ca.capture, ca.captop * sizeof(Capture));
  lua_replace(L, caplistidx(ptop));
  ca.capture = nc;
  ca.capsize = newsize;
}

// Adds a record whose stream is st moved back n items.
inline void addcap(lua_State *L, CapArray &ca, int ptop, const Stream &st, int n,
                   int idx, int kind, int siz) {
  Capture &c = ca.capture[ca.captop++];
  pushback(c.s, st, n);
  c.idx = static_cast<int16_t>(idx);
  c.kind = static_cast<uint8_t>(kind);
  c.siz = static_cast<uint8_t>(siz);
  growcaps(L, ca, ptop);
}

inline bool samestream(const Stream &a, const Stream &b) {
  if (a.kind != b.kind) return false;
  return a.kind == Sstring ? a.o == b.o : a.l.ref == b.l.ref;
}

inline long distance(const Stream &from, const Stream &to) {
  return from.kind == Sstring ? static_cast<long>(to.s - from.s)
                              : static_cast<long>(to.l.index) - from.l.index;
}

// Runs the function of a match-time capture; returns false when it makes
// the match fail.
bool runtimecap(Machine &m, CapArray &ca, Stream &st, const Stream &subject0) {
  lua_State *L = m.L;
  Capture *capture = ca.capture;
  int oi = ca.captop - 1;
  for (int level = 0;; oi--) {
    const Capture &c = capture[oi];
    if (c.kind == Cclose)
      level++;
    else if (c.siz != 0)
      continue;
    else if (level == 0)
      break;
    else
      level--;
  }
  Capture &close = capture[ca.captop];
  copystream(close.s, st);
  close.idx = 0;
  close.kind = Cclose;
  close.siz = 1;
  if (!lua_checkstack(L, 4)) luaL_error(L, "too many runtime captures");
  int base = lua_gettop(L);
  lua_rawgeti(L, m.envidx, capture[oi].idx);
  if (st.kind == Sstring) {
    if (subject0.kind == Sstring && st.o == subject0.o && st.e == subject0.e)
      lua_pushvalue(L, 2);
    else
      lua_pushlstring(L, st.o, st.e - st.o);
    lua_pushinteger(L, st.s - st.o + 1);
  } else {
    fetchlist(m, st.l.ref);
    lua_pushvalue(L, m.cacheslot);
    lua_pushinteger(L, st.l.index - 1);
  }
  CapState cs = {capture + oi, capture, L, m.ptop, 0, m.stacklimit};
  int n = pushnestedvalues(&cs, 0);
  // The nested records go away with this call: release their values.
  for (int k = oi + 1; k < ca.captop; k++)
    if (capture[k].kind == Cruntime)
      luaL_unref(L, valuetabidx(m.ptop), capture[k].idx);
  lua_call(L, n + 2, LUA_MULTRET);
  m.lenstale = true;  // the function may have changed the list
  int nres = lua_gettop(L) - base;
  int rt = nres > 0 ? lua_type(L, base + 1) : LUA_TNIL;
  double r = rt == LUA_TNUMBER ? lua_tonumber(L, base + 1) : 0;
  long ri = (std::fabs(r) < 2147483647.0) ? static_cast<long>(r) : 0;
  if (rt == LUA_TNUMBER && std::fabs(r) >= 2147483647.0)
    luaL_error(L, "invalid position returned by match-time capture");
  if (rt == LUA_TNIL || (rt == LUA_TBOOLEAN && !lua_toboolean(L, base + 1))) {
    lua_settop(L, base);
    ca.captop = oi;  // the nested records were consumed above
    return false;
  }
  if (rt != LUA_TBOOLEAN) {
    if (st.kind == Sstring) {
      long cur = st.s - st.o, len = st.e - st.o;
      if (rt != LUA_TNUMBER || ri == 0 || ri - 1 < cur || ri - 1 > len)
        luaL_error(L, "invalid position returned by match-time capture");
      st.s = st.o + (ri - 1);
    } else {
      long len = listlen(m, st.l);
      long ni = (rt == LUA_TNUMBER) ? ri + 1 : 1;
      if (ni < st.l.index || ni > len + 1)
        luaL_error(L, "invalid position returned by match-time capture");
      st.l.index = static_cast<int>(ni);
    }
  }
  ca.captop = oi;
  if (nres > 1) {
    int vt = valuetabidx(m.ptop);
    ensuretable(L, vt);
    m.values = true;
    for (int k = 2; k <= nres; k++) {
      lua_pushvalue(L, base + k);
      int ref = luaL_ref(L, vt);
      if (ref > MAXRUNTIMEVALUES) luaL_error(L, "too many match-time capture values");
      if (k == 2) {
        ca.capture[oi].idx = static_cast<int16_t>(ref);
        ca.captop = oi + 1;
      } else {
        addcap(L, ca, m.ptop, st, 0, ref, Cruntime, 1);
      }
    }
    addcap(L, ca, m.ptop, st, 0, 0, Cclose, 1);
  }
  lua_settop(L, base);
  return true;
}

// Releases the values held by the records from level up, which a
// backtrack abandons, so that failed alternatives neither keep their values
// alive nor use up the value table. A closed match-time capture is its open
// record (holding the first value), records of further values and a close;
// an open record still waiting for its close holds the function's
// environment index instead, and is left alone.
void dropvalues(Machine &m, const CapArray &ca, int level) {
  const Capture *capture = ca.capture;
  int vt = valuetabidx(m.ptop);
  for (int k = level; k < ca.captop; k++) {
    const Capture &c = capture[k];
    if (c.kind != Cruntime) continue;
    if (c.siz == 0) {
      int j = k + 1;
      while (j < ca.captop && capture[j].kind == Cruntime && capture[j].siz == 1) j++;
      if (j == ca.captop || capture[j].kind != Cclose) continue;
    }
    luaL_unref(m.L, vt, c.idx);
  }
}

// The backtrack stack starts in the activation of match and moves to a
// Lua userdata (kept alive in its stack slot) when it fills up, up to the
// limit that setmaxstack sets.
struct BackStack {
  BackEntry *back;
  int size;
  int limit;
  int slot;
};

__attribute__((noinline)) BackEntry *growback(lua_State *L, BackStack &bs, int top) {
  if (top >= bs.limit) luaL_error(L, "too many pending calls/choices");
  int newsize = bs.size < bs.limit / 2 ? bs.size * 2 : bs.limit;
  auto *nb = static_cast<BackEntry *>(lua_newuserdata(L, static_cast<size_t>(newsize) * sizeof(BackEntry)));
  std::memcpy(static_cast<void *>(nb), bs.back, static_cast<size_t>(top) * sizeof(BackEntry));
  lua_replace(L, bs.slot);
  bs.back = nb;
  bs.size = newsize;
  return nb;
}

}  // namespace

int lp_match(lua_State *L) {
  const uintptr_t stacklimit = cstacklimit();
  checkcstack(L, stacklimit);
  Capture capbase[INITCAPSIZE];
  BackEntry backbase[MAXBACK];
  const int maxstack = *static_cast<const int *>(lua_touserdata(L, lua_upvalueindex(1)));
  const Instruction *op = getpatt(L, 1, nullptr);
  int stype = lua_type(L, 2);
  if (stype != LUA_TTABLE && stype != LUA_TSTRING)
    luaL_error(L, "subject type not supported");
  double dinit = luaL_optnumber(L, 3, 1);
  long ii = std::fabs(dinit) < 1e15 ? static_cast<long>(dinit)
                                    : (dinit > 0 ? 1000000000000000L : -1000000000000000L);
  int ptop = lua_gettop(L);
  lua_pushnil(L);                    // substitution cache
  lua_pushnil(L);                    // capture array, once it grows
  lua_getfenv(L, 1);                 // pattern environment
  lua_pushnil(L);                    // list table
  lua_pushnil(L);                    // value table
  lua_pushnil(L);                    // the current list
  lua_pushnil(L);                    // the backtrack stack, once it grows
  BackStack bs = {backbase, maxstack < MAXBACK ? maxstack : MAXBACK, maxstack, ptop + 7};
  BackEntry *back = backbase;
  Machine m = {L, ptop, listtabidx(ptop), ptop + 6, NOLIST, -1, false, penvidx(ptop), stacklimit};
  Stream st;
  if (stype == LUA_TSTRING) {
    size_t l;
    const char *s = lua_tolstring(L, 2, &l);
    long len = static_cast<long>(l);
    long pos = ii > 0 ? (ii <= len ? ii - 1 : len) : (-ii <= len ? len + ii : 0);
    st.kind = Sstring;
    st.o = s;
    st.s = s + pos;
    st.e = s + len;
  } else {
    long n = static_cast<long>(lua_objlen(L, 2));
    long index = ii > 0 ? (ii <= n ? ii : n + 1) : (-ii <= n ? n + ii + 1 : 1);
    st.kind = Slist;
    st.l.ref = 0;
    st.l.index = static_cast<int>(index);
    st.s = st.e = nullptr;
  }
  const Stream subject0 = st;
  CapArray ca = {capbase, INITCAPSIZE, 0};
  back[0].s = st;
  back[0].p = &giveupinst;
  back[0].caplevel = 0;
  int top = 1;
  const Instruction *p = op;
  // Threaded dispatch: each instruction jumps to the next one's handler.
  static const void *const dispatch[NOPCODES] = {
      &&L_IAny,
      &&L_IChar,
      &&L_ISet,
      &&L_ISpan,
      &&L_IRet,
      &&L_IEnd,
      &&L_IChoice,
      &&L_IJmp,
      &&L_ICall,
      &&L_IOpenCall,
      &&L_ICommit,
      &&L_IPartialCommit,
      &&L_IBackCommit,
      &&L_IFailTwice,
      &&L_IFail,
      &&L_IGiveup,
      &&L_IFunc,
      &&L_IFullCapture,
      &&L_IEmptyCapture,
      &&L_IEmptyCaptureIdx,
      &&L_IOpenCapture,
      &&L_ICloseCapture,
      &&L_ICloseRunTime,
      &&L_IOpen,
      &&L_IClose,
      &&L_INotAny,
      &&L_IString,
      &&L_IPartialCloseCommit,
      &&L_IAnySpan};
#define NEXT() goto *dispatch[p->i.code]
  NEXT();

  L_IEnd: {
    Capture &c = ca.capture[ca.captop];
    c.kind = Cclose;
    c.s.kind = Sempty;
    c.idx = 0;
    c.siz = 1;
    int n = getcaptures(L, ca.capture, ptop, stacklimit);
    if (n == 0) {
      if (st.kind == Sstring)
        lua_pushinteger(L, st.s - st.o + 1);
      else
        lua_pushinteger(L, st.l.index);
      return 1;
    }
    return n;
  }
  L_IGiveup:
    lua_pushnil(L);
    return 1;
  L_IRet:
    p = back[--top].p;
    NEXT();
  L_IAny: {
    int k = p->i.aux;
    if (st.kind == Sstring) {
      if (st.e - st.s >= k) {
        st.s += k;
        p++;
        NEXT();
      }
    } else if (listlen(m, st.l) + 1 - st.l.index >= k) {
      st.l.index += k;
      p++;
      NEXT();
    }
    goto condfail;
  }
  L_IChar:
    if (st.kind == Sstring) {
      if (st.s < st.e && static_cast<uint8_t>(*st.s) == p->i.aux) {
        st.s++;
        p++;
        NEXT();
      }
    } else if (elemchar(m, st.l) == p->i.aux) {
      st.l.index++;
      p++;
      NEXT();
    }
    goto condfail;
  L_ISet: {
    const uint8_t *cs = charsetof(p);
    if (st.kind == Sstring) {
      if (st.s < st.e && testchar(cs, static_cast<uint8_t>(*st.s))) {
        st.s++;
        p += CHARSETINSTSIZE;
        NEXT();
      }
    } else {
      int c = elemchar(m, st.l);
      if (c >= 0 && testchar(cs, c)) {
        st.l.index++;
        p += CHARSETINSTSIZE;
        NEXT();
      }
    }
    goto condfail;
  }
  L_ISpan: {
    const uint8_t *cs = charsetof(p);
    if (st.kind == Sstring) {
      const char *s = st.s;
      while (s < st.e && testchar(cs, static_cast<uint8_t>(*s))) s++;
      st.s = s;
    } else {
      for (;;) {
        int c = elemchar(m, st.l);
        if (c < 0 || !testchar(cs, c)) break;
        st.l.index++;
      }
    }
    p += CHARSETINSTSIZE;
    NEXT();
  }
  L_INotAny:
    if (st.kind == Sstring ? st.s >= st.e : listlen(m, st.l) < st.l.index) {
      p++;
      NEXT();
    }
    goto condfail;
  L_IString:
    if (st.kind == Slist) {
      if (elemequals(m, st.l, p[1].i.offset)) {
        st.l.index++;
        p += 2;
        NEXT();
      }
    }
    goto condfail;
  L_IAnySpan:
    if (st.kind == Sstring)
      st.s = st.e;
    else
      st.l.index = static_cast<int>(listlen(m, st.l) + 1);
    p++;
    NEXT();
  L_IOpen: {
    if (st.kind != Slist) goto condfail;
    Stream inner = st;
    if (!enterelem(m, pushelem(m, st.l), inner)) goto condfail;
    // Only an element that is entered needs a frame.
    if (top >= bs.size) back = growback(L, bs, top);
    copystream(back[top].s, st);
    back[top].p = nullptr;
    back[top].caplevel = ca.captop;
    top++;
    st = inner;
    p++;
    NEXT();
  }
  L_IClose:
    if (!exhausted(m, st)) goto fail;
    copystream(st, back[--top].s);
    st.l.index++;
    p++;
    NEXT();
  L_IPartialCloseCommit: {
    if (!exhausted(m, st)) goto fail;
    BackEntry &loop = back[top - 2];
    loop.s.l.index++;
    loop.caplevel = ca.captop;
    Stream next;
    if (!enterelem(m, pushelem(m, loop.s.l), next)) goto fail;
    st = next;
    p += p->i.offset;
    NEXT();
  }
  L_IChoice:
    if (top >= bs.size) back = growback(L, bs, top);
    pushback(back[top].s, st, p->i.aux);
    back[top].p = p + p->i.offset;
    back[top].caplevel = ca.captop;
    top++;
    p++;
    NEXT();
  L_IJmp:
    p += p->i.offset;
    NEXT();
  L_ICall:
    if (top >= bs.size) back = growback(L, bs, top);
    back[top].s.kind = Sempty;
    back[top].p = p + 1;
    back[top].caplevel = ca.captop;
    top++;
    p += p->i.offset;
    NEXT();
  L_IOpenCall:
    lua_rawgeti(L, m.envidx, p->i.offset);
    pushrulename(L, lua_gettop(L));
    return luaL_error(L, "reference to %s outside a grammar", lua_tostring(L, -1));
  L_ICommit:
    top--;
    p += p->i.offset;
    NEXT();
  L_IPartialCommit:
    copystream(back[top - 1].s, st);
    back[top - 1].caplevel = ca.captop;
    p += p->i.offset;
    NEXT();
  L_IBackCommit:
    copystream(st, back[--top].s);
    p += p->i.offset;
    NEXT();
  L_IFailTwice:
    top--;
    goto fail;
  L_IFail:
    goto fail;
  L_IFunc: {
    Stream moved = st;
    if (p[1].f(moved, p + 2)) {
      st = moved;
      p += p->i.offset;
      NEXT();
    }
    goto fail;
  }
  L_IFullCapture: {
    int n = getoff(p);
    addcap(L, ca, ptop, st, n, p->i.offset, getkind(p), n + 1);
    p++;
    NEXT();
  }
  L_IEmptyCapture:
  L_IEmptyCaptureIdx: {
    addcap(L, ca, ptop, st, getoff(p), p->i.offset, getkind(p), 1);
    p++;
    NEXT();
  }
  L_IOpenCapture: {
    addcap(L, ca, ptop, st, getoff(p), p->i.offset, getkind(p), 0);
    p++;
    NEXT();
  }
  L_ICloseCapture: {
    int n = getoff(p);
    if (ca.captop > 0) {
      Capture &last = ca.capture[ca.captop - 1];
      if (last.siz == 0 && last.kind != Cclose && samestream(last.s, st)) {
        long d = distance(last.s, st) - n;
        if (d >= 0 && d < 255) {
          last.siz = static_cast<uint8_t>(d + 1);
          p++;
          NEXT();
        }
      }
    }
    addcap(L, ca, ptop, st, n, 0, Cclose, 1);
    p++;
    NEXT();
  }
  L_ICloseRunTime: {
    Stream moved = st;
    if (!runtimecap(m, ca, moved, subject0)) goto fail;
    st = moved;
    p++;
    NEXT();
  }
condfail:
  if (p->i.offset != 0) {
    p += p->i.offset;
    NEXT();
  }
fail:
  do {
    top--;
  } while (back[top].s.kind == Sempty || back[top].p == nullptr);
  copystream(st, back[top].s);
  if (m.values && ca.captop > back[top].caplevel) dropvalues(m, ca, back[top].caplevel);
  ca.captop = back[top].caplevel;
  p = back[top].p;
  NEXT();
#undef NEXT
}

}  // namespace lpeg_list
