// Recognising, from the Lua core's own records, the wrapper that a method
// entry of a class metatable is called on, and a call of "call" or "method"
// that such an entry can answer.  Both run on every call; reading the values
// in place spares them the pushes, pops and copies that the same tests cost
// through the Lua interface.
#include "zel_bridge_internal.h"

#include "engine_state.h"

#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"

namespace zel {

namespace {

const TValue *upvalue(const Closure *cl, int i)
{
    return &cl->c.upvalue[i - 1];
}

// The userdata in v when it may be a wrapper: a full userdata with a
// metatable and room for a wrapper block.  Null for any other value.
const Udata *wrapper_udata(const TValue *v)
{
    if (!ttisuserdata(v))
        return nullptr;
    const Udata *u = rawuvalue(v);
    return u->uv.metatable && u->uv.len >= sizeof(ObjectWrapper) ? u : nullptr;
}

// The object of the wrapper block that follows the userdata's header.
HostObject *wrapped_object(const Udata *u)
{
    return static_cast<const ObjectWrapper *>(static_cast<const void *>(u + 1))->object;
}

// The engine's string "zelclass", made on first use and fixed, so that the
// address stays the string's for the state's life; null for a state that
// is no engine's, or without room on the stack to make it.
const TString *zelclass_string(lua_State *L)
{
    EngineState *e = engine_state(L);
    if (!e)
        return nullptr;
    if (!e->zelclass) {
        if (!lua_checkstack(L, 1))
            return nullptr;
        lua_pushliteral(L, "zelclass");
        TString *ts = rawtsvalue(L->top - 1);
        luaS_fix(ts);
        e->zelclass = ts;
        lua_pop(L, 1);
    }
    return static_cast<const TString *>(e->zelclass);
}

} // namespace

int read_wrapper(lua_State *L, int index, ObjectWrapper **w)
{
    if (index < 1 || index > L->top - L->base)
        return -1;
    const Udata *u = wrapper_udata(L->base + index - 1);
    if (!u)
        return 0;
    const TString *key = zelclass_string(L);
    if (!key)
        return -1;
    if (!ttisstring(luaH_getstr(u->uv.metatable, const_cast<TString *>(key))))
        return 0;
    *w = static_cast<ObjectWrapper *>(static_cast<void *>(const_cast<Udata *>(u) + 1));
    return 1;
}

bool push_userdata_entry(lua_State *L)
{
    if (L->top - L->base < 2 || !ttisuserdata(L->base))
        return false;
    const Table *mt = rawuvalue(L->base)->uv.metatable;
    if (!mt) {
        setnilvalue(L->top);
    } else {
        const TValue *v = luaH_get(const_cast<Table *>(mt), L->base + 1);
        setobj2s(L, L->top, v);
    }
    ++L->top;
    return true;
}

bool entry_wrapper(lua_State *L, int mt, HostObject **object)
{
    const Udata *u = L->top == L->base ? nullptr : wrapper_udata(L->base);
    if (!u)
        return false;
    const TValue *own = upvalue(curr_func(L), mt);
    if (!ttistable(own) || hvalue(own) != u->uv.metatable)
        return false;
    *object = wrapped_object(u);
    return true;
}

Symbol *typed_entry(lua_State *L, lua_CFunction entry_function, HostObject **object)
{
    if (L->top - L->base < 2)
        return nullptr;
    const Udata *u = wrapper_udata(L->base);
    const TValue *key = L->base + 1;
    if (!u || !ttisstring(key))
        return nullptr;
    Table *mt = u->uv.metatable;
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
    *object = wrapped_object(u);
    return static_cast<Symbol *>(pvalue(upvalue(cl, 1)));
}

} // namespace zel
