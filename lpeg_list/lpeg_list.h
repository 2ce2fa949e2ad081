// Internal declarations shared by the phases of the listlpeg module:
// program representation, matching state and capture records.
#ifndef ZEL_LPEG_LIST_H
#define ZEL_LPEG_LIST_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "lua.hpp"
#include "stack_guard.h"
#include "zel_checkpoint.h"

struct Table;  // a Lua table, as the Lua core has it

namespace lpeg_list {

inline constexpr const char *PATTERN_T = "listpattern";
inline constexpr int MAXPATTSIZE = 32755;  // slots a pattern may hold before its end
inline constexpr int MAXBACK = 400;         // backtrack entries, base entry included
inline constexpr int INITCAPSIZE = 600;     // capture records before the array grows
inline constexpr int MAXSTRCAPS = 10;       // items of a string capture
inline constexpr int MAXOFF = 15;           // largest n of a capture instruction
inline constexpr int CHARSETSIZE = 32;
inline constexpr int CHARSETINSTSIZE = 1 + CHARSETSIZE / 8;
inline constexpr int MAXRUNTIMEVALUES = 32767;  // fits the 16-bit idx of a record

enum Opcode : uint8_t {
  IAny, IChar, ISet, ISpan, IRet, IEnd, IChoice, IJmp, ICall, IOpenCall,
  ICommit, IPartialCommit, IBackCommit, IFailTwice, IFail, IGiveup, IFunc,
  IFullCapture, IEmptyCapture, IEmptyCaptureIdx, IOpenCapture, ICloseCapture,
  ICloseRunTime, IOpen, IClose, INotAny, IString, IPartialCloseCommit,
  IAnySpan, NOPCODES
};

enum CapKind : uint8_t {
  Cclose, Cposition, Cconst, Cbackref, Carg, Csimple, Ctable, Cfunction,
  Cquery, Cstring, Csubst, Cfold, Cruntime, Cgroup, NCAPKINDS
};

enum StreamKind : int { Sstring = 0, Slist = 1, Sempty = 2 };

struct ListPos {
  int ref;    // reference of the list in the match's list table
  int index;  // 1-based index of the next element
};

// The current subject and position; string and list fields overlay.
struct Stream {
  int kind;
  union {
    const char *o;
    ListPos l;
  };
  const char *s;
  const char *e;
};

using PattFunc = bool (*)(Stream &st, const void *data);

struct Inst {
  uint8_t code;
  uint8_t aux;
  int16_t offset;
};

union Instruction {
  Inst i;
  PattFunc f;
  uint8_t buff[8];
};
static_assert(sizeof(Instruction) == 8, "instruction slots are 8 bytes");

// Instruction classes.
enum : uint8_t {
  ISCHECK = 1, ISJMP = 2, ISNOFAIL = 4, ISCAPTURE = 8, ISMOVABLE = 16,
  ISFENVOFF = 32
};

extern const uint8_t opproperties[NOPCODES];
extern const char *const opcodenames[NOPCODES];
extern const char *const capkindnames[NCAPKINDS];

inline bool testprop(const Instruction *p, uint8_t f) {
  return (opproperties[p->i.code] & f) != 0;
}
inline bool ischeck(const Instruction *p) { return testprop(p, ISCHECK); }
inline bool isjmp(const Instruction *p) { return testprop(p, ISJMP); }
inline bool isnofail(const Instruction *p) { return testprop(p, ISNOFAIL); }
inline bool ismovable(const Instruction *p) { return testprop(p, ISMOVABLE); }
inline bool hasfenvoff(const Instruction *p) { return testprop(p, ISFENVOFF); }

inline int sizei(const Instruction *p) {
  switch (p->i.code) {
    case ISet: case ISpan: return CHARSETINSTSIZE;
    case IString: return 2;
    case IFunc: return p->i.offset;
    default: return 1;
  }
}

inline int getkind(const Instruction *p) { return p->i.aux & 0xF; }
inline int getoff(const Instruction *p) { return (p->i.aux >> 4) & 0xF; }

// Items consumed by a check instruction.
inline int checkstep(const Instruction *p) {
  switch (p->i.code) {
    case IAny: return p->i.aux;
    case INotAny: return 0;
    default: return 1;
  }
}

inline void setinst(Instruction *p, Opcode op, int off) {
  p->i.code = op;
  p->i.aux = 0;
  p->i.offset = static_cast<int16_t>(off);
}
inline void setinstaux(Instruction *p, Opcode op, int off, int aux) {
  p->i.code = op;
  p->i.aux = static_cast<uint8_t>(aux);
  p->i.offset = static_cast<int16_t>(off);
}
inline void setinstcap(Instruction *p, Opcode op, int idx, int kind, int n) {
  setinstaux(p, op, idx, kind | (n << 4));
}

inline uint8_t *charsetof(Instruction *p) {
  return reinterpret_cast<uint8_t *>(p + 1);
}
inline const uint8_t *charsetof(const Instruction *p) {
  return reinterpret_cast<const uint8_t *>(p + 1);
}
inline bool testchar(const uint8_t *cs, int c) {
  return (cs[c >> 3] & (1 << (c & 7))) != 0;
}
inline void setchar(uint8_t *cs, int c) {
  cs[c >> 3] = static_cast<uint8_t>(cs[c >> 3] | (1 << (c & 7)));
}

// True when p[0..l) is one element pattern: an open whose matching close
// is the last instruction. Two element patterns in sequence also begin
// with open and end with close, but must not be looped, chosen between or
// captured as one element.
bool iselement(const Instruction *p, int l);

// ---- constructors (constructors.cpp) ----
Instruction *newpatt(lua_State *L, long n);
Instruction *getpatt(lua_State *L, int idx, int *size);
int pattsize(lua_State *L, int idx);
int addpatt(lua_State *L, Instruction *p, int idx);
void copypatt(Instruction *dst, const Instruction *src, int n);
Instruction *anyrun(Instruction *p, long n);
bool isfail(const Instruction *p);
bool issingleany(const Instruction *p);
void pushrulename(lua_State *L, int idx);
int lp_printpatt(lua_State *L);

// ---- operators and grammars (operators.cpp) ----
int lp_seq(lua_State *L);
int lp_choice(lua_State *L);
int lp_diff(lua_State *L);
int lp_unm(lua_State *L);
int lp_and(lua_State *L);
int lp_star(lua_State *L);
void makegrammar(lua_State *L, int idx);

// ---- optimizer and verifier (optimizer.cpp) ----
enum CsTag { NOINFO, ISCHARSET, VALIDSTARTS };
struct CharsetTag {
  CsTag tag;
  uint8_t cs[CHARSETSIZE];
};
void tocharset(const Instruction *p, CharsetTag *c);
bool isheadfail(const Instruction *p);
void optimizechoice(Instruction *p);
int skipchecks(const Instruction *p, int up, int *pn);
void optimizecaptures(Instruction *p);
void optimizejumps(Instruction *p);
// Builds the union of p1 (a suffix of the pattern at p1idx) and the pattern
// at p2idx, leaving it on top of the stack.
Instruction *separateparts(lua_State *L, const Instruction *p1, int l1,
                           int l2, int *size, const CharsetTag *st2,
                           int p1idx, int p2idx);
// e == nullptr runs up to the end instruction.
int verify(lua_State *L, const Instruction *op, const Instruction *p,
           const Instruction *e, int postable, int envidx, int rule);
// The rule start that every open_call of op[0..size) names, or -1.
std::vector<int> calltargets(lua_State *L, const Instruction *op, int size,
                             int postable, int envidx);
void checkrule(lua_State *L, const Instruction *op, int from, int to,
               int postable, int envidx, int rule);
// Refuses a rule that may call itself without consuming; rules are
// (start slot, stack index of the key), in grammar order.
void checkleftrecursion(lua_State *L, const Instruction *op, const std::vector<int> &targets,
                        const std::vector<std::pair<int, int>> &rules);

// ---- matching (machine.cpp) ----
// A capture record. On a string subject only `s` tells where it is; on a
// list subject a record is in a list (`list`, and `pos` the 1-based
// element index) or in an entered string element (`s`, and `pos` the
// negative -1 - (offset of s within the element)).
struct Capture {
  union {
    const char *s;
    Table *list;
  };
  int32_t pos;
  int16_t idx;
  uint8_t kind;
  uint8_t siz;
};
static_assert(sizeof(Capture) == 16, "capture records are 16 bytes");

int lp_match(lua_State *L);

// ---- captures (captures.cpp) ----
// Stack slots of a match, relative to the last argument ptop.
inline int subscache(int ptop) { return ptop + 1; }
inline int caplistidx(int ptop) { return ptop + 2; }
inline int penvidx(int ptop) { return ptop + 3; }
inline int listtabidx(int ptop) { return ptop + 4; }
inline int valuetabidx(int ptop) { return ptop + 5; }

struct CapState {
  Capture *cap;   // current record
  Capture *ocap;  // first record
  lua_State *L;
  int ptop;        // last argument of match
  int valuecached; // environment index now in the cache slot
  uintptr_t stacklimit;  // zel_stack_limit when the match started
  const char *o;   // the subject string of match, or nullptr for a list
  int roomtop;     // stack slots up to this index are free to use
  int ticks;       // records left to push before the engine is asked to stop
};

inline bool isstrcap(const CapState *cs, const Capture *c) { return cs->o != nullptr || c->pos < 0; }
// The first byte of the string a string record is in.
inline const char *caporigin(const CapState *cs, const Capture *c) {
  return cs->o != nullptr ? cs->o : c->s + 1 + c->pos;
}
inline CapState capstate(lua_State *L, Capture *cap, Capture *ocap, int ptop,
                         uintptr_t stacklimit, const char *o) {
  return {cap, ocap, L, ptop, 0, stacklimit, o, 0, ZEL_CHECKPOINT_EVERY};
}

// o: as in CapState.
int getcaptures(lua_State *L, Capture *capture, int ptop, uintptr_t stacklimit, const char *o);
int pushnestedvalues(CapState *cs, int addextra);

}  // namespace lpeg_list

#endif
