// Program transformations used by the constructors (choice optimization,
// capture motion, jump shortening, separation of union parts) and the
// verifier that refuses empty loops and left recursion.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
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
  zel_stack_check(L, "listlpeg patterns");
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
      case ICloseRunTime:
        // A match-time function may accept without consuming anything.
        p++;
        continue;
      default:  // failtwice, open, giveup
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

// ---------------------------------------------------------------------
// Left recursion. The verifier above runs one path on an empty subject and
// stops at the first success, so it misses a call that is reached only
// after a check succeeds and a later failure or predicate brings the
// position back (`-1 + V(1)`, `#P"a" + V(1)`); as a tail call such a rule
// would spin in place. Here every path through a rule is explored: each
// check either fails or consumes, and positions are told apart only as
// "where the rule started" (z) or "further on", in the current state and
// in every pending entry. A call is summed up by whether the called rule
// may return without consuming; these facts are found together, as a
// fixed point. The rules that a rule may call at its start form a graph,
// and a rule on a cycle of that graph is left recursive.

namespace {
enum : uint8_t { EChoice, EElem };
struct LEntry {
  int p;  // resume slot of a choice
  uint8_t kind;
  bool z;  // the saved position is where the rule started
};
struct LState {
  int p;
  bool z;
  bool prevz;  // before the latest check: a choice with aux steps back there
  std::vector<LEntry> stack;
};
constexpr size_t MAXLEFTDEPTH = 1000;

class LeftRecursion {
 public:
  LeftRecursion(lua_State *L, const Instruction *op, const std::vector<int> &targets)
      : L(L), op(op), targets(targets) {}

  // Explores the code that starts at `from`, up to its ret; adds the rules
  // it may call where it started to `heads`; returns whether it may return
  // where it started.
  bool explore(int from, std::set<int> &heads);

  // Whether the code starting at slot p, once called, may return without
  // consuming (as far as known so far).
  bool nullable(int p) {
    auto it = known.find(p);
    if (it == known.end()) {
      known.emplace(p, false);
      procs.push_back(p);
      return false;
    }
    return it->second;
  }

  lua_State *L;
  const Instruction *op;
  const std::vector<int> &targets;
  std::map<int, bool> known;  // by start slot: may return where it started
  std::vector<int> procs;     // every start slot met, in order
};
}  // namespace

std::vector<int> calltargets(lua_State *L, const Instruction *op, int size,
                             int postable, int envidx) {
  std::vector<int> t(static_cast<size_t>(size), -1);
  for (int i = 0; i < size; i += sizei(op + i)) {
    if (op[i].i.code != IOpenCall) continue;
    lua_rawgeti(L, envidx, op[i].i.offset);
    lua_gettable(L, postable);
    if (lua_isnumber(L, -1)) t[static_cast<size_t>(i)] = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
  }
  return t;
}

static std::string statekey(const LState &s) {
  std::string k;
  k.reserve(5 + s.stack.size() * 5);
  auto put = [&k](int v) { k.append(reinterpret_cast<const char *>(&v), sizeof v); };
  put(s.p);
  k.push_back(static_cast<char>(s.z | (s.prevz << 1)));
  for (const LEntry &e : s.stack) {
    put(e.p);
    k.push_back(static_cast<char>(e.kind | (e.z << 2)));
  }
  return k;
}

// Backtracks to the newest choice entry; false when there is none left.
static bool lfail(LState &s) {
  while (!s.stack.empty()) {
    LEntry e = s.stack.back();
    s.stack.pop_back();
    if (e.kind == EChoice) {
      s.p = e.p;
      s.z = s.prevz = e.z;
      return true;
    }
  }
  return false;
}

bool LeftRecursion::explore(int from, std::set<int> &heads) {
  bool result = false;
  std::unordered_set<std::string> seen;
  std::vector<LState> work;
  work.push_back({from, true, true, {}});
  // The path on which an instruction fails: a test jumps by `jump`,
  // anything else backtracks.
  auto branch = [&work](const LState &s, int jump) {
    LState f = s;
    if (jump != 0) {
      f.p += jump;
      f.prevz = f.z;
    } else if (!lfail(f)) {
      return;
    }
    work.push_back(std::move(f));
  };
  // A call: it fails, or returns further on, or (when the called code may
  // match empty) returns where it was called.
  auto call = [&](LState &s, int target, bool named) {
    branch(s, 0);
    if (s.z) {
      if (named) heads.insert(target);
      if (nullable(target)) {
        LState r = s;
        r.p += 1;
        work.push_back(std::move(r));
      }
    }
    s.z = false;
    s.p += 1;
  };
  while (!work.empty()) {
    LState s = std::move(work.back());
    work.pop_back();
    for (;;) {
      if (!seen.insert(statekey(s)).second) break;
      if (s.stack.size() > MAXLEFTDEPTH) luaL_error(L, "too many pending calls/choices");
      const Instruction *i = op + s.p;
      bool go = true;
      switch (i->i.code) {
        case IAny: case IChar: case ISet: case IString:
          branch(s, i->i.offset);
          s.prevz = s.z;
          s.z = false;
          s.p += sizei(i);
          continue;
        case INotAny:
          branch(s, i->i.offset);
          s.p += 1;
          break;
        case ISpan: case IAnySpan:
          s.p += sizei(i);
          break;
        case IFullCapture: case IEmptyCapture: case IEmptyCaptureIdx:
        case IOpenCapture: case ICloseCapture:
          s.p += 1;
          continue;  // the position before the latest check stays
        case IFunc:
          branch(s, 0);
          s.p += i->i.offset;
          break;
        case ICloseRunTime:
          // As in the verifier, a match-time function is taken to fail:
          // one that succeeds without consuming may make any loop spin.
          go = lfail(s);
          break;
        case IJmp:
          s.p += i->i.offset;
          break;
        case IChoice:
          s.stack.push_back({s.p + i->i.offset, EChoice, i->i.aux > 0 ? s.prevz : s.z});
          s.p += 1;
          break;
        case ICall:  // a rule of a grammar used inside this one
          call(s, s.p + i->i.offset, false);
          break;
        case IOpenCall: {
          int t = targets[static_cast<size_t>(s.p)];
          if (t < 0)  // undefined: reported when the calls are resolved
            go = lfail(s);
          else
            call(s, t, true);
          break;
        }
        case IRet:
          if (s.z) result = true;
          go = false;
          break;
        case ICommit:
          if (!s.stack.empty()) s.stack.pop_back();
          s.p += i->i.offset;
          break;
        case IPartialCommit:
          if (!s.stack.empty()) s.stack.back().z = s.z;
          s.p += i->i.offset;
          break;
        case IBackCommit:
          if (!s.stack.empty()) {
            s.z = s.stack.back().z;
            s.stack.pop_back();
          }
          s.p += i->i.offset;
          break;
        case IFailTwice:
          if (!s.stack.empty()) s.stack.pop_back();
          go = lfail(s);
          break;
        case IFail:
          go = lfail(s);
          break;
        case IOpen:  // entering an element consumes it, whatever is inside
          branch(s, 0);
          s.stack.push_back({0, EElem, s.z});
          s.z = false;
          s.p += 1;
          break;
        case IClose:
          branch(s, 0);
          if (!s.stack.empty()) s.stack.pop_back();
          s.z = false;
          s.p += 1;
          break;
        case IPartialCloseCommit:
          branch(s, 0);
          if (s.stack.size() >= 2) s.stack[s.stack.size() - 2].z = false;
          s.z = false;
          s.p += i->i.offset;
          break;
        default:  // end, giveup
          go = false;
          break;
      }
      if (!go) break;
      s.prevz = s.z;
    }
  }
  return result;
}

void checkleftrecursion(lua_State *L, const Instruction *op, const std::vector<int> &targets,
                        const std::vector<std::pair<int, int>> &rules) {
  LeftRecursion lr(L, op, targets);
  for (const auto &r : rules) lr.nullable(r.first);
  std::map<int, std::set<int>> heads;
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t k = 0; k < lr.procs.size(); k++) {
      int p = lr.procs[k];
      if (lr.explore(p, heads[p]) && !lr.known[p]) {
        lr.known[p] = true;
        changed = true;
      }
    }
  }
  for (const auto &r : rules) {
    std::set<int> reached;
    std::vector<int> todo(heads[r.first].begin(), heads[r.first].end());
    while (!todo.empty()) {
      int q = todo.back();
      todo.pop_back();
      if (q == r.first) {
        pushrulename(L, r.second);
        luaL_error(L, "%s is left recursive", lua_tostring(L, -1));
      }
      if (!reached.insert(q).second) continue;
      for (int h : heads[q]) todo.push_back(h);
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
