// Recognising, from the Lua core's own records, the wrapper that a method
// entry of a class metatable is called on, and a call of "call" or "method"
// that such an entry can answer.  Both run on every call; reading the values
// in place spares them the pushes, pops and copies that the same tests cost
// through the Lua interface.
#include "zel_bridge_internal.h"

#include "lobject.h"
#include "lstate.h"
#include "ltable.h"

namespace zel {

namespace {

const TValue *upvalue(const Closure *cl, int i)
{
    return &cl->c.upvalue[i - 1];
}

} // namespace

bool entry_wrapper(lua_State *L, int mt, HostObject **object)
{
    if (L->top == L->base || !ttisuserdata(L->base))
        return false;
    const Udata *u = rawuvalue(L->base);
    const TValue *own = upvalue(curr_func(L), mt);
    if (!u->uv.metatable || u->uv.len < sizeof(ObjectWrapper) || !ttistable(own) || hvalue(own) != u->uv.metatable)
        return false;
    *object = static_cast<const ObjectWrapper *>(static_cast<const void *>(u + 1))->object;
    return true;
}

Symbol *typed_entry(lua_State *L, lua_CFunction entry_function, HostObject **object)
{
    if (L->top - L->base < 2)
        return nullptr;
    const TValue *self = L->base;
    const TValue *key = L->base + 1;
    if (!ttisuserdata(self) || !ttisstring(key))
        return nullptr;
    const Udata *u = rawuvalue(self);
    Table *mt = u->uv.metatable;
    if (!mt || u->uv.len < sizeof(ObjectWrapper))
        return nullptr;
    // The entry stored under this very name (its third upvalue), for this
    // very metatable (its second): one copied under another name or into
    // another table takes the generic way.
    const TValue *entry = luaH_getstr(mt, rawtsvalue(key));
    if (!ttisfunction(entry))
        return nullptr;
    const Closure *cl = clvalue(entry);
    if (!cl->c.isC || cl->c.f != entry_function || cl->c.nupvalues < 3)
        return nullptr;
    const TValue *entry_mt = upvalue(cl, 2);
    const TValue *entry_name = upvalue(cl, 3);
    if (!ttistable(entry_mt) || hvalue(entry_mt) != mt || !ttisstring(entry_name) ||
        rawtsvalue(entry_name) != rawtsvalue(key) || !ttislightuserdata(upvalue(cl, 1)))
        return nullptr;
    // A class metatable is marked by its "zelclass" string; the running
    // function holds that key as its second upvalue.
    const Closure *self_fn = curr_func(L);
    if (self_fn->c.nupvalues < 2 || !ttisstring(upvalue(self_fn, 2)))
        return nullptr;
    if (!ttisstring(luaH_getstr(mt, rawtsvalue(upvalue(self_fn, 2)))))
        return nullptr;
    *object = static_cast<const ObjectWrapper *>(static_cast<const void *>(u + 1))->object;
    return static_cast<Symbol *>(pvalue(upvalue(cl, 1)));
}

} // namespace zel
