// Program transformations used by the constructors (choice optimization,
// capture motion, jump shortening, separation of union parts) and the
// verifier that refuses empty loops and left recursion.
#include <algorithm>
#include <cstring>
#include <vector>

#include "lpeg_list.h"

namespace lpeg_list {

void tocharset(const Instruction *p, CharsetTag *c) {
  switch (p->i.code) {
    case IChar:
      if (p->i.offset == 0) {
        std::memset(c->cs, 0, CHARSETSIZE);
        setchar(c->cs, p->i.aux);
        c->tag = (p[1].i.code == IEnd) ? ISCHARSET : VALIDSTARTS;
        return;
      }
      break;
    case ISet:
      if (p->i.offset == 0) {
        std::memcpy(c->cs, charsetof(p), CHARSETSIZE);
        c->tag = (p[CHARSETINSTSIZE].i.code == IEnd) ? ISCHARSET : VALIDSTARTS;
        return;
      }
      break;
    case IAny:
      if (p->i.offset == 0) {
        std::memset(c->cs, 0xFF, CHARSETSIZE);
        c->tag = VALIDSTARTS;
        return;
      }
      break;
    default:
      break;
  }
  c->tag = NOINFO;
}

bool isheadfail(const Instruction *p) {
  if (!ischeck(p) || p->i.offset != 0) return false;
  for (p += sizei(p); p->i.code != IEnd; p += sizei(p))
    if (!isnofail(p)) return false;
  return true;
}

static void reverse(Instruction *p, int lo, int hi) {
  for (; lo < hi; lo++, hi--) std::swap(p[lo], p[hi]);
}

// Moves slots 0..n-1 behind slots n..e.
static void rotate(Instruction *p, int e, int n) {
  reverse(p, 0, n - 1);
  reverse(p, n, e);
  reverse(p, 0, e);
}

void optimizechoice(Instruction *p) {
  Instruction *check = p + 1;
  if (!ischeck(check) || check->i.offset != 0) return;
  int k = sizei(check);
  int target = p->i.offset;
  int step = checkstep(check);
  rotate(p, k, 1);
  p[0].i.offset = static_cast<int16_t>(target);
  p[k].i.aux = static_cast<uint8_t>(step);
  p[k].i.offset = static_cast<int16_t>(target - k);
}

int skipchecks(const Instruction *p, int up, int *pn) {
  int i = 0, n = 0;
  while (ischeck(p + i) && p[i].i.offset == 0) {
    int st = checkstep(p + i);
    if (n + st > MAXOFF - up) break;
    n += st;
    i += sizei(p + i);
  }
  *pn = n;
  return i;
}

static int pattlength(const Instruction *p) {
  int i = 0;
  while (p[i].i.code != IEnd) i += sizei(p + i);
  return i;
}

void optimizecaptures(Instruction *p) {
  int len = pattlength(p);
  // Slots that a test may jump to: a capture run may be entered there only
  // at its first slot.
  std::vector<uint8_t> testtarget(static_cast<size_t>(len) + 1, 0);
  // Slots where an instruction starts: the slot before a capture may be
  // the data of a set, string or func, whatever its bytes look like.
  std::vector<uint8_t> isinst(static_cast<size_t>(len) + 1, 0);
  for (int i = 0; i < len; i += sizei(p + i)) {
    isinst[i] = 1;
    if (ischeck(p + i) && p[i].i.offset != 0) {
      int t = i + p[i].i.offset;
      if (t >= 0 && t <= len) testtarget[t] = 1;
    }
  }
  int limit = 0;
  for (int i = 0; p[i].i.code != IEnd; i += sizei(p + i)) {
    if (isjmp(p + i)) {
      int dest = i + p[i].i.offset;
      if (dest >= limit) limit = dest + 1;
      continue;
    }
    if (i < limit || !ismovable(p + i) || getoff(p + i) >= MAXOFF) continue;
    if (!ischeck(p + i + 1) || p[i + 1].i.offset != 0) continue;
    int start = i;
    while (start > limit && !testtarget[start] && isinst[start - 1] &&
           ismovable(p + start - 1) && getoff(p + start - 1) < MAXOFF)
      start--;
    int maxoff = 0;
    for (int j = start; j <= i; j++) maxoff = std::max(maxoff, getoff(p + j));
    int n;
    int end = skipchecks(p + i + 1, maxoff, &n) + i;
    if (n == 0) continue;
    bool entered = false;
    for (int j = start + 1; j <= end; j++)
      if (testtarget[j]) entered = true;
    if (entered) continue;
    for (int j = start; j <= i; j++)
      p[j].i.aux = static_cast<uint8_t>(p[j].i.aux + (n << 4));
    rotate(p + start, end - start, i - start + 1);
    for (int j = start; j <= end; j++) isinst[j] = 0;
    for (int j = start; j <= end; j += sizei(p + j)) isinst[j] = 1;
    i = end - sizei(p + end) + 1;  // the loop step lands after slot end
  }
}

void optimizejumps(Instruction *p) {
  int len = pattlength(p);
  for (int i = 0; p[i].i.code != IEnd; i += sizei(p + i)) {
    if (!isjmp(p + i)) continue;
    int t = i + p[i].i.offset;
    for (int guard = 0; p[t].i.code == IJmp && guard <= len; guard++)
      t += p[t].i.offset;
    p[i].i.offset = static_cast<int16_t>(t - i);
  }
}

// Whether an instruction starts at slot pos of p.
static bool isboundary(const Instruction *p, int pos) {
  int i = 0;
  while (i < pos && p[i].i.code != IEnd) i += sizei(p + i);
  return i == pos;
}

// Length of the first test-guarded part of p1, or 0 when it has none.
static int firstpart(const Instruction *p1, int l1) {
  if (ischeck(p1) && p1->i.offset != 0) {
    int t = p1->i.offset;
    if (t < 2 || t > l1 || !isboundary(p1, t - 1)) return 0;
    const Instruction *q = p1 + t - 1;
    if (q->i.code != IJmp && q->i.code != ICommit) return 0;
    int target = t - 1 + q->i.offset;
    if (target == l1) return t;
    if (target == l1 - 1 && t >= 3 && isboundary(p1, t - 2) &&
        p1[t - 2].i.code == INotAny && isboundary(p1, l1 - 1) &&
        p1[l1 - 1].i.code == INotAny)
      return t;
    return 0;
  }
  if (p1->i.code == IChoice) {
    int t = p1->i.offset;
    if (t < 2 || t > l1 || !isboundary(p1, t - 1)) return 0;
    const Instruction *q = p1 + t - 1;
    if (q->i.code == ICommit && t - 1 + q->i.offset == l1) return t;
  }
  return 0;
}

static bool disjoint(const uint8_t *a, const uint8_t *b) {
  for (int i = 0; i < CHARSETSIZE; i++)
    if (a[i] & b[i]) return false;
  return true;
}

static bool interferes(const Instruction *head, const CharsetTag *st2) {
  switch (head->i.code) {
    case INotAny:
    case IString:
      return false;
    case IChar:
      return st2->tag == NOINFO || testchar(st2->cs, head->i.aux);
    case ISet:
      return st2->tag == NOINFO || !disjoint(charsetof(head), st2->cs);
    default:
      return true;
  }
}

static Instruction *basicunion(lua_State *L, const Instruction *p1, int l1,
                               int l2, int *size, const CharsetTag *st2,
                               int p1idx, int p2idx) {
  CharsetTag st1;
  tocharset(p1, &st1);
  int base = *size;
  Instruction *op;
  if (st1.tag == ISCHARSET && st2->tag == ISCHARSET) {
    *size += CHARSETINSTSIZE;
    op = newpatt(L, *size);
    lua_getfenv(L, p1idx);
    lua_setfenv(L, -2);
    Instruction *p = op + base;
    setinst(p, ISet, 0);
    uint8_t *cs = charsetof(p);
    for (int i = 0; i < CHARSETSIZE; i++)
      cs[i] = static_cast<uint8_t>(st1.cs[i] | st2->cs[i]);
  } else if (isheadfail(p1) || (st1.tag != NOINFO && st2->tag != NOINFO &&
                                disjoint(st1.cs, st2->cs))) {
    *size += l1 + 1 + l2;
    op = newpatt(L, *size);
    lua_getfenv(L, p1idx);
    lua_setfenv(L, -2);
    Instruction *p = op + base;
    copypatt(p, p1, l1);
    p->i.offset = static_cast<int16_t>(l1 + 1);
    setinst(p + l1, IJmp, l2 + 1);
    addpatt(L, p + l1 + 1, p2idx);
  } else {
    *size += l1 + l2 + 2;
    op = newpatt(L, *size);
    lua_getfenv(L, p1idx);
    lua_setfenv(L, -2);
    Instruction *p = op + base;
    setinst(p, IChoice, l1 + 2);
    copypatt(p + 1, p1, l1);
    setinst(p + l1 + 1, ICommit, l2 + 1);
    addpatt(L, p + l1 + 2, p2idx);
    optimizechoice(p);
  }
  return op;
}

Instruction *separateparts(lua_State *L, const Instruction *p1, int l1,
                           int l2, int *size, const CharsetTag *st2,
                           int p1idx, int p2idx) {
  int sp = firstpart(p1, l1);
  if (sp == 0) return basicunion(L, p1, l1, l2, size, st2, p1idx, p2idx);
  int base = *size;
  const Instruction *last = p1 + sp - 1;
  if (last->i.code == ICommit || !interferes(p1, st2)) {
    *size += sp;
    Instruction *op = separateparts(L, p1 + sp, l1 - sp, l2, size, st2, p1idx, p2idx);
    copypatt(op + base, p1, sp);
    op[base + sp - 1].i.offset = static_cast<int16_t>(*size - (base + sp - 1));
    return op;
  }
  *size += sp + 1;
  Instruction *op = separateparts(L, p1 + sp, l1 - sp, l2, size, st2, p1idx, p2idx);
  int h = sizei(p1);
  Instruction *p = op + base;
  copypatt(p, p1, h);
  p->i.offset = static_cast<int16_t>(p->i.offset + 1);
  setinstaux(p + h, IChoice, sp - h + 1, checkstep(p1));
  copypatt(p + h + 1, p1 + h, sp - 1 - h);
  setinst(p + sp, ICommit, *size - (base + sp));
  return op;
}

// ---------------------------------------------------------------------
// Verifier: runs a program on an empty subject.

namespace {
struct VEntry {
  bool call;
  const Instruction *p;
};
}  // namespace

static bool afterbackcommit(const Instruction *op, const Instruction *p) {
  int pos = static_cast<int>(p - op);
  return pos > 0 && isboundary(op, pos - 1) && op[pos - 1].i.code == IBackCommit;
}

int verify(lua_State *L, const Instruction *op, const Instruction *p,
           const Instruction *e, int postable, int envidx, int rule) {
  VEntry back[MAXBACK];
  int top = 0;
  for (;;) {
    if (p == e) return 0;
    switch (p->i.code) {
      case IEnd:
        return 0;
      case IAny: case IChar: case ISet: case INotAny: case IString:
        if (p->i.offset != 0) {
          p += p->i.offset;
          continue;
        }
        goto fail;
      case ISpan: case IAnySpan: case IFullCapture: case IEmptyCapture:
      case IEmptyCaptureIdx: case IOpenCapture: case ICloseCapture:
        p += sizei(p);
        continue;
      case IJmp:
        p += p->i.offset;
        continue;
      case IChoice:
        if (top >= MAXBACK) luaL_error(L, "too many pending calls/choices");
        back[top++] = {false, p + p->i.offset};
        p++;
        continue;
      case ICall:
        if (top >= MAXBACK) luaL_error(L, "too many pending calls/choices");
        back[top++] = {true, p + 1};
        p += p->i.offset;
        continue;
      case IOpenCall: {
        if (postable == 0) goto fail;
        for (int k = 0; k < top; k++) {
          if (back[k].call && back[k].p == p + 1) {
            pushrulename(L, rule);
            luaL_error(L, "%s is left recursive", lua_tostring(L, -1));
          }
        }
        if (top >= MAXBACK) luaL_error(L, "too many pending calls/choices");
        back[top++] = {true, p + 1};
        lua_rawgeti(L, envidx, p->i.offset);
        lua_pushvalue(L, -1);
        lua_gettable(L, postable);
        if (!lua_isnumber(L, -1)) {
          pushrulename(L, lua_gettop(L) - 1);
          luaL_error(L, "%s is not defined in given grammar", lua_tostring(L, -1));
        }
        p = op + lua_tointeger(L, -1);
        lua_pop(L, 2);
        continue;
      }
      case IRet:
        if (top == 0) return 0;
        p = back[--top].p;
        continue;
      case ICommit: case IBackCommit:
        if (top > 0) top--;
        p += p->i.offset;
        continue;
      case IPartialCommit: case IPartialCloseCommit:
        if (p->i.offset > 0) {
          p += p->i.offset;
        } else {
          if (top > 0) top--;
          p++;
        }
        continue;
      case IFail:
        if (afterbackcommit(op, p)) {
          p++;
          continue;
        }
        goto fail;
      case IClose:
        if (top > 0) top--;
        p++;
        continue;
      case IFunc: {
        static const char empty[] = "";
        Stream st;
        st.kind = Sstring;
        st.o = st.s = st.e = empty;
        if (p[1].f(st, p + 2)) {
          p += p->i.offset;
          continue;
        }
        goto fail;
      }
      default:  // failtwice, closeruntime, open, giveup
        goto fail;
    }
  fail:
    for (;;) {
      if (top == 0) return 1;
      const VEntry &en = back[--top];
      if (!en.call) {
        p = en.p;
        break;
      }
    }
  }
}

void checkrule(lua_State *L, const Instruction *op, int from, int to,
               int postable, int envidx, int rule) {
  int lastopen = -1;
  for (int i = from; i < to; i += sizei(op + i)) {
    int code = op[i].i.code;
    if (code == IOpenCall) {
      lastopen = i;
    } else if (code == IPartialCommit && op[i].i.offset < 0) {
      // Element loops (partialclosecommit) need no check: each step
      // leaves one element behind, whatever the body matches inside it.
      int s = i + op[i].i.offset;
      if (lastopen >= s &&
          verify(L, op, op + s, op + i, postable, envidx, rule) == 0) {
        pushrulename(L, rule);
        luaL_error(L, "possible infinite loop in %s", lua_tostring(L, -1));
      }
    }
  }
  verify(L, op, op + from, op + to - 1, postable, envidx, rule);
}

}  // namespace lpeg_list
