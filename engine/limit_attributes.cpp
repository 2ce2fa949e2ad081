// The "lua" class's attributes "memory_limit" (bytes) and "time_limit"
// (milliseconds per run): the limit entries as attributes, 0 for none.
#include <cmath>

#include "engine_internal.h"

namespace {

// The getter passed in supplies the value, so both attributes share this code. The one-atom list
// comes from the host's allocator and is left to the caller; argc and argv are written only once
// the allocation has succeeded.
HostError get_limit(HostObject *self, int64_t (*get)(LuaObject *), int64_t *argc, Atom **argv) {
    auto *list = static_cast<Atom *>(host_mem_alloc(sizeof(Atom)));
    if (!list) return HOST_ERR_OUT_OF_MEM;
    list->a_type = A_LONG;
    list->a_w.w_long = get(reinterpret_cast<LuaObject *>(self));
    *argc = 1;
    *argv = list;
    return HOST_ERR_NONE;
}

// Atoms after the first are ignored, and a refused value leaves the limit as it was.
HostError set_limit(HostObject *self, void (*set)(LuaObject *, int64_t), int64_t argc, Atom *argv) {
    if (argc < 1) return HOST_ERR_GENERIC;
    // Floats are cut toward zero: 1500.7 sets 1500, and 0.5 sets 0, which means no limit. The
    // bound 9.2e18 lies just below 2^63 (about 9.223e18), past which the conversion to int64_t
    // would be undefined.
    int64_t v;
    if (argv[0].a_type == A_LONG)
        v = argv[0].a_w.w_long;
    else if (argv[0].a_type == A_FLOAT && std::isfinite(argv[0].a_w.w_float) && std::fabs(argv[0].a_w.w_float) < 9.2e18)
        v = static_cast<int64_t>(argv[0].a_w.w_float);
    else
        return HOST_ERR_GENERIC;
    set(reinterpret_cast<LuaObject *>(self), v);
    return HOST_ERR_NONE;
}

HostError get_memory_limit(HostObject *self, HostAttribute *, int64_t *argc, Atom **argv) {
    return get_limit(self, lua_get_memory_limit, argc, argv);
}
// A negative number of bytes is stored as 0, so it also removes the limit.
HostError set_memory_limit(HostObject *self, HostAttribute *, int64_t argc, Atom *argv) {
    return set_limit(self, lua_set_memory_limit, argc, argv);
}
HostError get_time_limit(HostObject *self, HostAttribute *, int64_t *argc, Atom **argv) {
    return get_limit(self, lua_get_time_limit, argc, argv);
}
HostError set_time_limit(HostObject *self, HostAttribute *, int64_t argc, Atom *argv) {
    return set_limit(self, lua_set_time_limit, argc, argv);
}

} // namespace

void zel::add_limit_attributes(HostClass *c) {
    // The offset is 0 because the accessors reach the value through the engine, not a field of the
    // object as "trace" does.
    host_add_attribute(c, host_offset_attribute("memory_limit", sym("long"), 0x300, get_memory_limit,
                                                set_memory_limit, 0));
    host_add_attribute(c, host_offset_attribute("time_limit", sym("long"), 0x300, get_time_limit,
                                                set_time_limit, 0));
}
