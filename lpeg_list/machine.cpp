// The matching machine: runs a program over a string or a list subject,
// descending into list elements, and records captures. Each kind of
// subject that match is given has its own loop (one template, made twice):
// over a string a position is a pointer into it and nothing else; over a
// list the current subject is a list or an entered element, and a position
// is an element index or a pointer into the entered string.
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "furthest.h"
#include "lpeg_list.h"

// List elements are read straight from the tables (raw reads, as
// lua_rawgeti does), several times faster per element than through the
// stack.
#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"

namespace lpeg_list {

namespace {

const Instruction giveupinst = {{IGiveup, 0, 0}};

// A backtrack entry over a string; s == nullptr marks a call frame.
struct StrEntry {
  const char *s;
  const Instruction *p;
  int caplevel;
};

// Over a list. The position is in the subject entered `depth` levels down
// (0: the list given to match); depth -1 marks a call frame. An element
// frame has p == nullptr and keeps the index of the entered element.
struct ListEntry {
  union {
    const char *s;
    long index;
  };
  const Instruction *p;
  int caplevel;
  int depth;
};

inline void ensuretable(lua_State *L, int slot) {
  if (lua_isnil(L, slot)) {
    lua_newtable(L);
    lua_replace(L, slot);
  }
}

inline void pushtvalue(lua_State *L, const TValue *v) {
  setobj2s(L, L->top, v);
  L->top++;
}

// Lua-side state of one match, and the capture array. The capture array
// starts in the activation of match and moves to a Lua userdata (kept alive
// in its stack slot) when it fills up.
struct Match {
  lua_State *L;
  int ptop;
  uintptr_t stacklimit;
  const char *o;           // the subject string, or nullptr for a list
  Capture *capture;
  int capsize;
  int captop = 0;
  bool values = false;     // a match-time capture has stored values
  unsigned epoch = 0;      // Lua calls made by match-time captures
  Table *envtab;
  // Records below this have what they point into anchored. Lua code that a
  // capture runs may drop entered lists and strings from their lists while
  // records still point into them: before it runs, what the newer records
  // point into is anchored, and the subjects entered.
  int anchored = 0;
  long furthest = 0;       // list: the furthest failure (see furthest.h)
};

__attribute__((noinline)) void growcaps(Match &m) {
  lua_State *L = m.L;
  if (m.capsize >= 26843545) luaL_error(L, "too many captures");
  int newsize = m.capsize * 2;
  auto *nc = static_cast<Capture *>(lua_newuserdata(L, static_cast<size_t>(newsize) * sizeof(Capture)));
  std::memcpy(static_cast<void *>(nc), m.capture, static_cast<size_t>(m.captop) * sizeof(Capture));
  lua_replace(L, caplistidx(m.ptop));
  m.capture = nc;
  m.capsize = newsize;
}

inline Capture &newcap(Match &m) { return m.capture[m.captop]; }
inline void pushedcap(Match &m) {
  if (++m.captop >= m.capsize) growcaps(m);
}

// A subject of a list match: a list (t != nullptr) or an entered string.
struct Subject {
  Table *t;
  const char *o, *e;   // string
  TString *ts;         // string: the element itself
  const TValue *arr;   // list: its array part, read again after Lua code ran
  unsigned asize;
  long len;            // list: its length, or -1 when not known
  unsigned epoch;      // Match::epoch when len was read
};

// Keeps the list t, or else the string ts, in the anchor table at slot;
// the list given to match is held by its argument.
inline void anchorone(lua_State *L, int slot, Table *t, TString *ts) {
  if (t != nullptr) {
    sethvalue(L, L->top, t);
  } else {
    setsvalue(L, L->top, ts);
  }
  L->top++;
  lua_pushboolean(L, 1);
  lua_rawset(L, slot);
}

// Anchors the entered subjects subj[1..depth] and what the records from
// m.anchored on point into, before Lua code runs.
__attribute__((noinline)) void anchor(Match &m, const Subject *subj, int depth) {
  lua_State *L = m.L;
  int slot = listtabidx(m.ptop);
  ensuretable(L, slot);
  if (!lua_checkstack(L, 2)) luaL_error(L, "too many captures");
  for (int d = 1; d <= depth; d++) anchorone(L, slot, subj[d].t, subj[d].ts);
  const Table *given = subj[0].t;
  const void *last = given;
  for (int k = m.anchored; k < m.captop; k++) {
    const Capture &c = m.capture[k];
    if (c.pos > 0) {
      if (c.list != last && c.list != given) anchorone(L, slot, c.list, nullptr);
      last = c.list;
    } else {
      // the record's string begins 1 + pos bytes before s, after its header
      TString *ts = reinterpret_cast<TString *>(const_cast<char *>(c.s + 1 + c.pos)) - 1;
      if (ts != last) anchorone(L, slot, nullptr, ts);
      last = ts;
    }
  }
  m.anchored = m.captop;
}

// The backtrack stack starts in the activation of match and moves to a Lua
// userdata (kept alive in its stack slot) when it fills up, up to the limit
// that setmaxstack sets.
template <class Entry>
struct BackStack {
  Entry *back;
  int size;
  int limit;
  int slot;
};

template <class Entry>
__attribute__((noinline)) Entry *growback(lua_State *L, BackStack<Entry> &bs, int top) {
  if (top >= bs.limit) luaL_error(L, "too many pending calls/choices");
  int newsize = bs.size < bs.limit / 2 ? bs.size * 2 : bs.limit;
  auto *nb = static_cast<Entry *>(lua_newuserdata(L, static_cast<size_t>(newsize) * sizeof(Entry)));
  std::memcpy(static_cast<void *>(nb), bs.back, static_cast<size_t>(top) * sizeof(Entry));
  lua_replace(L, bs.slot);
  bs.back = nb;
  bs.size = newsize;
  return nb;
}

// ---- list subjects ----

inline const TValue *elem(const Subject *sj, long index) {
  unsigned long k = static_cast<unsigned long>(index) - 1u;
  if (k < sj->asize) return &sj->arr[k];
  return luaH_getnum(sj->t, static_cast<int>(index));
}

// The byte of a one-character string element, or -1.
inline int elemchar(const Subject *sj, long index) {
  const TValue *v = elem(sj, index);
  if (ttisstring(v)) {
    const TString *ts = rawtsvalue(v);
    if (ts->tsv.len == 1) return static_cast<uint8_t>(getstr(ts)[0]);
  }
  return -1;
}

inline void loadlist(Subject *sj) {
  sj->arr = sj->t->array;
  sj->asize = static_cast<unsigned>(sj->t->sizearray);
}

// A list's length is read once; after a Lua function ran (it may have
// changed the list) the length read before is kept while it is still a
// border of the list, which costs two reads instead of a search.
__attribute__((noinline)) long readlen(Subject *sj, unsigned epoch) {
  if (sj->len >= 0) {
    bool border = (sj->len == 0 || !ttisnil(elem(sj, sj->len))) && ttisnil(elem(sj, sj->len + 1));
    if (!border) sj->len = -1;
  }
  if (sj->len < 0) sj->len = static_cast<long>(luaH_getn(sj->t));
  sj->epoch = epoch;
  return sj->len;
}

inline long listlen(Subject *sj, unsigned epoch) {
  if (sj->len >= 0 && sj->epoch == epoch) return sj->len;
  return readlen(sj, epoch);
}

// Whether the element is raw-equal to environment value idx.
inline bool elemequals(const Match &m, const Subject *sj, long index, int idx) {
  const TValue *v = elem(sj, index);
  const Table *et = m.envtab;
  const unsigned k = static_cast<unsigned>(idx) - 1u;
  const TValue *w = k < static_cast<unsigned>(et->sizearray) ? &et->array[k] : luaH_getnum(m.envtab, idx);
  // strings are interned: raw equality of strings is identity
  if (ttisstring(w)) return ttisstring(v) && rawtsvalue(v) == rawtsvalue(w);
  return luaO_rawequalObj(v, w) != 0;
}

// Whether an entered element is matched to its end: the end of the string,
// or a nil element of the list.
inline bool atend(const Subject *sj, const char *s, const char *e, long index) {
  return sj->t == nullptr ? s >= e : ttisnil(elem(sj, index));
}

// Makes element v the subject sj; false when it is neither a string nor a
// table.
inline bool enterelem(Match &m, const TValue *v, Subject *sj) {
  if (ttisstring(v)) {
    TString *ts = rawtsvalue(v);
    if (ts->tsv.len >= static_cast<size_t>(INT_MAX)) luaL_error(m.L, "string element too long");
    sj->t = nullptr;
    sj->ts = ts;
    sj->o = getstr(ts);
    sj->e = sj->o + ts->tsv.len;
  } else if (ttistable(v)) {
    sj->t = hvalue(v);
    sj->len = -1;
    loadlist(sj);
  } else {
    return false;
  }
  return true;
}

// ---- match-time captures ----

// Where the machine stands, for a match-time capture: the subject and the
// position in it.
struct Here {
  bool isstr;
  const char *o, *s, *e;
  TString *ts;   // the string element, when it is one
  Subject *sj;   // the list, when it is one
  long index;
};

inline void setcap(Match &m, Capture &c, const Here &h, int idx, int kind, int siz) {
  if (h.isstr) {
    c.s = h.s;
    c.pos = m.o != nullptr ? 0 : static_cast<int32_t>(-1 - (h.s - h.o));
  } else {
    c.list = h.sj->t;
    c.pos = static_cast<int32_t>(h.index);
  }
  c.idx = static_cast<int16_t>(idx);
  c.kind = static_cast<uint8_t>(kind);
  c.siz = static_cast<uint8_t>(siz);
}

// Runs the function of a match-time capture and moves the position; returns
// false when it makes the match fail.
__attribute__((noinline)) bool runtimecap(Match &m, Here &h) {
  lua_State *L = m.L;
  Capture *capture = m.capture;
  int oi = m.captop - 1;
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
  setcap(m, capture[m.captop], h, 0, Cclose, 1);
  if (!lua_checkstack(L, 4)) luaL_error(L, "too many runtime captures");
  int base = lua_gettop(L);
  lua_rawgeti(L, penvidx(m.ptop), capture[oi].idx);
  if (h.isstr) {
    if (m.o != nullptr)
      lua_pushvalue(L, 2);
    else {
      setsvalue(L, L->top, h.ts);
      L->top++;
    }
    lua_pushinteger(L, h.s - h.o + 1);
  } else {
    sethvalue(L, L->top, h.sj->t);
    L->top++;
    lua_pushinteger(L, h.index - 1);
  }
  CapState cs = capstate(L, capture + oi, capture, m.ptop, m.stacklimit, m.o);
  int n = pushnestedvalues(&cs, 0);
  // The nested records go away with this call: release their values.
  for (int k = oi + 1; k < m.captop; k++)
    if (capture[k].kind == Cruntime) luaL_unref(L, valuetabidx(m.ptop), capture[k].idx);
  lua_call(L, n + 2, LUA_MULTRET);
  m.epoch++;  // the function may have changed the lists
  if (!h.isstr) loadlist(h.sj);
  int nres = lua_gettop(L) - base;
  int rt = nres > 0 ? lua_type(L, base + 1) : LUA_TNIL;
  double r = rt == LUA_TNUMBER ? lua_tonumber(L, base + 1) : 0;
  long ri = (std::fabs(r) < 2147483647.0) ? static_cast<long>(r) : 0;
  if (rt == LUA_TNUMBER && std::fabs(r) >= 2147483647.0)
    luaL_error(L, "invalid position returned by match-time capture");
  if (rt == LUA_TNIL || (rt == LUA_TBOOLEAN && !lua_toboolean(L, base + 1))) {
    lua_settop(L, base);
    m.captop = oi;  // the nested records were consumed above
    if (m.anchored > oi) m.anchored = oi;
    return false;
  }
  if (rt != LUA_TBOOLEAN) {
    if (h.isstr) {
      long cur = h.s - h.o, len = h.e - h.o;
      if (rt != LUA_TNUMBER || ri == 0 || ri - 1 < cur || ri - 1 > len)
        luaL_error(L, "invalid position returned by match-time capture");
      h.s = h.o + (ri - 1);
    } else {
      long ni = (rt == LUA_TNUMBER) ? ri + 1 : 1;
      if (ni < h.index || ni > listlen(h.sj, m.epoch) + 1)
        luaL_error(L, "invalid position returned by match-time capture");
      h.index = ni;
    }
  }
  m.captop = oi;
  if (m.anchored > oi) m.anchored = oi;
  if (nres > 1) {
    int vt = valuetabidx(m.ptop);
    ensuretable(L, vt);
    m.values = true;
    for (int k = 2; k <= nres; k++) {
      lua_pushvalue(L, base + k);
      int ref = luaL_ref(L, vt);
      if (ref > MAXRUNTIMEVALUES) luaL_error(L, "too many match-time capture values");
      if (k == 2) {
        m.capture[oi].idx = static_cast<int16_t>(ref);
        m.captop = oi + 1;
      } else {
        setcap(m, newcap(m), h, ref, Cruntime, 1);
        pushedcap(m);
      }
    }
    setcap(m, newcap(m), h, 0, Cclose, 1);
    pushedcap(m);
  }
  lua_settop(L, base);
  return true;
}

// The machine's own state stays out of memory: these take it by value and
// return the new position, nullptr or 0 when the match fails.
__attribute__((noinline)) const char *runtimestr(Match &m, const char *o, const char *s,
                                                  const char *e, TString *ts) {
  Here h = {true, o, s, e, ts, nullptr, 0};
  return runtimecap(m, h) ? h.s : nullptr;
}

__attribute__((noinline)) long runtimelist(Match &m, Subject *sj, long index) {
  Here h = {false, nullptr, nullptr, nullptr, nullptr, sj, index};
  return runtimecap(m, h) ? h.index : 0;
}

// A func instruction: the new position, or nullptr when it fails.
__attribute__((noinline)) const char *callfunc(const Instruction *p, bool isstr, const char *o,
                                                const char *s, const char *e) {
  Stream st;
  st.kind = isstr ? Sstring : Slist;
  st.o = isstr ? o : nullptr;
  st.s = s;
  st.e = e;
  return p[1].f(st, p + 2) ? st.s : nullptr;
}

// Releases the values held by the records from level up, which a
// backtrack abandons, so that failed alternatives neither keep their values
// alive nor use up the value table. A closed match-time capture is its open
// record (holding the first value), records of further values and a close;
// an open record still waiting for its close holds the function's
// environment index instead, and is left alone.
__attribute__((noinline)) void dropvalues(Match &m, int level) {
  const Capture *capture = m.capture;
  int vt = valuetabidx(m.ptop);
  for (int k = level; k < m.captop; k++) {
    const Capture &c = capture[k];
    if (c.kind != Cruntime) continue;
    if (c.siz == 0) {
      int j = k + 1;
      while (j < m.captop && capture[j].kind == Cruntime && capture[j].siz == 1) j++;
      if (j == m.captop || capture[j].kind != Cclose) continue;
    }
    luaL_unref(m.L, vt, c.idx);
  }
}

__attribute__((noinline)) int outsidegrammar(lua_State *L, int envslot, int idx) {
  lua_rawgeti(L, envslot, idx);
  pushrulename(L, lua_gettop(L));
  return luaL_error(L, "reference to %s outside a grammar", lua_tostring(L, -1));
}

// ---- the machine ----

// A span over a list: the first index from index on whose element is not a
// one-character string in the set.
__attribute__((noinline)) long spanlistrest(const Subject *sj, long index, const uint8_t *cs) {
  const TValue *arr = sj->arr;
  const long asize = static_cast<long>(sj->asize);
  for (; index >= 1 && index <= asize; index++) {
    const TValue *v = &arr[index - 1];
    if (!ttisstring(v)) return index;
    const TString *ts = rawtsvalue(v);
    if (ts->tsv.len != 1 || !testchar(cs, static_cast<uint8_t>(getstr(ts)[0]))) return index;
  }
  for (;;) {
    int c = elemchar(sj, index);
    if (c < 0 || !testchar(cs, c)) return index;
    index++;
  }
}

// Spans often stop at once (the end of a word): the first element is
// tested here.
inline long spanlist(const Subject *sj, long index, const uint8_t *cs) {
  int c = elemchar(sj, index);
  if (c < 0 || !testchar(cs, c)) return index;
  return spanlistrest(sj, index + 1, cs);
}

// The loop (1 - P"c")^0 over a list, from index, in steps of k elements:
// the index where the element is the string c, or where fewer than k
// elements remain. Strings are interned: the element equal to c is the one
// string object.
__attribute__((noinline)) long scanchar(lua_State *L, const Subject *sj, long index, long len,
                                        int k, int c) {
  const char ch = static_cast<char>(c);
  const TString *tc = luaS_newlstr(L, &ch, 1);
  const TValue *arr = sj->arr;
  const unsigned long asize = sj->asize;
  // Within the array part, a plain walk over the values.
  long last = static_cast<long>(asize) < len ? static_cast<long>(asize) : len;
  if (k == 1 && index < last) {
    const TValue *v = arr + index;  // the element after index
    const TValue *end = arr + last;
    // the value's bits first, its type only where they are the string's
    const GCObject *g = obj2gco(tc);
    for (;;) {
      while (end - v >= 4 && v[0].value.gc != g && v[1].value.gc != g && v[2].value.gc != g &&
             v[3].value.gc != g)
        v += 4;
      while (v < end && v->value.gc != g) v++;
      if (v == end || ttisstring(v)) break;
      v++;
    }
    if (v < end) return (v - arr) + 1;
    index = last;
  }
  for (;;) {
    index += k;
    if (len + 1 - index < k) return index;
    unsigned long j = static_cast<unsigned long>(index) - 1u;
    const TValue *v = j < asize ? &arr[j] : luaH_getnum(sj->t, static_cast<int>(index));
    if (ttisstring(v) && rawtsvalue(v) == tc) return index;
  }
}

// The loop (1 - S)^0 over a list of length len, from index on: the first
// index whose element is a one-character string in cs, or len + 1.
__attribute__((noinline)) long scanlistset(const Subject *sj, long index, long len,
                                           const uint8_t *cs) {
  const TValue *arr = sj->arr;
  const long last = static_cast<long>(sj->asize) < len ? static_cast<long>(sj->asize) : len;
  for (; index <= last; index++) {
    const TValue *v = &arr[index - 1];
    if (!ttisstring(v)) continue;
    const TString *ts = rawtsvalue(v);
    if (ts->tsv.len == 1 && testchar(cs, static_cast<uint8_t>(getstr(ts)[0]))) return index;
  }
  for (; index <= len; index++) {
    int c = elemchar(sj, index);
    if (c >= 0 && testchar(cs, c)) return index;
  }
  return index;
}

// Whether the check of an any, char or set instruction holds at s.
inline bool checks(const Instruction *q, const char *s, const char *e) {
  switch (q->i.code) {
    case IChar: return s < e && static_cast<uint8_t>(*s) == q->i.aux;
    case ISet: return s < e && testchar(charsetof(q), static_cast<uint8_t>(*s));
    default: return e - s >= q->i.aux;
  }
}

// The first byte from s on whose membership in cs is not IN, or e.
template <bool IN>
inline const char *scanset(const uint8_t *cs, const char *s, const char *e) {
  while (s < e && testchar(cs, static_cast<uint8_t>(*s)) == IN) s++;
  return s;
}

// From s, in steps of k bytes: the first position where the check q holds,
// or where fewer than k bytes remain.
inline const char *scanto(const Instruction *q, const char *s, const char *e, int k) {
  if (k == 1) {
    if (q->i.code == IChar) {
      const char c = static_cast<char>(q->i.aux);
      while (e - s >= 4 && s[0] != c && s[1] != c && s[2] != c && s[3] != c) s += 4;
      while (s < e && *s != c) s++;
      return s;
    }
    if (q->i.code == ISet) return scanset<false>(charsetof(q), s, e);
  }
  while (!checks(q, s, e) && e - s >= k) s += k;
  return s;
}

// Whether the code at q fails at s before it consumes anything: its
// leading tests fail (a test that fails only jumps), then a plain check.
// An open capture or a call in front is looked through, as the record goes
// with the failure and a rule that fails at its head fails the call (up
// to `calls` calls: a rule that begins with a call checks again when that
// call runs). A choice or a call would push an entry that such a failure
// drops at once.
inline bool headfails(const Instruction *q, const char *s, const char *e, int calls) {
  for (int n = 0; n < 8; n++) {
    const uint8_t c = q->i.code;
    if (c <= ISet) {
      if (checks(q, s, e) || q->i.offset < 0) return false;
      if (q->i.offset == 0) return true;
      q += q->i.offset;
    } else if (c == IOpenCapture) {
      q++;
    } else if (c == ICall && calls-- > 0) {
      q += q->i.offset;
    } else {
      break;
    }
  }
  return false;
}

// The same at an element of a list of length len.
inline bool checkelem(const Instruction *q, const Subject *sj, long index, long len) {
  switch (q->i.code) {
    case IChar: return elemchar(sj, index) == q->i.aux;
    case ISet: {
      int c = elemchar(sj, index);
      return c >= 0 && testchar(charsetof(q), c);
    }
    default: return len + 1 - index >= q->i.aux;
  }
}

// headfails at an element of the list sj of length len. An open in front
// looks into the element: one that cannot be entered fails, and so does a
// string element whose head fails.
inline bool headfailselem(const Match &m, const Instruction *q, const Subject *sj, long index,
                          long len, int calls) {
  for (int n = 0; n < 8; n++) {
    const uint8_t c = q->i.code;
    bool ok;
    if (c <= ISet) {
      ok = checkelem(q, sj, index, len);
    } else if (c == IString) {
      ok = elemequals(m, sj, index, q[1].i.offset);
    } else if (c == IOpenCapture) {
      q++;
      continue;
    } else if (c == ICall && calls-- > 0) {
      q += q->i.offset;
      continue;
    } else if (c == IOpen) {
      const TValue *v = elem(sj, index);
      if (ttisstring(v)) {
        const TString *ts = rawtsvalue(v);
        const char *o = getstr(ts);
        return headfails(q + 1, o, o + ts->tsv.len, calls);
      }
      return !ttistable(v);
    } else {
      break;
    }
    if (ok || q->i.offset < 0) return false;
    if (q->i.offset == 0) return true;
    q += q->i.offset;
  }
  return false;
}

// An element pattern over a string element, when the pattern is plain
// checks and spans up to its close: whether it matches all of the string
// (then *next is the instruction after the close).
enum class PlainElem { Matches, Fails, Other };
__attribute__((noinline)) PlainElem plainelem(const Instruction *q, const TString *ts,
                                              const Instruction **next) {
  if (ts->tsv.len >= static_cast<size_t>(INT_MAX)) return PlainElem::Other;
  const char *s = getstr(ts);
  const char *const e = s + ts->tsv.len;
  for (int n = 0; n < 8; n++) {
    switch (q->i.code) {
      case IAny: case IChar: case ISet:
        if (q->i.offset != 0) return PlainElem::Other;
        if (!checks(q, s, e)) return PlainElem::Fails;
        s += checkstep(q);
        q += sizei(q);
        break;
      case ISpan:
        s = scanset<true>(charsetof(q), s, e);
        q += CHARSETINSTSIZE;
        break;
      case IAnySpan:
        s = e;
        q++;
        break;
      case IClose:
        *next = q + 1;
        return s == e ? PlainElem::Matches : PlainElem::Fails;
      default:
        return PlainElem::Other;
    }
  }
  return PlainElem::Other;
}

// Runs the program from its first instruction. LIST: the subject of match
// is the list in argument 2 (else the string o..e, starting at s0). NOTE:
// the match notes its furthest failure (matchfurthest), which costs every
// failure a comparison, so plain matches do not.
template <bool LIST, bool NOTE = false>
int run(Match &m, const Instruction *op, const char *s0, const char *e0, long index0,
        int maxstack) {
  using Entry = std::conditional_t<LIST, ListEntry, StrEntry>;
  lua_State *L = m.L;
  const int ptop = m.ptop;
  Entry backbase[MAXBACK];
  BackStack<Entry> bs = {backbase, maxstack < MAXBACK ? maxstack : MAXBACK, maxstack, ptop + 6};
  Entry *back = backbase;
  int backsize = bs.size;
  // The capture array, kept here while the machine runs; m has it for
  // the functions called.
  Capture *capture = m.capture;
  int captop = 0;
  int capsize = m.capsize;
  // String subject: the bytes o..e, the position s. List subject: the
  // subjects entered, subj[depth] the current one; the position is index
  // in a list, s in a string.
  const char *const o = m.o;
  const char *s = s0;
  const char *e = e0;
  long index = index0;
  Subject subjbase[LIST ? 16 : 1];
  std::vector<Subject> subjmore;
  Subject *subj = subjbase;
  int subjcap = LIST ? 16 : 1;
  int depth = 0;
  Subject *cur = subj;
  if constexpr (LIST) {
    cur->t = hvalue(L->base + 1);  // argument 2
    cur->len = -1;
    loadlist(cur);
    s = e = nullptr;
  }
  back[0].p = &giveupinst;
  back[0].caplevel = 0;
  if constexpr (LIST) {
    back[0].index = index;
    back[0].depth = 0;
  } else {
    back[0].s = s;
  }
  int top = 1;
  // A match may run long (a large subject, much backtracking): every so
  // many loop iterations (back jumps, partial commits), calls and failures,
  // where every long match passes, the engine is asked whether the run is
  // to stop.
  int ticks = ZEL_CHECKPOINT_EVERY;
#define POLL()                              \
  if (__builtin_expect(--ticks == 0, 0)) {  \
    ticks = ZEL_CHECKPOINT_EVERY;           \
    zel_checkpoint(L);                      \
  }
  const Instruction *p = op;
  // Threaded dispatch: each instruction jumps to the next one's handler.
  static const void *const dispatch[NOPCODES] = {
      &&L_IAny, &&L_IChar, &&L_ISet, &&L_ISpan, &&L_IRet, &&L_IEnd,
      &&L_IChoice, &&L_IJmp, &&L_ICall, &&L_IOpenCall, &&L_ICommit,
      &&L_IPartialCommit, &&L_IBackCommit, &&L_IFailTwice, &&L_IFail,
      &&L_IGiveup, &&L_IFunc, &&L_IFullCapture, &&L_IEmptyCapture,
      &&L_IEmptyCaptureIdx, &&L_IOpenCapture, &&L_ICloseCapture,
      &&L_ICloseRunTime, &&L_IOpen, &&L_IClose, &&L_INotAny, &&L_IString,
      &&L_IPartialCloseCommit, &&L_IAnySpan};
#define NEXT() goto *dispatch[p->i.code]
// A noting list match keeps the furthest index of the list given to it at
// which it failed (at i: a check failed there).
#define NOTEAT(I)                                         \
  if constexpr (LIST && NOTE) {                           \
    if (depth == 0 && (I) > m.furthest) m.furthest = (I); \
  }
#define NOTEFAIL() NOTEAT(index)
// In a list match: whether the current subject is an entered string.
#define INSTR() (!LIST || cur->t == nullptr)
#define PUSHCHECK() \
  if (top >= backsize) {                   \
    back = growback(L, bs, top);            \
    backsize = bs.size;                     \
  }
// The backtrack entry of the choice at p, over a string: its alternative
// at the choice's position less its lookbehind.
#define PUSHCHOICE()                    \
  do {                                  \
    PUSHCHECK();                        \
    back[top].s = s - p->i.aux;         \
    back[top].p = p + p->i.offset;      \
    back[top].caplevel = captop;        \
    top++;                              \
  } while (0)
// A capture record at the current position moved back n items.
#define ADDCAP(N, IDX, KIND, SIZ)                                            \
  do {                                                                       \
    Capture &c_ = capture[captop];                                           \
    if (INSTR()) {                                                           \
      c_.s = s - (N);                                                        \
      if constexpr (LIST) c_.pos = static_cast<int32_t>(-1 - (c_.s - cur->o)); \
    } else {                                                                 \
      c_.list = cur->t;                                                      \
      c_.pos = static_cast<int32_t>(index - (N));                            \
    }                                                                        \
    c_.idx = static_cast<int16_t>(IDX);                                      \
    c_.kind = static_cast<uint8_t>(KIND);                                    \
    c_.siz = static_cast<uint8_t>(SIZ);                                      \
    if (++captop >= capsize) {                                               \
      m.captop = captop;                                                     \
      growcaps(m);                                                           \
      capture = m.capture;                                                   \
      capsize = m.capsize;                                                   \
    }                                                                        \
  } while (0)
  NEXT();

  L_IEnd: {
    Capture &c = capture[captop];
    c.kind = Cclose;
    c.idx = 0;
    c.siz = 1;
    if constexpr (LIST) {
      // without records no capture value is made, and no Lua code runs
      if (captop > 0) {
        m.captop = captop;
        anchor(m, subj, depth);
      }
    }
    int n = getcaptures(L, capture, ptop, m.stacklimit, m.o);
    if (n == 0) {
      if constexpr (LIST)
        lua_pushinteger(L, index);
      else
        lua_pushinteger(L, s - o + 1);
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
    if (INSTR()) {
      if (e - s >= k) {
        s += k;
        p++;
        NEXT();
      }
    } else if (listlen(cur, m.epoch) + 1 - index >= k) {
      index += k;
      p++;
      NEXT();
    }
    goto condfail;
  }
  L_IChar:
    if (INSTR()) {
      if (s < e && static_cast<uint8_t>(*s) == p->i.aux) {
        s++;
        p++;
        NEXT();
      }
    } else if (elemchar(cur, index) == p->i.aux) {
      index++;
      p++;
      NEXT();
    }
    goto condfail;
  L_ISet: {
    const uint8_t *cs = charsetof(p);
    if (INSTR()) {
      if (s < e && testchar(cs, static_cast<uint8_t>(*s))) {
        s++;
        p += CHARSETINSTSIZE;
        NEXT();
      }
    } else {
      int c = elemchar(cur, index);
      if (c >= 0 && testchar(cs, c)) {
        index++;
        p += CHARSETINSTSIZE;
        NEXT();
      }
    }
    goto condfail;
  }
  L_ISpan: {
    const uint8_t *cs = charsetof(p);
    if (INSTR()) {
      s = scanset<true>(cs, s, e);
    } else {
      index = spanlist(cur, index, cs);
      NOTEAT(index);  // where the set's check failed
    }
    p += CHARSETINSTSIZE;
    NEXT();
  }
  L_INotAny:
    if (INSTR() ? s >= e : listlen(cur, m.epoch) < index) {
      p++;
      NEXT();
    }
    goto condfail;
  L_IString:
    if constexpr (LIST) {
      if (cur->t != nullptr && elemequals(m, cur, index, p[1].i.offset)) {
        index++;
        p += 2;
        NEXT();
      }
    }
    goto condfail;
  L_IAnySpan:
    if (INSTR())
      s = e;
    else
      index = listlen(cur, m.epoch) + 1;
    p++;
    NEXT();
  L_IOpen:
    if constexpr (LIST) {
      if (cur->t == nullptr) goto condfail;
      const TValue *v = elem(cur, index);
      if (!ttisstring(v) && !ttistable(v)) goto condfail;
      if (ttisstring(v) && top < backsize) {
        // A string element whose pattern is plain checks and spans, up to
        // the close, is matched here without being entered: its failure
        // is a failure inside it.
        const Instruction *next;
        switch (plainelem(p + 1, rawtsvalue(v), &next)) {
          case PlainElem::Matches:
            index++;
            p = next;
            NEXT();
          case PlainElem::Fails:
            goto backtrack;
          case PlainElem::Other:
            break;
        }
      }
      // Only an element that is entered needs a frame.
      PUSHCHECK();
      back[top].index = index;
      back[top].p = nullptr;
      back[top].caplevel = captop;
      back[top].depth = depth;
      top++;
      if (depth + 1 >= subjcap) {
        subjmore.resize(static_cast<size_t>(subjcap) * 2);
        if (subj == subjbase) std::memcpy(static_cast<void *>(subjmore.data()), subjbase, sizeof subjbase);
        subj = subjmore.data();
        subjcap *= 2;
      }
      cur = &subj[++depth];
      enterelem(m, v, cur);
      s = cur->o;
      e = cur->e;
      index = 1;
      p++;
      NEXT();
    } else {
      goto condfail;
    }
  L_IClose:
    if constexpr (LIST) {
      if (!atend(cur, s, e, index)) goto fail;
      const Entry &f = back[--top];
      depth = f.depth;
      cur = &subj[depth];
      loadlist(cur);
      index = f.index + 1;
      p++;
      NEXT();
    } else {
      goto fail;
    }
  L_IPartialCloseCommit:
    if constexpr (LIST) {
      if (!atend(cur, s, e, index)) goto fail;
      Entry &loop = back[top - 2];
      loop.index++;
      loop.caplevel = captop;
      Subject *outer = &subj[depth - 1];
      loadlist(outer);
      if (!enterelem(m, elem(outer, loop.index), cur)) goto fail;
      s = cur->o;
      e = cur->e;
      index = 1;
      p += p->i.offset;
      NEXT();
    } else {
      goto fail;
    }
  L_IChoice:
    if constexpr (!LIST) {
      // The code of an alternative p1 - p2 (and of -p) whose p2 is one
      // check: a test, then fail. When the check succeeds the entry would go
      // again at once, so the machine takes the choice's target directly.
      const Instruction *q = p + 1;
      if (q->i.code <= ISet && q->i.offset != 0 && q[sizei(q)].i.code == IFail) {
        if (checks(q, s, e)) {
          s -= p->i.aux;
          p += p->i.offset;
          NEXT();
        }
        const Instruction *t = q + q->i.offset;
        if (t->i.code == IAny && t->i.offset == 0 && t[1].i.code == ICommit) {
          // p1 is one any, committed right after it: the entry is not
          // needed either way.
          if (e - s < t->i.aux) {
            s -= p->i.aux;
            p += p->i.offset;
            NEXT();
          }
          s += t->i.aux;
          const Instruction *next = t + 1 + t[1].i.offset;
          if (next->i.code == IPartialCommit && next + next->i.offset == p) {
            // ...and the choice is the body of a loop ((1 - S + x)^0): the
            // loop runs here until the check succeeds or the any fails.
            s = scanto(q, s, e, t->i.aux);
            back[top - 1].s = s;
            back[top - 1].caplevel = captop;
            s -= p->i.aux;
            p += p->i.offset;
            NEXT();
          }
          p = next;
          NEXT();
        }
        PUSHCHOICE();
        p = t;
        NEXT();
      }
      // A body whose head fails here: the entry would go at once (unless
      // there is no room for it: then the limit is met as ever).
      bool fails;
      if (q->i.code == ICall) {
        // the usual body of a grammar's alternative: a rule that begins
        // with a plain check
        const Instruction *t = q + q->i.offset;
        fails = t->i.code <= ISet ? t->i.offset == 0 && !checks(t, s, e) : headfails(t, s, e, 0);
      } else {
        fails = headfails(q, s, e, 1);
      }
      if (top < backsize && fails) {
        const Instruction *a = p + p->i.offset;
        if (p->i.aux == 0 && a->i.code == IAny && a->i.offset == 0 &&
            a[1].i.code == IPartialCommit && a + 1 + a[1].i.offset == p) {
          // ...and the alternative is one any, back to the choice ((1 - p)^0
          // with p more than one check): the loop runs here while the head
          // fails and the any holds.
          const int k = a->i.aux;
          if (e - s < k) {
            p = a;
            NEXT();
          }
          bool fails;
          do {
            s += k;
            POLL();
            fails = headfails(q, s, e, 1);
          } while (fails && e - s >= k);
          back[top - 1].s = s;
          back[top - 1].caplevel = captop;
          if (fails) {
            p = a;
            NEXT();
          }
        } else {
          s -= p->i.aux;
          p = a;
          if (p->i.code == IChoice) goto L_IChoice;  // a chain of alternatives
          NEXT();
        }
      }
      PUSHCHOICE();
      p = q;
      NEXT();
    }
    if constexpr (LIST) {
      // As over strings: p1 - p2 with p2 one check that holds, and a body
      // whose head fails, take no entry.
      const Instruction *q = p + 1;
      bool fails;
      if (q->i.code == IOpen && cur->t != nullptr && top < backsize) {
        // A body that is an element pattern of plain checks, over a string
        // element, is matched here; committed right after, it needs no
        // entry either way.
        const TValue *v = elem(cur, index);
        const Instruction *next;
        PlainElem r = ttisstring(v) ? plainelem(q + 1, rawtsvalue(v), &next) : PlainElem::Other;
        if (r == PlainElem::Fails) {
          NOTEFAIL();
          index -= p->i.aux;
          p += p->i.offset;
          if (p->i.code == IChoice) goto L_IChoice;
          NEXT();
        }
        if (r == PlainElem::Matches) {
          if (next->i.code != ICommit) {
            back[top].index = index - p->i.aux;
            back[top].depth = depth;
            back[top].p = p + p->i.offset;
            back[top].caplevel = captop;
            top++;
          } else {
            next += next->i.offset;
          }
          index++;
          p = next;
          NEXT();
        }
      }
      if (q->i.code <= ISet && q->i.offset != 0 && q[sizei(q)].i.code == IFail) {
        fails = INSTR() ? checks(q, s, e) : checkelem(q, cur, index, listlen(cur, m.epoch));
      } else {
        fails = top < backsize && (INSTR() ? headfails(q, s, e, 1)
                                           : headfailselem(m, q, cur, index, listlen(cur, m.epoch), 1));
        if (fails) NOTEFAIL();
      }
      if (fails) {
        if (INSTR())
          s -= p->i.aux;
        else
          index -= p->i.aux;
        p += p->i.offset;
        if (p->i.code == IChoice) goto L_IChoice;
        NEXT();
      }
      PUSHCHECK();
      if (cur->t == nullptr)
        back[top].s = s - p->i.aux;
      else
        back[top].index = index - p->i.aux;
      back[top].depth = depth;
      back[top].p = p + p->i.offset;
      back[top].caplevel = captop;
      top++;
      p++;
      NEXT();
    }
    PUSHCHOICE();
    p++;
    NEXT();
  L_IJmp:
    if (p->i.offset < 0) POLL();  // back to the start of a loop
    p += p->i.offset;
    NEXT();
  L_ICall:
    POLL();
    if constexpr (!LIST) {
      // A rule whose head fails here fails at once: the frame would go
      // again with it.
      const Instruction *t = p + p->i.offset;
      if ((top < backsize || (t->i.code <= ISet && t->i.offset == 0)) && headfails(t, s, e, 0)) goto fail;
      PUSHCHECK();
      back[top].s = nullptr;
      back[top].p = p + 1;
      back[top].caplevel = captop;
      top++;
      p = t;
      NEXT();
    }
    if constexpr (LIST) {
      const Instruction *t = p + p->i.offset;
      if (top < backsize && (INSTR() ? headfails(t, s, e, 0)
                                     : headfailselem(m, t, cur, index, listlen(cur, m.epoch), 0)))
        goto fail;
      PUSHCHECK();
      back[top].depth = -1;
      back[top].p = p + 1;
      back[top].caplevel = captop;
      top++;
      p = t;
      NEXT();
    }
  L_IOpenCall:
    return outsidegrammar(L, penvidx(ptop), p->i.offset);
  L_ICommit:
    top--;
    p += p->i.offset;
    NEXT();
    // (a commit into a loop's partial commit is left to that instruction)
  L_IPartialCommit:
    POLL();
    if constexpr (LIST) {
      if (cur->t == nullptr)
        back[top - 1].s = s;
      else
        back[top - 1].index = index;
    } else {
      back[top - 1].s = s;
    }
    back[top - 1].caplevel = captop;
    p += p->i.offset;
    NEXT();
  L_IBackCommit:
    --top;
    if constexpr (LIST) {
      if (cur->t == nullptr)
        s = back[top].s;
      else
        index = back[top].index;
    } else {
      s = back[top].s;
    }
    p += p->i.offset;
    NEXT();
  // Neither is a failure at the position: a predicate's body matched, or
  // a failure is forced (-P(1) is `any; fail`).
  L_IFailTwice:
    top--;
    goto backtrack;
  L_IFail:
    goto backtrack;
  L_IFunc: {
    const char *moved = callfunc(p, INSTR(), LIST ? cur->o : o, s, e);
    if (moved != nullptr) {
      s = moved;
      p += p->i.offset;
      NEXT();
    }
    goto fail;
  }
  L_IFullCapture: {
    int n = getoff(p);
    ADDCAP(n, p->i.offset, getkind(p), n + 1);
    p++;
    NEXT();
  }
  L_IEmptyCapture:
  L_IEmptyCaptureIdx:
    ADDCAP(getoff(p), p->i.offset, getkind(p), 1);
    p++;
    NEXT();
  L_IOpenCapture:
    ADDCAP(getoff(p), p->i.offset, getkind(p), 0);
    p++;
    NEXT();
  L_ICloseCapture: {
    int n = getoff(p);
    if (captop > 0) {
      Capture &last = capture[captop - 1];
      if (last.siz == 0 && last.kind != Cclose) {
        long d = -1;
        if constexpr (LIST) {
          if (cur->t == nullptr) {
            if (last.pos < 0 && last.s + 1 + last.pos == cur->o) d = (s - last.s) - n;
          } else if (last.pos > 0 && last.list == cur->t) {
            d = (index - last.pos) - n;
          }
        } else {
          d = (s - last.s) - n;
        }
        if (d >= 0 && d < 255) {
          last.siz = static_cast<uint8_t>(d + 1);
          p++;
          NEXT();
        }
      }
    }
    ADDCAP(n, 0, Cclose, 1);
    p++;
    NEXT();
  }
  L_ICloseRunTime: {
    m.captop = captop;
    if constexpr (LIST) anchor(m, subj, depth);
    bool ok;
    if (INSTR()) {
      const char *moved = runtimestr(m, LIST ? cur->o : o, s, e, LIST ? cur->ts : nullptr);
      ok = moved != nullptr;
      if (ok) s = moved;
    } else {
      long moved = runtimelist(m, cur, index);
      ok = moved != 0;
      if (ok) index = moved;
    }
    capture = m.capture;
    capsize = m.capsize;
    captop = m.captop;
    if (!ok) goto fail;
    p++;
    NEXT();
  }
condfail:
  NOTEFAIL();
  if (p->i.offset != 0) {
    // A test whose target is a loop's step of one any, back to the test:
    // the loop of p1 - p2 with p1 one any and p2 beginning with this check
    // ((1 - S)^0, (1 - P"abc")^0). It runs here while the check fails.
    const Instruction *t = p + p->i.offset;
    if (t->i.code == IAny && t->i.offset == 0 && t[1].i.code == IPartialCommit &&
        t + 1 + t[1].i.offset == p && p->i.code <= ISet) {
      int k = t->i.aux;
      if (INSTR()) {
        if (e - s < k) goto fail;
        s = scanto(p, s + k, e, k);
        back[top - 1].s = s;
        back[top - 1].caplevel = captop;
        if (!checks(p, s, e)) goto fail;
        s += checkstep(p);
      } else if constexpr (LIST) {
        long len = listlen(cur, m.epoch);
        if (len + 1 - index < k) goto fail;
        if (p->i.code == IChar) {
          index = scanchar(L, cur, index, len, k, p->i.aux);
        } else if (p->i.code == ISet && k == 1) {
          index = scanlistset(cur, index + 1, len, charsetof(p));
          NOTEAT(index - 1);  // the check failed up to there
          back[top - 1].index = index;
          back[top - 1].caplevel = captop;
          if (index > len) goto fail;  // else the element is in the set
          index++;
          p += CHARSETINSTSIZE;
          NEXT();
        } else {
          do {
            index += k;
          } while (!checkelem(p, cur, index, len) && len + 1 - index >= k);
        }
        NOTEAT(index - k);  // the check failed up to there
        back[top - 1].index = index;
        back[top - 1].caplevel = captop;
        if (!checkelem(p, cur, index, len)) goto fail;
        index += checkstep(p);
      }
      p += sizei(p);
      NEXT();
    }
    if (t->i.code == IAny && t->i.offset == 0 && t[1].i.code == IPartialCommit) {
      // A test whose target is a loop's step of one any elsewhere (the last
      // alternative of a loop, (... + (1 - S))^0): the step is taken here.
      const int k = t->i.aux;
      if (INSTR()) {
        if (e - s >= k) {
          s += k;
          back[top - 1].s = s;
          back[top - 1].caplevel = captop;
          p = t + 1 + t[1].i.offset;
          POLL();
          if (p->i.code == IChoice) goto L_IChoice;
          NEXT();
        }
      } else if constexpr (LIST) {
        if (listlen(cur, m.epoch) + 1 - index >= k) {
          index += k;
          back[top - 1].index = index;
          back[top - 1].caplevel = captop;
          p = t + 1 + t[1].i.offset;
          POLL();
          if (p->i.code == IChoice) goto L_IChoice;
          NEXT();
        }
      }
    }
    p = t;
    NEXT();
  }
fail:
  NOTEFAIL();
backtrack:
  POLL();
  if constexpr (LIST) {
    do {
      top--;
    } while (back[top].depth < 0 || back[top].p == nullptr);
    const Entry &f = back[top];
    if (f.depth != depth) {
      depth = f.depth;
      cur = &subj[depth];
      if (cur->t != nullptr) loadlist(cur);
      e = cur->e;
    }
    if (cur->t == nullptr)
      s = f.s;
    else
      index = f.index;
  } else {
    do {
      top--;
    } while (back[top].s == nullptr);
    s = back[top].s;
  }
  if (m.values && captop > back[top].caplevel) {
    m.captop = captop;
    dropvalues(m, back[top].caplevel);
  }
  captop = back[top].caplevel;
  if constexpr (LIST) {
    if (captop < m.anchored) m.anchored = captop;
  }
  p = back[top].p;
  NEXT();
#undef NEXT
#undef NOTEFAIL
#undef NOTEAT
#undef POLL
#undef INSTR
#undef PUSHCHECK
#undef PUSHCHOICE
#undef ADDCAP
}

// match, and with NOTE matchfurthest.
template <bool NOTE>
int domatch(lua_State *L) {
  // The limit of the stack checks, from the state's record where it holds.
  uintptr_t stacklimit = G(L)->zel_stack_clear;
  if (!ZEL_STACK_CLEAR(L)) {
    zel_stack_check(L, "listlpeg match");
    stacklimit = zel_stack_limit();
  }
  Capture capbase[INITCAPSIZE];
  auto *st = static_cast<MatchState *>(lua_touserdata(L, lua_upvalueindex(1)));
  const int maxstack = st->maxstack;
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
  lua_pushnil(L);                    // anchors of entered elements
  lua_pushnil(L);                    // value table
  lua_pushnil(L);                    // the backtrack stack, once it grows
  Match m = {L, ptop, stacklimit, nullptr, capbase, INITCAPSIZE, 0, false, 0,
             hvalue(L->base + penvidx(ptop) - 1)};
  if (stype == LUA_TSTRING) {
    size_t l;
    const char *s = lua_tolstring(L, 2, &l);
    long len = static_cast<long>(l);
    long pos = ii > 0 ? (ii <= len ? ii - 1 : len) : (-ii <= len ? len + ii : 0);
    m.o = s;
    if constexpr (NOTE) {
      RunningMatch running(st, &m.furthest);
      return run<false>(m, op, s + pos, s + len, 0, maxstack);
    }
    return run<false>(m, op, s + pos, s + len, 0, maxstack) ;
  }
  long n = static_cast<long>(lua_objlen(L, 2));
  long index = ii > 0 ? (ii <= n ? ii : n + 1) : (-ii <= n ? n + ii + 1 : 1);
  if constexpr (NOTE) {
    RunningMatch running(st, &m.furthest);
    return run<true, true>(m, op, nullptr, nullptr, index, maxstack);
  }
  return run<true>(m, op, nullptr, nullptr, index, maxstack);
}

}  // namespace

int lp_match(lua_State *L) { return domatch<false>(L); }

int lp_matchfurthest(lua_State *L) { return domatch<true>(L); }

}  // namespace lpeg_list
