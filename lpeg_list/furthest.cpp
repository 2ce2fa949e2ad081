// listlpeg.furthest, read from the state that match keeps up to date.
#include "furthest.h"

namespace lpeg_list {

int lp_furthest(lua_State *L) {
  const auto *st = static_cast<const MatchState *>(lua_touserdata(L, lua_upvalueindex(1)));
  lua_pushinteger(L, static_cast<lua_Integer>(st->running ? *st->running : st->last));
  return 1;
}

}  // namespace lpeg_list
