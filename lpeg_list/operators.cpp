// Pattern composition (the metamethods of patterns) and the compilation
// of grammar tables.
#include <cmath>
#include <cstring>

#include "lpeg_list.h"

namespace lpeg_list {

// Whether matching p[0..l) may run a match-time function: one of its own,
// or one of the rules it calls.
static bool mayruntime(const Instruction *p, int l) {
  // Advance by sizei, since an instruction with a charset fills several slots and its set bytes
  // would otherwise be read as opcodes.
  for (int i = 0; i < l; i += sizei(p + i)) {
    int code = p[i].i.code;
    if (code == ICloseRunTime || code == ICall || code == IOpenCall) return true;
  }
  return false;
}

// Returns an operand itself when the other adds nothing: an empty side drops out, and a failing
// side decides the whole sequence. Otherwise both are copied back to back.
int lp_seq(lua_State *L) {
  int l1, l2;
  Instruction *p1 = getpatt(L, 1, &l1);
  Instruction *p2 = getpatt(L, 2, &l2);
  if (isfail(p1)) {
    lua_pushvalue(L, 1);
  } else if (isfail(p2) && !mayruntime(p1, l1)) {
    // A match-time function before the failure still runs, and may raise.
    lua_pushvalue(L, 2);
  } else if (l2 == 0) {
    lua_pushvalue(L, 1);
  } else if (l1 == 0) {
    lua_pushvalue(L, 2);
  } else if (issingleany(p1) && issingleany(p2)) {
    // One instruction counts up to 255 elements, so the division rounds up: n = 300 gives 554 /
    // 255 = 2 instructions, n = 255 gives 1.
    long n = static_cast<long>(p1->i.aux) + p2->i.aux;
    anyrun(newpatt(L, (n + 254) / 255), n);
  } else {
    Instruction *op = newpatt(L, static_cast<long>(l1) + l2);
    addpatt(L, op, 1);
    addpatt(L, op + l1, 2);
    optimizecaptures(op);
  }
  return 1;
}

// The choice of two patterns that do not both stand for single elements.
static void plainchoice(lua_State *L, int idx1, int idx2) {
  // The result is left on top of the stack, where lp_choice picks it up.
  int l1 = pattsize(L, idx1), l2 = pattsize(L, idx2);
  auto *p1 = static_cast<Instruction *>(lua_touserdata(L, idx1));
  auto *p2 = static_cast<Instruction *>(lua_touserdata(L, idx2));
  CharsetTag st2;
  tocharset(p2, &st2);
  int size = 0;
  separateparts(L, p1, l1, l2, &size, &st2, idx1, idx2);
}

int lp_choice(lua_State *L) {
  int l1, l2;
  Instruction *p1 = getpatt(L, 1, &l1);
  Instruction *p2 = getpatt(L, 2, &l2);
  if (isfail(p1)) {
    lua_pushvalue(L, 2);
  } else if (isfail(p2) || l1 == 0) {
    // An empty first alternative succeeds at once, so an ordered choice would not get to the
    // second.
    lua_pushvalue(L, 1);
  } else if (iselement(p1, l1) && iselement(p2, l2)) {
    // Choose inside the element; the first alternative must exhaust it
    // for the choice to be final, so that the second is still tried.
    Instruction *q1 = newpatt(L, l1 - 1);
    // Drops the opening and closing instructions and ends the body with INotAny. With l1 = 5,
    // three body instructions are copied and INotAny lands at index 3 of 4.
    copypatt(q1, p1 + 1, l1 - 2);
    setinst(q1 + l1 - 2, INotAny, 0);
    // Instruction offsets can index the environment table, so the copy must share its operand's
    // table for them to keep their meaning.
    lua_getfenv(L, 1);
    lua_setfenv(L, -2);
    Instruction *q2 = newpatt(L, l2 - 2);
    copypatt(q2, p2 + 1, l2 - 2);
    lua_getfenv(L, 2);
    lua_setfenv(L, -2);
    int top = lua_gettop(L);
    plainchoice(L, top - 1, top);
    int lu = pattsize(L, -1);
    Instruction *r = newpatt(L, lu + 2);
    // Puts the single open and close pair back around the merged bodies; the union now lies just
    // below the new pattern, at index -2.
    setinst(r, IOpen, 0);
    addpatt(L, r + 1, -2);
    setinst(r + lu + 1, IClose, 0);
  } else {
    plainchoice(L, 1, 2);
  }
  return 1;
}

int lp_diff(lua_State *L) {
  int l1, l2;
  Instruction *p1 = getpatt(L, 1, &l1);
  Instruction *p2 = getpatt(L, 2, &l2);
  CharsetTag st1, st2;
  tocharset(p1, &st1);
  tocharset(p2, &st2);
  if (st1.tag == ISCHARSET && st2.tag == ISCHARSET) {
    // Two charsets need no lookahead: the result is one set holding the bytes of the first that
    // are not in the second.
    Instruction *p = newpatt(L, CHARSETINSTSIZE);
    setinst(p, ISet, 0);
    uint8_t *cs = charsetof(p);
    for (int i = 0; i < CHARSETSIZE; i++)
      cs[i] = static_cast<uint8_t>(st1.cs[i] & ~st2.cs[i]);
  } else if (isheadfail(p2)) {
    Instruction *p = newpatt(L, static_cast<long>(l2) + 1 + l1);
    addpatt(L, p, 2);
    // The copied head test of p2 must jump to p1 when it fails, over the IFail. With l2 = 1 it
    // goes from 0 to 2. Set this after addpatt, which writes that slot.
    p->i.offset = static_cast<int16_t>(l2 + 1);
    setinst(p + l2, IFail, 0);
    addpatt(L, p + l2 + 1, 1);
  } else {
    Instruction *p = newpatt(L, static_cast<long>(l2) + 2 + l1);
    // If p2 fails, the choice resumes at the copy of p1, l2 + 2 slots on. If p2 matches,
    // IFailTwice discards that choice as well, so the whole difference fails.
    setinst(p, IChoice, l2 + 2);
    addpatt(L, p + 1, 2);
    setinst(p + l2 + 1, IFailTwice, 0);
    addpatt(L, p + l2 + 2, 1);
    optimizechoice(p);
  }
  return 1;
}

int lp_unm(lua_State *L) {
  int l;
  Instruction *p = getpatt(L, 1, &l);
  if (l == 0) {
    setinst(newpatt(L, 1), IFail, 0);
    return 1;
  }
  if (isfail(p)) {
    newpatt(L, 0);
    return 1;
  }
  // Leaves just the pattern, then slides the literal beneath it, giving lp_diff its operands at
  // indices 1 and 2.
  lua_settop(L, 1);
  lua_pushliteral(L, "");
  lua_insert(L, 1);
  return lp_diff(L);
}

int lp_and(lua_State *L) {
  int l;
  Instruction *p = getpatt(L, 1, &l);
  if (l == 0 || isfail(p)) {
    lua_pushvalue(L, 1);
    return 1;
  }
  Instruction *op = newpatt(L, static_cast<long>(l) + 3);
  // With l = 4, a failing body goes to the IFail at 6, while IBackCommit at 5 restores the subject
  // position and jumps to 7, the end. Nothing is consumed either way.
  setinst(op, IChoice, l + 2);
  addpatt(L, op + 1, 1);
  setinst(op + l + 1, IBackCommit, 2);
  setinst(op + l + 2, IFail, 0);
  return 1;
}

// A body that succeeds without consuming input would repeat at the same position for ever, so it
// is refused before any loop is built.
static void checkloop(lua_State *L, Instruction *p) {
  if (verify(L, p, p, nullptr, 0, 0, 0) == 0)
    luaL_error(L, "loop body may accept empty string");
}

// Writes n copies of the pattern at stack index 1 end to end; the caller must have reserved n * l
// slots.
static void repeats(lua_State *L, Instruction *p, int l, long n) {
  for (long k = 0; k < n; k++) addpatt(L, p + k * l, 1);
}

// For n >= 0 matches at least n repetitions, for n < 0 at most -n. The branches run from the
// cheapest loop form to the most general, so their order matters.
int lp_star(lua_State *L) {
  int l;
  Instruction *p = getpatt(L, 1, &l);
  double d = luaL_checknumber(L, 2);
  // Written as a negated comparison so that NaN is refused too; the bound also keeps the cast to
  // long defined.
  if (!(std::fabs(d) < 1e9)) luaL_error(L, "pattern too big");
  long n = static_cast<long>(d);
  CharsetTag st;
  tocharset(p, &st);
  if (n >= 0) {
    if (issingleany(p) && p->i.aux == 1) {
      Instruction *op = newpatt(L, n + 1);
      repeats(L, op, 1, n);
      setinst(op + n, IAnySpan, 0);
    } else if (st.tag == ISCHARSET) {
      Instruction *op = newpatt(L, n * l + CHARSETINSTSIZE);
      repeats(L, op, l, n);
      setinst(op + n * l, ISpan, 0);
      std::memcpy(charsetof(op + n * l), st.cs, CHARSETSIZE);
    } else if (isheadfail(p)) {
      Instruction *op = newpatt(L, (n + 1) * l + 1);
      repeats(L, op, l, n + 1);
      // The last copy is the loop body: its head test leaves the loop on failure, and IJmp returns
      // to it. With l = 2 and n = 1, the body at 2 exits to 5 and the jump at 4 goes back to 2.
      op[n * l].i.offset = static_cast<int16_t>(l + 1);
      setinst(op + (n + 1) * l, IJmp, -l);
      optimizecaptures(op);
      optimizejumps(op);
    } else if (iselement(p, l)) {
      checkloop(L, p);
      Instruction *op = newpatt(L, n * l + l + 1);
      repeats(L, op, l, n);
      setinst(op + n * l, IChoice, l + 1);
      addpatt(L, op + n * l + 1, 1);
      // Overwrites the closing instruction of the body just copied, so it must follow addpatt. The
      // jump lands after the body's opening instruction: with n = 0 and l = 5, from 5 to 2.
      setinst(op + n * l + l, IPartialCloseCommit, 2 - l);
      optimizecaptures(op);
      optimizejumps(op);
    } else {
      checkloop(L, p);
      Instruction *op = newpatt(L, n * l + l + 2);
      repeats(L, op, l, n);
      setinst(op + n * l, IChoice, l + 2);
      addpatt(L, op + n * l + 1, 1);
      // Updates the pending choice instead of pushing another, so a failure in a later round keeps
      // what earlier rounds matched. With n = 0 and l = 3 it jumps from 4 to 1.
      setinst(op + n * l + l + 1, IPartialCommit, -l);
      optimizecaptures(op);
      optimizejumps(op);
    }
  } else {
    long m = -n;
    if (isheadfail(p)) {
      Instruction *op = newpatt(L, m * l);
      for (long k = 0; k < m; k++) {
        addpatt(L, op + k * l, 1);
        // Each copy is optional, and a failing head skips all that remain. With m = 3 and l = 2
        // the offsets are 6, 4 and 2, all reaching slot 6.
        op[k * l].i.offset = static_cast<int16_t>((m - k) * l);
      }
    } else {
      Instruction *op = newpatt(L, (l + 1) * m + 1);
      // One choice serves all copies, each followed by a commit. With l = 2 and m = 2 it targets
      // 7, with IPartialCommit at 3 and the final ICommit at 6.
      setinst(op, IChoice, static_cast<int>((l + 1) * m + 1));
      Instruction *q = op + 1;
      for (long k = 0; k < m; k++) {
        q += addpatt(L, q, 1);
        setinst(q++, k + 1 < m ? IPartialCommit : ICommit, 1);
      }
      optimizechoice(op);
    }
  }
  return 1;
}

// ---------------------------------------------------------------------
// Grammars.

// Stack layout while compiling a grammar table t at idx:
//   base+1 positions table, base+2 initial rule key,
//   then (key, pattern) for every rule in traversal order.
static int collectrules(lua_State *L, int idx, int base, int *size) {
  // Rule positions start at 2 because makegrammar fills slots 0 and 1 with the initial call and
  // the jump over the rules.
  int nrules = 0;
  *size = 2;
  lua_pushnil(L);
  while (lua_next(L, idx) != 0) {
    // A string under key 1 names the initial rule. lua_replace pops it and leaves the key on top
    // for lua_next; a pattern under key 1 is handled as an ordinary rule.
    if (lua_tonumber(L, -2) == 1 && lua_isstring(L, -1)) {
      lua_replace(L, base + 2);
      continue;
    }
    if (!lua_isuserdata(L, -1) || !lua_getmetatable(L, -1))
      luaL_error(L, "invalid field in grammar");
    luaL_getmetatable(L, PATTERN_T);
    bool ispatt = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    if (!ispatt) luaL_error(L, "invalid field in grammar");
    int l = pattsize(L, -1);
    // Jump offsets are 16-bit, so the total, with an IRet for each rule, is kept below 32757.
    if (*size >= 32757 - (l + 1)) luaL_error(L, "grammar too large");
    if (!lua_checkstack(L, 20)) luaL_error(L, "grammar has too many rules");
    lua_pushvalue(L, -2);
    lua_pushinteger(L, *size);
    lua_settable(L, base + 1);
    *size += l + 1;
    // Keep (key, pattern) on the stack; a copy of the key continues the
    // traversal.
    lua_pushvalue(L, -2);
    nrules++;
  }
  return nrules;
}

// Replaces the table at idx with its compiled pattern and restores the stack height. idx must be
// an absolute index, as it is used after further pushes.
void makegrammar(lua_State *L, int idx) {
  lua_pushnil(L);
  if (lua_next(L, idx) == 0) luaL_argerror(L, idx, "empty grammar");
  lua_pop(L, 2);
  int base = lua_gettop(L);
  lua_newtable(L);         // positions
  lua_pushinteger(L, 1);   // default initial rule
  int size;
  int nrules = collectrules(L, idx, base, &size);
  // Catches a table that holds just the name of an initial rule, which passes the first check.
  if (nrules == 0) luaL_argerror(L, idx, "empty grammar");
  Instruction *p = newpatt(L, size);
  int pattidx = lua_gettop(L);
  // When the initial rule returns, this jumps from 1 to size, past all the rule bodies.
  setinst(p + 1, IJmp, size - 1);
  int pos = 2;
  for (int r = 0; r < nrules; r++) {
    int vidx = base + 4 + 2 * r;
    int l = addpatt(L, p + pos, vidx);
    setinst(p + pos + l, IRet, 0);
    pos += l + 1;
  }
  lua_getfenv(L, pattidx);
  int envidx = lua_gettop(L);
  std::vector<std::pair<int, int>> rules;
  pos = 2;
  for (int r = 0; r < nrules; r++) {
    int kidx = base + 3 + 2 * r;
    int l = pattsize(L, kidx + 1);
    checkrule(L, p, pos, pos + l + 1, base + 1, envidx, kidx);
    rules.emplace_back(pos, kidx);
    pos += l + 1;
  }
  // Computed while the calls are still IOpenCall, and indexed by instruction position for the
  // rewriting loop below.
  std::vector<int> targets = calltargets(L, p, size, base + 1, envidx);
  checkleftrecursion(L, p, targets, rules);
  lua_pushvalue(L, base + 2);
  lua_gettable(L, base + 1);
  if (!lua_isnumber(L, -1))
    luaL_error(L, "initial rule not defined in given grammar");
  // The call sits at slot 0, so the rule's absolute position is also its relative offset.
  setinst(p, ICall, static_cast<int>(lua_tointeger(L, -1)));
  lua_pop(L, 1);
  // Resolve the calls.
  for (int i = 0; i < size; i += sizei(p + i)) {
    if (p[i].i.code != IOpenCall) continue;
    int target = targets[static_cast<size_t>(i)];
    if (target < 0) {
      lua_rawgeti(L, envidx, p[i].i.offset);
      pushrulename(L, lua_gettop(L));
      luaL_error(L, "%s is not defined in given grammar", lua_tostring(L, -1));
    }
    // Follows jumps from the instruction after the call. If they end at IRet this is a tail call,
    // and a plain jump saves a return entry. The guard stops the walk if the jumps form a cycle.
    int j = i + 1;
    int guard = 0;
    while (p[j].i.code == IJmp && guard++ < size) j += p[j].i.offset;
    setinst(p + i, p[j].i.code == IRet ? IJmp : ICall, target - i);
  }
  optimizejumps(p);
  lua_pushvalue(L, pattidx);
  lua_replace(L, idx);
  lua_settop(L, base);
}

}  // namespace lpeg_list
