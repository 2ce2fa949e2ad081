// Turning capture records into Lua values, on string and list subjects.
#include <cstring>

#include "lpeg_list.h"

// Lists are pushed, and a capture of several list elements copies them
// into its new table, straight through the Lua core.
#include "lobject.h"
#include "lstate.h"
#include "lgc.h"
#include "ltable.h"

namespace lpeg_list {

// A full record stands for a complete capture and keeps its length plus one in siz, so an empty
// capture has siz 1. Zero marks an open record, which ends at a later Cclose.
static bool isfullcap(const Capture *c) { return c->siz != 0; }

static int pushcapture(CapState *cs);

// Values accumulate on the stack while nested records are produced: every
// step that pushes makes sure of room for 4 more. Room is asked for in
// bulk, and only as much as every step needs when the stack is nearly full.
__attribute__((noinline)) static void moreroom(CapState *cs) {
  lua_State *L = cs->L;
  int top = lua_gettop(L);
  if (lua_checkstack(L, 64))
    cs->roomtop = top + 64;
  else if (lua_checkstack(L, 4))
    cs->roomtop = top + 4;
  else
    luaL_error(L, "too many captures");
}

// Compares stack heights without a call in the usual case. If moreroom gets 64 slots at height 10,
// roomtop becomes 74 and nothing more is asked for until the height passes 70.
static inline void room(CapState *cs) {
  lua_State *L = cs->L;
  if (static_cast<int>(L->top - L->base) + 4 > cs->roomtop) moreroom(cs);
}

// Moves cs->cap past one capture and everything nested in it, producing no values. n counts nested
// open records still waiting for their close, so the close met with n at 0 is the capture's own.
static void nextcap(CapState *cs) {
  Capture *cap = cs->cap;
  if (isfullcap(cap) && cap->kind != Cclose) {
    cs->cap = cap + 1;
    return;
  }
  int n = 0;
  for (;;) {
    cap++;
    if (cap->kind == Cclose) {
      if (n-- == 0) break;
    } else if (!isfullcap(cap)) {
      n++;
    }
  }
  cs->cap = cap + 1;
}

// Walks back from a close record to the open record it belongs to. Each close passed raises n and
// each open record lowers it, while full records do not count. There is no lower bound, so the
// records must be balanced.
static Capture *findopen(Capture *cap) {
  int n = 0;
  for (;;) {
    cap--;
    if (cap->kind == Cclose)
      n++;
    else if (!isfullcap(cap) && n-- == 0)
      return cap;
  }
}

// Pushes environment value idx through the cache slot.
static void pushluaval(CapState *cs, int idx) {
  lua_State *L = cs->L;
  room(cs);
  // The slot holds one value at a time. A fold calling the same function for many items fetches it
  // once, unless a nested capture puts another value there in between.
  if (cs->valuecached != idx) {
    lua_rawgeti(L, penvidx(cs->ptop), idx);
    lua_replace(L, subscache(cs->ptop));
    cs->valuecached = idx;
  }
  lua_pushvalue(L, subscache(cs->ptop));
}

// The lists of capture records are kept alive by the match (the subject,
// or the anchors of entered elements).
static void pushlist(CapState *cs, Table *t) {
  lua_State *L = cs->L;
  // Writes the stack slot directly, without a check, so the caller must have called room first.
  sethvalue(L, L->top, t);
  L->top++;
}

// The element index where a list record ends: its close record's, or
// siz - 1 elements on.
static long endof(const Capture *last) {
  // The end is exclusive: pos 3 with siz 3 gives 5, for elements 3 and 4.
  return last->kind == Cclose ? last->pos : last->pos + last->siz - 1;
}

// Pushes exactly one value for the matched span: text on a string subject, the element itself for
// a span of one list element, otherwise a new table. close is null for a full record, whose end
// comes from siz.
static void pushwholematch(CapState *cs, const Capture *cap, const Capture *close) {
  lua_State *L = cs->L;
  room(cs);
  if (isstrcap(cs, cap)) {
    const char *s = cap->s;
    const char *e = close ? close->s : s + cap->siz - 1;
    // An end before the start gives an empty string; the cast alone would turn the negative
    // difference into a huge size.
    lua_pushlstring(L, s, e > s ? static_cast<size_t>(e - s) : 0);
    return;
  }
  int first = cap->pos;
  // With a start at 2 and a close at 5, k is 3 and elements 2, 3 and 4 are copied.
  long k = endof(close ? close : cap) - first;
  Table *src = cap->list;
  if (k == 1) {
    setobj2s(L, L->top, luaH_getnum(src, first));
    L->top++;
    return;
  }
  lua_createtable(L, k > 0 ? static_cast<int>(k) : 0, 0);
  Table *dst = hvalue(L->top - 1);
  // The table was created with k array slots and nothing in the loop allocates, so the slots can
  // be written through dst->array.
  for (long j = 0; j < k && j < dst->sizearray; j++) {
    const TValue *v = luaH_getnum(src, first + static_cast<int>(j));
    setobj2t(L, &dst->array[j], v);
    // A direct store bypasses the Lua API, so the collector has to be told of it here.
    luaC_barriert(L, dst, v);
  }
}

// Pushes the values of the captures nested in the current record, returns their number and leaves
// cs->cap after the record. A full record has nothing nested, so its value is the whole match.
int pushnestedvalues(CapState *cs, int addextra) {
  Capture *co = cs->cap;
  if (isfullcap(co)) {
    pushwholematch(cs, co, nullptr);
    cs->cap++;
    return 1;
  }
  cs->cap++;
  int n = 0;
  while (cs->cap->kind != Cclose) n += pushcapture(cs);
  // cs->cap still stands on the close record, which supplies the end of the match. The whole match
  // goes on top of the nested values, and also serves as the value when they gave none, so the
  // result is at least 1.
  if (addextra || n == 0) {
    pushwholematch(cs, co, cs->cap);
    n++;
  }
  cs->cap++;
  return n;
}

// Searches backwards for the nearest finished group with an equal name, then evaluates that group
// again by pointing cs->cap at it. A function capture inside the group therefore runs once more
// for each reference.
static int backrefcap(CapState *cs) {
  lua_State *L = cs->L;
  Capture *curr = cs->cap;
  lua_rawgeti(L, penvidx(cs->ptop), curr->idx);
  Capture *cap = curr;
  for (;;) {
    // Tested before stepping back, so that no record ahead of the first is read.
    if (cap == cs->ocap) {
      if (lua_type(L, -1) == LUA_TSTRING)
        luaL_error(L, "back reference '%s' not found", lua_tostring(L, -1));
      lua_pushfstring(L, "(a %s)", luaL_typename(L, -1));
      luaL_error(L, "back reference '%s' not found", lua_tostring(L, -1));
    }
    cap--;
    // Jumping from a close to its open record skips everything in between, so a group nested in
    // another finished capture is not found.
    if (cap->kind == Cclose)
      cap = findopen(cap);
    else if (!isfullcap(cap))
      continue;  // an open record enclosing the reference
    if (cap->kind == Cgroup && cap->idx != 0) {
      lua_rawgeti(L, penvidx(cs->ptop), cap->idx);
      bool eq = lua_equal(L, -1, -2) != 0;
      lua_pop(L, 1);
      if (eq) break;
    }
  }
  lua_pop(L, 1);
  cs->cap = cap;
  int n = pushnestedvalues(cs, 0);
  // Evaluating the group left cs->cap after the group; production has to go on after the
  // reference.
  cs->cap = curr + 1;
  return n;
}

static int tablecap(CapState *cs) {
  lua_State *L = cs->L;
  lua_newtable(L);
  if (isfullcap(cs->cap)) {
    cs->cap++;
    return 1;
  }
  cs->cap++;
  int n = 0;
  while (cs->cap->kind != Cclose) {
    Capture *x = cs->cap;
    // A named group sets the field of that name, while other captures fill the array part in
    // order.
    if (x->kind == Cgroup && x->idx != 0) {
      lua_rawgeti(L, penvidx(cs->ptop), x->idx);
      int k = pushnestedvalues(cs, 0);
      if (k == 0) {
        lua_pop(L, 1);
        continue;
      }
      // Just the first value is kept, leaving the key and that value on top of the table for
      // lua_settable.
      lua_pop(L, k - 1);
      lua_settable(L, -3);
    } else {
      int k = pushcapture(cs);
      // Stores from the last value down, since each store pops one. With 3 values the table is at
      // -4 for the third, at -3 for the second and at -2 for the first.
      for (int j = k; j > 0; j--) lua_rawseti(L, -(j + 1), n + j);
      n += k;
    }
  }
  cs->cap++;
  return 1;
}

static int functioncap(CapState *cs) {
  lua_State *L = cs->L;
  // Taken before the function is pushed: lua_call replaces function and arguments by the results,
  // so the growth over top is their number.
  int top = lua_gettop(L);
  lua_rawgeti(L, penvidx(cs->ptop), cs->cap->idx);
  int n = pushnestedvalues(cs, 0);
  lua_call(L, n, LUA_MULTRET);
  return lua_gettop(L) - top;
}

static int querycap(CapState *cs) {
  lua_State *L = cs->L;
  // Read now because pushnestedvalues moves cs->cap on.
  int idx = cs->cap->idx;
  int n = pushnestedvalues(cs, 0);
  if (n > 1) lua_pop(L, n - 1);
  pushluaval(cs, idx);
  lua_insert(L, -2);
  lua_gettable(L, -2);
  lua_remove(L, -2);
  // A key without an entry makes the capture yield no value at all; inside a substitution the
  // matched text then stays as it was.
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    return 0;
  }
  return 1;
}

// Folds from the left: nested values 1, 2 and 3 give f(f(1, 2), 3). The first nested capture must
// supply the initial value, of which just the first is kept.
static int foldcap(CapState *cs) {
  lua_State *L = cs->L;
  int idx = cs->cap->idx;
  if (isfullcap(cs->cap) || (cs->cap + 1)->kind == Cclose)
    luaL_error(L, "no initial value for fold capture");
  cs->cap++;
  int n = pushcapture(cs);
  if (n == 0) luaL_error(L, "no initial value for fold capture");
  lua_pop(L, n - 1);
  while (cs->cap->kind != Cclose) {
    pushluaval(cs, idx);
    // Puts the function below the accumulator, so the accumulator becomes the first argument and
    // the values of the next capture follow it.
    lua_insert(L, -2);
    n = pushcapture(cs);
    lua_call(L, n + 1, 1);
  }
  cs->cap++;
  return 1;
}

// The values already exist in the table at vt, and each record holds the index of one. An open
// record carries the first value and the records up to its close carry the rest.
static int runtimevalues(CapState *cs) {
  lua_State *L = cs->L;
  int vt = valuetabidx(cs->ptop);
  Capture *c = cs->cap;
  lua_rawgeti(L, vt, c->idx);
  cs->cap++;
  if (isfullcap(c)) return 1;
  int n = 1;
  while (cs->cap->kind != Cclose) {
    room(cs);
    lua_rawgeti(L, vt, cs->cap->idx);
    n++;
    cs->cap++;
  }
  cs->cap++;
  return n;
}

// ---------------------------------------------------------------------
// String and substitution captures.

namespace {
// One item that a format string can name by digit. close is set for a whole match with an open
// record, and null otherwise.
struct StrAux {
  bool isstring;  // a whole match rather than a record's values
  Capture *cap;
  Capture *close;
};
}  // namespace

static void substcap(luaL_Buffer *b, CapState *cs);
static void stringcap(luaL_Buffer *b, CapState *cs);

// Numbers the items of a format from slot n and returns the next free slot. The slot of a record
// is taken before its nested ones, so %0 is the whole match, and a simple capture inside another
// gets the higher number.
static int getstrcaps(CapState *cs, StrAux *cps, int n) {
  int k = n++;
  cps[k].isstring = true;
  cps[k].cap = cs->cap;
  cps[k].close = nullptr;
  if (isfullcap(cs->cap)) {
    cs->cap++;
    return n;
  }
  cs->cap++;
  while (cs->cap->kind != Cclose) {
    // Records beyond the table's size are still walked, so that cs->cap reaches the close.
    if (n >= MAXSTRCAPS) {
      nextcap(cs);
    } else if (cs->cap->kind == Csimple) {
      n = getstrcaps(cs, cps, n);
    } else {
      cps[n].isstring = false;
      cps[n].cap = cs->cap;
      cps[n].close = nullptr;
      nextcap(cs);
      n++;
    }
  }
  cps[k].close = cs->cap;
  cs->cap++;
  return n;
}

static void addwhole(luaL_Buffer *b, CapState *cs, const StrAux &item) {
  const Capture *cap = item.cap;
  if (isstrcap(cs, cap)) {
    const char *s = cap->s;
    const char *e = item.close ? item.close->s : s + cap->siz - 1;
    if (e > s) luaL_addlstring(b, s, static_cast<size_t>(e - s));
    return;
  }
  // On a list, the item is the element where the record starts.
  lua_State *L = cs->L;
  room(cs);
  setobj2s(L, L->top, luaH_getnum(cap->list, cap->pos));
  L->top++;
  if (lua_type(L, -1) != LUA_TSTRING)
    luaL_error(L, "invalid %s value (a %s)", "capture", luaL_typename(L, -1));
  luaL_addvalue(b);
}

// Appends one capture to the buffer, using its first value. Returns false if it has none:
// stringcap treats that as an error, while substcap keeps the original text.
static bool addonestring(luaL_Buffer *b, CapState *cs, const char *what) {
  lua_State *L = cs->L;
  switch (cs->cap->kind) {
    case Cstring:
      stringcap(b, cs);
      return true;
    case Csubst:
      if (!isstrcap(cs, cs->cap))
        luaL_error(L, "invalid %s value (a %s)", what, "table");
      substcap(b, cs);
      return true;
    default: {
      int n = pushcapture(cs);
      if (n == 0) return false;
      if (n > 1) lua_pop(L, n - 1);
      if (!lua_isstring(L, -1))
        luaL_error(L, "invalid %s value (a %s)", what, luaL_typename(L, -1));
      luaL_addvalue(b);
      return true;
    }
  }
}

static void stringcap(luaL_Buffer *b, CapState *cs) {
  lua_State *L = cs->L;
  StrAux cps[MAXSTRCAPS];
  pushluaval(cs, cs->cap->idx);
  size_t len;
  const char *fmt = lua_tolstring(L, -1, &len);  // kept alive by the environment
  lua_pop(L, 1);
  int n = getstrcaps(cs, cps, 0) - 1;
  // The loop moves cs->cap to each item it evaluates, so the place after the capture is saved here
  // and put back at the end.
  Capture *after = cs->cap;
  for (size_t i = 0; i < len; i++) {
    // A % before anything but a digit adds that character itself, so %% gives a single %.
    if (fmt[i] != '%' || fmt[++i] < '0' || fmt[i] > '9') {
      luaL_addchar(b, fmt[i]);
      continue;
    }
    int l = fmt[i] - '0';
    if (l > n) luaL_error(L, "invalid capture index (%d)", l);
    if (cps[l].isstring) {
      addwhole(b, cs, cps[l]);
    } else {
      // Items are evaluated on use: one named twice in the format is produced twice, and one not
      // named is not produced.
      cs->cap = cps[l].cap;
      if (!addonestring(b, cs, "capture"))
        luaL_error(L, "no values in capture index %d", l);
    }
  }
  cs->cap = after;
}

// Copies the matched text with nested captures replaced. curr marks how far the subject has been
// dealt with: for "a1b" with the digit replaced by "X", it adds "a", then "X", moves curr past the
// digit and ends with "b".
static void substcap(luaL_Buffer *b, CapState *cs) {
  if (ZEL_STACK_BELOW(cs->stacklimit)) zel_stack_check(cs->L, "listlpeg captures");
  Capture *c = cs->cap;
  const char *curr = c->s;
  if (isfullcap(c)) {
    luaL_addlstring(b, curr, c->siz - 1);
    cs->cap++;
    return;
  }
  cs->cap++;
  while (cs->cap->kind != Cclose) {
    const char *next = cs->cap->s;
    if (next > curr) luaL_addlstring(b, curr, static_cast<size_t>(next - curr));
    if (addonestring(b, cs, "replacement")) {
      // The record just before cs->cap is the last one of the capture just produced, either its
      // close or a full record, and so tells where it ended.
      const Capture *last = cs->cap - 1;
      curr = last->kind == Cclose ? last->s : last->s + last->siz - 1;
    } else if (next > curr) {
      curr = next;
    }
  }
  const char *end = cs->cap->s;
  if (end > curr) luaL_addlstring(b, curr, static_cast<size_t>(end - curr));
  cs->cap++;
}

// A string buffer is large: kept out of the frames of the recursive
// functions, so that deeply nested captures use little C stack.
__attribute__((noinline)) static void stringvalue(CapState *cs) {
  luaL_Buffer b;
  luaL_buffinit(cs->L, &b);
  stringcap(&b, cs);
  luaL_pushresult(&b);
}

__attribute__((noinline)) static void substvalue(CapState *cs) {
  luaL_Buffer b;
  luaL_buffinit(cs->L, &b);
  substcap(&b, cs);
  luaL_pushresult(&b);
}

// Appends elements [from, to) of the list at lidx to the table at tidx.
static void appendelems(lua_State *L, int lidx, int tidx, long from, long to,
                        int *nk) {
  for (long j = from; j < to; j++) {
    lua_rawgeti(L, lidx, static_cast<int>(j));
    lua_rawseti(L, tidx, ++*nk);
  }
}

// List counterpart of substcap. A nested substitution appends to the same table and shares nk, so
// its elements are spliced in flat and not as a table of their own.
static void substlist(CapState *cs, int tidx, int *nk) {
  lua_State *L = cs->L;
  if (ZEL_STACK_BELOW(cs->stacklimit)) zel_stack_check(L, "listlpeg captures");
  Capture *c = cs->cap;
  Table *list = c->list;
  room(cs);
  pushlist(cs, list);
  int lidx = lua_gettop(L);
  long curr = c->pos;
  if (isfullcap(c)) {
    appendelems(L, lidx, tidx, curr, curr + c->siz - 1, nk);
    cs->cap++;
    lua_pop(L, 1);
    return;
  }
  cs->cap++;
  while (cs->cap->kind != Cclose) {
    Capture *x = cs->cap;
    // Positions can be compared within one list only, so a capture from a string or from another
    // list is refused.
    if (isstrcap(cs, x) || x->list != list)
      luaL_error(L, "can't mix different streams on substitution capture");
    long next = x->pos;
    if (next > curr) appendelems(L, lidx, tidx, curr, next, nk);
    if (next > curr) curr = next;
    bool gave = true;
    if (x->kind == Csubst) {
      substlist(cs, tidx, nk);
    } else if (x->kind == Cstring) {
      stringvalue(cs);
      lua_rawseti(L, tidx, ++*nk);
    } else {
      int n = pushcapture(cs);
      if (n == 0) {
        // curr stays at the start of the capture, so its original elements are copied with the
        // next stretch.
        gave = false;
      } else {
        lua_pop(L, n - 1);
        lua_rawseti(L, tidx, ++*nk);
      }
    }
    if (gave) {
      long e = endof(cs->cap - 1);
      if (e > curr) curr = e;
    }
  }
  long end = cs->cap->pos;
  if (end > curr) appendelems(L, lidx, tidx, curr, end, nk);
  cs->cap++;
  lua_pop(L, 1);
}

// Produces the current capture, returns how many values it pushed and leaves cs->cap after its
// last record. The helpers it calls come back here for nested captures, hence the stack check on
// each entry.
static int pushcapture(CapState *cs) {
  lua_State *L = cs->L;
  if (ZEL_STACK_BELOW(cs->stacklimit)) zel_stack_check(L, "listlpeg captures");
  // Many records take long to push: the run may have to stop meanwhile.
  if (--cs->ticks == 0) {
    cs->ticks = ZEL_CHECKPOINT_EVERY;
    zel_checkpoint(L);
  }
  room(cs);
  Capture *c = cs->cap;
  switch (c->kind) {
    case Cposition:
      if (isstrcap(cs, c))
        lua_pushinteger(L, c->s - caporigin(cs, c) + 1);
      else
        lua_pushinteger(L, c->pos);
      cs->cap++;
      return 1;
    case Cconst:
      lua_rawgeti(L, penvidx(cs->ptop), c->idx);
      cs->cap++;
      return 1;
    case Carg: {
      int arg = c->idx;
      // Extra arguments of the match begin at stack index 4: argument 1 is at 4, and ptop is the
      // last index allowed.
      if (arg + 3 > cs->ptop) luaL_error(L, "reference to absent argument #%d", arg);
      lua_pushvalue(L, arg + 3);
      cs->cap++;
      return 1;
    }
    case Csimple: {
      int k = pushnestedvalues(cs, 1);
      // pushnestedvalues left the whole match on top; it has to come before the nested values.
      if (k > 1) lua_insert(L, -k);
      return k;
    }
    case Cruntime:
      return runtimevalues(cs);
    case Cbackref:
      return backrefcap(cs);
    case Ctable:
      return tablecap(cs);
    case Cfunction:
      return functioncap(cs);
    case Cquery:
      return querycap(cs);
    case Cstring:
      stringvalue(cs);
      return 1;
    case Csubst:
      if (isstrcap(cs, c)) {
        substvalue(cs);
      } else {
        lua_newtable(L);
        int nk = 0;
        substlist(cs, lua_gettop(L), &nk);
      }
      return 1;
    case Cfold:
      return foldcap(cs);
    case Cgroup:
      // A named group gives no values in place; they are reached through tablecap or backrefcap.
      if (c->idx == 0) return pushnestedvalues(cs, 0);
      nextcap(cs);
      return 0;
    default:
      return luaL_error(L, "invalid capture record");
  }
}

// Pushes the values of the top-level captures in order and returns their total. A Cclose met at
// top level ends the records.
int getcaptures(lua_State *L, Capture *capture, int ptop, uintptr_t stacklimit, const char *o) {
  int n = 0;
  if (capture->kind != Cclose) {
    CapState cs = capstate(L, capture, capture, ptop, stacklimit, o);
    do {
      n += pushcapture(&cs);
    } while (cs.cap->kind != Cclose);
  }
  return n;
}

}  // namespace lpeg_list
