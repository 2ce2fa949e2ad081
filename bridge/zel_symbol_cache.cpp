// The host Symbols of names that scripts use again and again (dictionary
// keys, attribute names, symbol values), found through a small cache per
// engine instead of the host's interning, which hashes the whole text and
// probes the host's table every time.
//
// A slot is chosen by the hash that Lua keeps in every string, so a lookup
// costs no hashing.  It keeps the string's address, never the string: a
// script may use millions of distinct names, and the cache neither grows
// nor holds their strings alive.  Since a string freed since may have left
// its address to another, a hit is taken only when the Symbol's text
// equals the string's, which makes the result the interned Symbol of that
// text in every case.  Symbols live as long as the host, longer than any
// engine, so a slot never names a freed Symbol; the cache belongs to one
// engine, used only by the thread running it.
#include "zel_bridge_internal.h"

#include "engine_state.h"

#include "lobject.h"
#include "lstate.h"

#include <cstring>
#include <utility>

namespace zel {

namespace {

// Two ways per set: two names that meet in one set, used in turn, still hit.
constexpr size_t ways = 2;
constexpr size_t sets = symbol_cache_slots / ways;
static_assert(sets * ways == symbol_cache_slots && (sets & (sets - 1)) == 0, "sets are a power of two");

// Names are short: a loop of our own is quicker than a call of the C
// library's comparison.
bool same_text(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

SymbolSlot *slots_of(EngineState *e)
{
    if (!e->symbols) {
        // From the engine's allocator, so that the cache counts under the
        // memory limit; without room the host interns every name.
        void *block = engine_alloc(e, nullptr, 0, symbol_cache_slots * sizeof(SymbolSlot));
        if (!block)
            return nullptr;
        e->symbols = static_cast<SymbolSlot *>(block);
        for (size_t i = 0; i < symbol_cache_slots; ++i)
            e->symbols[i] = SymbolSlot{nullptr, nullptr, 0};
    }
    return e->symbols;
}

} // namespace

Symbol *symbol_of(lua_State *L, int index)
{
    // An argument that is a string is read in place.
    const TString *ts = nullptr;
    if (index >= 1 && index <= L->top - L->base && ttisstring(L->base + index - 1))
        ts = rawtsvalue(L->base + index - 1);
    const char *text = ts ? getstr(ts) : lua_tostring(L, index);
    if (!text)
        return nullptr;
    EngineState *e = engine_state(L);
    SymbolSlot *slots = e && (ts || lua_type(L, index) == LUA_TSTRING) ? slots_of(e) : nullptr;
    if (!slots)
        return host_intern_symbol(text);
    // Any other string has its header before its text too.
    if (!ts)
        ts = reinterpret_cast<const TString *>(text) - 1;
    SymbolSlot *set = slots + (ts->tsv.hash & (sets - 1)) * ways;
    size_t len = ts->tsv.len;
    for (size_t w = 0; w < ways; ++w) {
        SymbolSlot &s = set[w];
        // A text with a zero byte inside has a shorter Symbol: it is never
        // a hit, and is interned each time.
        if (s.text == ts && s.len == len && same_text(s.symbol->s_name, text, len)) {
            if (w > 0)
                std::swap(set[0], set[w]);
            return set[0].symbol;
        }
    }
    Symbol *symbol = host_intern_symbol(text);
    // The newest name takes the first way; the one it displaces, the next.
    for (size_t w = ways - 1; w > 0; --w)
        set[w] = set[w - 1];
    set[0] = SymbolSlot{ts, symbol, std::strlen(symbol->s_name)};
    return symbol;
}

} // namespace zel
