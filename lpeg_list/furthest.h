// The furthest failure of a list match run by matchfurthest: the largest
// index of the list given to it at which a check or the match failed. A
// parser that fails reads it to explain the failure from there instead of
// matching again. Plain matches keep no such record (it costs every
// failure a comparison).
#ifndef ZEL_LPEG_LIST_FURTHEST_H
#define ZEL_LPEG_LIST_FURTHEST_H

#include "lua.hpp"

namespace lpeg_list {

// What match, setmaxstack and furthest of one Lua state share (their
// upvalue). The backtrack limit comes first: code that reads it as an int
// finds it there.
struct MatchState {
  int maxstack;
  const long *running;  // that of the innermost noting match that runs, or nullptr
  long last;            // that of the last noting match that ended
};

// Makes one noting match the running one until it ends, however it ends
// (a Lua error unwinds through it), and then the last one.
class RunningMatch {
 public:
  RunningMatch(MatchState *st, const long *furthest)
      : st_(st), outer_(st->running), furthest_(furthest) {
    st->running = furthest;
  }
  ~RunningMatch() {
    st_->running = outer_;
    st_->last = *furthest_;
  }
  RunningMatch(const RunningMatch &) = delete;
  RunningMatch &operator=(const RunningMatch &) = delete;

 private:
  MatchState *st_;
  const long *outer_;
  const long *furthest_;
};

// listlpeg.furthest(): that of the running noting match, while one runs
// (from a match-time function), else that of the last one that ended.
int lp_furthest(lua_State *L);
// listlpeg.matchfurthest(p, subject [, init, ...]): match, noting it
// (machine.cpp).
int lp_matchfurthest(lua_State *L);

}  // namespace lpeg_list

#endif
