/*
 * Captures console output, runs Lua code with errors turned into text, and defines a host class
 * that records the calls made to it. A Console registers itself as the sink, so host output lands
 * in its lines until it is destroyed. Method handlers write into the CaseRecord behind the object,
 * where a test reads back the method, atoms or number. The release count is shared by the whole
 * process, so tests should compare it before and after.
 */
#include "bridge_support.h"

#include <cstring>
#include <new>

namespace bridge_test {

namespace {

void sink(void *userdata, HostConsoleKind kind, HostObject *source, const char *line)
{
    static_cast<Console *>(userdata)->lines.push_back({kind, source, line ? line : ""});
}

int64_t releases = 0;

void *case_new(Symbol *, int64_t, Atom *)
{
    auto *r = static_cast<CaseRecord *>(host_instantiate(case_class()));
    if (!r)
        return nullptr;
    // The host hands back storage in which no C++ constructor has run, so the string and the
    // vector are built in place before a handler assigns to them.
    new (&r->last) std::string();
    new (&r->atoms) std::vector<Atom>();
    return r;
}

void case_free(HostObject *o)
{
    auto *r = record(o);
    // Ends the two members case_new built in place, which frees their own buffers. The record's
    // storage is not freed here.
    r->last.~basic_string();
    r->atoms.~vector();
    ++releases;
}

void note(HostObject *self, const char *method, int64_t argc, const Atom *argv)
{
    auto *r = record(self);
    r->last = method;
    // The atoms are copied, so the record does not depend on argv after the call. An argc of 0
    // leaves the list empty.
    r->atoms.assign(argv, argv + argc);
}

void *case_bang(HostObject *self)
{
    record(self)->bangs++;
    record(self)->last = "bang";
    return nullptr;
}

void *case_list(HostObject *self, Symbol *msg, int64_t argc, Atom *argv)
{
    note(self, msg->s_name, argc, argv);
    return nullptr;
}

void *case_num(HostObject *self, int64_t n)
{
    record(self)->last = "num";
    record(self)->number = n;
    return nullptr;
}

HostError case_echo(HostObject *self, Symbol *msg, int64_t argc, Atom *argv, Atom *result)
{
    note(self, msg->s_name, argc, argv);
    // The tag is tested before w_sym is read. The atoms "fail" 7 make the call return error 7 with
    // result untouched; "fail" alone is echoed like other input.
    if (argc >= 2 && argv[0].a_type == A_SYM && std::strcmp(argv[0].a_w.w_sym->s_name, "fail") == 0)
        return argv[1].a_w.w_long;
    if (argc >= 1)
        *result = argv[0];
    return HOST_ERR_NONE;
}

void *case_rawp(HostObject *self, void *, void *, void *, void *, void *, void *, void *, void *)
{
    record(self)->last = "rawp";
    return self;
}

void *case_rawz(HostObject *self, void *, void *, void *, void *, void *, void *, void *, void *)
{
    record(self)->last = "rawz";
    return nullptr;
}

template <class F> HostMethod m(F f) { return reinterpret_cast<HostMethod>(f); }

} // namespace

Console::Console() { host_set_console_sink(sink, this); }
Console::~Console() { host_set_console_sink(nullptr, nullptr); }

std::vector<std::string> Console::texts(HostConsoleKind kind) const
{
    std::vector<std::string> out;
    for (const auto &l : lines)
        if (l.kind == kind)
            out.push_back(l.text);
    return out;
}

// state_ is read from engine_, which works because the class declares engine_ first.
Engine::Engine() : engine_(lua_create()), state_(lua_getstate(engine_)) {}
// The engine is a host object: releasing it runs its destructor and frees it.
Engine::~Engine() { host_release_object(&engine_->header); }

std::string Engine::run(const std::string &code, bool keep)
{
    int top = lua_gettop(state_);
    // Either step leaves its error value on top of the stack, and a failed load skips the call.
    // The "=" in the chunk name makes positions read "test:1:".
    if (luaL_loadbuffer(state_, code.data(), code.size(), "=test") || lua_pcall(state_, 0, LUA_MULTRET, 0)) {
        // lua_tostring gives null for an error value such as a table. The text is copied before
        // the stack is cut, since Lua may then collect the string.
        std::string msg = lua_tostring(state_, -1) ? lua_tostring(state_, -1) : "(non-string error)";
        lua_settop(state_, top);
        return msg;
    }
    if (!keep)
        lua_settop(state_, top);
    return "";
}

std::string Engine::pcall(lua_CFunction f, int nargs, int nresults)
{
    lua_pushcfunction(state_, f);
    // Moves the function below its arguments: with nargs 2, the stack a b f becomes f a b.
    lua_insert(state_, -(nargs + 1));
    if (lua_pcall(state_, nargs, nresults, 0)) {
        std::string msg = lua_tostring(state_, -1) ? lua_tostring(state_, -1) : "(non-string error)";
        lua_pop(state_, 1);
        return msg;
    }
    return "";
}

void Engine::collect() { lua_gc(state_, LUA_GCCOLLECT, 0); }

HostClass *case_class()
{
    // The static local runs the lambda once, so repeated calls do not register the class again.
    static HostClass *c = [] {
        HostClass *k = host_define_class("bridgecase", m(case_new), m(case_free), sizeof(CaseRecord), nullptr,
                                         A_GIMME, 0);
        host_add_method(k, m(case_bang), "bang", 0);
        host_add_method(k, m(case_list), "list", A_GIMME, 0);
        host_add_method(k, m(case_num), "num", A_LONG, 0);
        host_add_method(k, m(case_echo), "echo", A_GIMMEBACK, 0);
        host_add_method(k, m(case_rawp), "rawp", A_CANT, 0);
        host_add_method(k, m(case_rawz), "rawz", A_CANT, 0);
        host_add_method(k, m(case_list), "ptr", A_GIMME, 0);
        host_add_method(k, m(case_list), "odd", 20, 0);
        host_add_method(k, m(case_list), "gone", A_GIMME, 0);
        host_add_method(k, m(case_num), "gone", A_LONG, 0);
        host_register_class(host_intern_symbol("nobox"), k);
        return k;
    }();
    return c;
}

HostObject *new_case()
{
    // The class has to be registered before the host can find it by name.
    case_class();
    return host_create_object(host_intern_symbol("nobox"), host_intern_symbol("bridgecase"), 0, nullptr);
}

CaseRecord *record(HostObject *o) { return reinterpret_cast<CaseRecord *>(o); }
int64_t case_releases()
{
    case_class();
    return releases;
}

bool same_atom(const Atom &a, const Atom &b)
{
    if (a.a_type != b.a_type)
        return false;
    switch (a.a_type) {
    case A_LONG: return a.a_w.w_long == b.a_w.w_long;
    // Comparing bytes makes a NaN equal to itself when the bits match, and keeps 0.0 apart from
    // -0.0.
    case A_FLOAT: return std::memcmp(&a.a_w.w_float, &b.a_w.w_float, sizeof(double)) == 0;
    case A_SYM: return a.a_w.w_sym == b.a_w.w_sym;
    case A_OBJ: return a.a_w.w_obj == b.a_w.w_obj;
    // For other tags, such as A_NOTHING, equal tags are enough and the payload is ignored.
    default: return true;
    }
}

Atom long_atom(int64_t v) { Atom a{}; a.a_type = A_LONG; a.a_w.w_long = v; return a; }
Atom float_atom(double v) { Atom a{}; a.a_type = A_FLOAT; a.a_w.w_float = v; return a; }
Atom sym_atom(const char *s) { Atom a{}; a.a_type = A_SYM; a.a_w.w_sym = host_intern_symbol(s); return a; }
Atom obj_atom(HostObject *o) { Atom a{}; a.a_type = A_OBJ; a.a_w.w_obj = o; return a; }
Atom nothing_atom() { Atom a{}; a.a_type = A_NOTHING; return a; }

} // namespace bridge_test
