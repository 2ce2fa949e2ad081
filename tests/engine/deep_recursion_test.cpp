// Deep recursion on the stacks that hosts give their worker threads.  Each
// case runs as a host would run it: a thread made with a 256 KB, a 512 KB or
// an 8 MB stack creates an engine and sends it the chunk as "dostring".  On
// the small stacks every case that recurses in C fails with a report that
// names a stack overflow, and the thread goes on; on 8 MB the same chunk
// runs to its end.  Cases whose C code does not recurse run to their end on
// every stack.  The thread's stack is painted before the run, so that each
// case also shows how much of it was never touched.
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_support.h"

namespace {

constexpr size_t KB = 1024;

// ---- a host method that runs a chunk in a fresh engine ---------------------------

std::string nest_chunk(int64_t depth) {
    // Each level goes through a few string buffers before it nests, so that
    // a level costs more stack than an engine's own frames.
    return "local zel = require 'zel'\n"
           "local function via_gsub(k)\n"
           "  if k == 0 then\n"
           "    if " + std::to_string(depth) + " > 0 then\n"
           "      zel.call(zel.nobox('deep_nester'), 'nest', " + std::to_string(depth) + ")\n"
           "    end\n"
           "    return\n"
           "  end\n"
           "  string.gsub('a', 'a', function() via_gsub(k - 1) end)\n"
           "end\n"
           "via_gsub(16)\n";
}

void *nester_nest(HostObject *, int64_t depth) {
    LuaObject *inner = lua_create();
    if (!inner) return nullptr;   // reported by lua_create
    lua_dostring(inner, nest_chunk(depth - 1).c_str());
    host_release_object(&inner->header);
    return nullptr;
}

HostClass *nester_class();

void *nester_new(Symbol *, int64_t, Atom *) { return host_instantiate(nester_class()); }

HostClass *nester_class() {
    static HostClass *c = [] {
        HostClass *k = host_define_class("deep_nester", reinterpret_cast<HostMethod>(nester_new), nullptr,
                                         sizeof(HostObject), nullptr, A_GIMME, 0);
        host_add_method(k, reinterpret_cast<HostMethod>(nester_nest), "nest", A_LONG, 0);
        host_register_class(host_intern_symbol("nobox"), k);
        return k;
    }();
    return c;
}

// ---- the cases -------------------------------------------------------------------

struct DeepCase {
    const char *name;
    bool recurses;   // recurses in C deeper than a small stack holds
    std::string code;
    // in the report on a small stack: the first text, or the second
    const char *says = "stack overflow (";
    const char *or_says = nullptr;
};

const std::vector<DeepCase> &cases() {
    static const std::vector<DeepCase> all = {
        {"string.gsub callback recursing through gsub", true, R"lua(
            local function level(k)
              if k == 0 then return "x" end
              return (string.gsub("a", "a", function() return level(k - 1) end))
            end
            assert(level(190) == "x"))lua"},
        {"Lua pattern with a long pattern", true, R"lua(
            -- a frame of the matcher for each item: some 3 to 4 MB of stack
            local n = 50000
            assert(string.find(string.rep("a", n), string.rep("a?", n)) == 1))lua"},
        {"the deepest nesting loadstring accepts, and deeper", false, R"lua(
            local chunks = {
              "return " .. ("("):rep(197) .. "1" .. (")"):rep(197),
              "return " .. ("{"):rep(198) .. ("}"):rep(198),
              ("return function() "):rep(99) .. ("end "):rep(99),
              "return " .. ("function() return {("):rep(49) .. "1" .. (")} end"):rep(49),
            }
            for _, c in ipairs(chunks) do assert(loadstring(c)) end
            local f, err = loadstring("return " .. ("("):rep(5000) .. "1" .. (")"):rep(5000))
            assert(not f and err:find("chunk has too many syntax levels", 1, true), err))lua"},
        {"loadstring from deep inside a recursion", true, R"lua(
            -- the parser needs more stack than a level of the recursion, so
            -- on a small stack it is the one to refuse
            local nested = ("return function() "):rep(50) .. ("end "):rep(50)
            local refused
            local function level(k)
              local f, err = loadstring(nested)
              if not f then refused = err return end
              if k > 0 then string.gsub("a", "a", function() level(k - 1) end) end
            end
            level(90)
            if refused then error(refused, 0) end)lua", "stack overflow (Lua parser)"},
        {"a DSL parse of deeply nested input", false, R"lua(
            -- the parse nests no captures in C: it needs little stack
            local DSL = require "DSL"
            local d = DSL{tokens = [[NAME = letter^1]],
                          rules = [[list = item^0
                                    item = NAME + T"[" * list * T"]"]]}
            local p = d:parser{root = "list", mark_position = false}
            local n = 10000
            assert(type(p:parse(("[ "):rep(n) .. "x" .. (" ] y"):rep(n))) == "table"))lua"},
        {"deeply nested tables converted to atoms", false, R"lua(
            -- conversion is flat: a nested table becomes an empty atom
            local zel = require "zel"
            local t = {}
            local c = t
            for _ = 1, 100000 do c[1] = {} c = c[1] end
            local d = zel.dictionary(true)
            d.k = t
            assert(type(d.k) == "table" and d.k[1] == nil)
            assert(#zel.atomarray(t, t, 1) == 3))lua"},
        {"listlpeg: nested table captures", true, R"lua(
            local lp = require "listlpeg"
            lp.setmaxstack(100000)
            local g = lp.P{lp.Ct("(" * lp.V(1) * ")") + "x"}
            local n = 10000
            assert(type(g:match(("("):rep(n) .. "x" .. (")"):rep(n))) == "table"))lua"},
        {"listlpeg: nested substitutions", true, R"lua(
            local lp = require "listlpeg"
            lp.setmaxstack(100000)
            local g = lp.P{lp.Cs("(" * lp.V(1) * ")") + "x"}
            local n = 10000
            assert(#g:match(("("):rep(n) .. "x" .. (")"):rep(n)) == 2 * n + 1))lua"},
        {"listlpeg: nested lists entered and captured", true, R"lua(
            local lp = require "listlpeg"
            lp.setmaxstack(100000)
            local g = lp.P{lp.Ct(lp.L(lp.V(1))) + "x"}
            local t = {"x"}
            for _ = 1, 10000 do t = {t} end
            assert(type(g:match(t)) == "table"))lua"},
        {"listlpeg: match-time captures matching again", true, R"lua(
            local lp = require "listlpeg"
            local p
            p = lp.P"(" * lp.Cmt(lp.P(true), function(s, i) return p:match(s, i) end) + "x" * lp.Cp()
            assert(p:match(("("):rep(150) .. "x") == 152))lua"},
        {"listlpeg: a choice of many alternatives built left to right", true, R"lua(
            local lp = require "listlpeg"
            local p = lp.P"a"
            for i = 1, 5000 do p = p + lp.P(tostring(i)) end
            assert(p:match("a") == 2))lua"},
        {"listlpeg: deep grammar calls without captures", false, R"lua(
            local lp = require "listlpeg"
            lp.setmaxstack(1000000)
            local g = lp.P{"(" * lp.V(1) * ")" + "x"}
            local n = 100000
            assert(g:match(("("):rep(n) .. "x" .. (")"):rep(n)) == 2 * n + 2))lua"},
        {"lpeg: nested substitutions", true, R"lua(
            local lpeg = require "lpeg"
            lpeg.setmaxstack(100000)
            local g = lpeg.P{lpeg.Cs("(" * lpeg.V(1) * ")") + "x"}
            local n = 10000
            assert(#g:match(("("):rep(n) .. "x" .. (")"):rep(n)) == 2 * n + 1))lua"},
        {"lpeg: match-time captures matching again", true, R"lua(
            local lpeg = require "lpeg"
            local p
            p = lpeg.P"(" * lpeg.Cmt(lpeg.P(true), function(s, i) return p:match(s, i) end) + "x" * lpeg.Cp()
            assert(p:match(("("):rep(150) .. "x") == 152))lua"},
        {"lpeg: a choice of many alternatives built left to right", true, R"lua(
            local lpeg = require "lpeg"
            local p = lpeg.P"a"
            for i = 1, 5000 do p = p + lpeg.P(tostring(i)) end
            assert(p:match("a") == 2))lua", "pattern nested too deeply (C stack overflow)"},
        {"lpeg: deep grammar calls without captures", false, R"lua(
            local lpeg = require "lpeg"
            lpeg.setmaxstack(1000000)
            local g = lpeg.P{"(" * lpeg.V(1) * ")" + "x"}
            local n = 100000
            assert(g:match(("("):rep(n) .. "x" .. (")"):rep(n)) == 2 * n + 2))lua"},
        {"json decode and encode of deep nesting", false, R"lua(
            -- the decoder runs flat over its tokens, the encoder in Lua calls
            local json = require "json"
            local n = 10000
            assert(type(json.decode(("["):rep(n) .. ("]"):rep(n))) == "table")
            local t = {}
            local c = t
            for _ = 1, 1000 do c[1] = {} c = c[1] end
            assert(#json.encode(t) == 2002))lua"},
        {"coroutines resumed inside each other", true, R"lua(
            local function level(k)
              if k == 0 then return "x" end
              local co = coroutine.create(function() return level(k - 1) end)
              local ok, v
              string.gsub("a", "a", function() ok, v = coroutine.resume(co) end)
              if not ok then error(v, 0) end
              return v
            end
            assert(level(90) == "x"))lua"},
        // A nested run that would start with little stack left is refused
        // before a stack check has to fail inside it.
        {"engines run from a host method inside runs", true, nest_chunk(10), "stack overflow (",
         "engine re-entered too deeply ("},
    };
    return all;
}

// ---- running a case on a thread ------------------------------------------------

constexpr unsigned char kPaint = 0xa5;

struct Stack {
    uintptr_t low = 0;
    uintptr_t high = 0;
};

Stack thread_stack() {
    Stack s;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return s;
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        s.low = reinterpret_cast<uintptr_t>(addr);
        s.high = s.low + size;
    }
    pthread_attr_destroy(&attr);
    return s;
}

// Writes the pattern over the free part of the stack, below this frame.
__attribute__((noinline, no_sanitize("address", "thread"))) void paint(uintptr_t low) {
    auto end = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - 4 * KB;
    for (volatile unsigned char *p = reinterpret_cast<unsigned char *>(low); reinterpret_cast<uintptr_t>(p) < end; ++p)
        *p = kPaint;
}

__attribute__((noinline, no_sanitize("address", "thread"))) size_t untouched(uintptr_t low, uintptr_t high) {
    const volatile unsigned char *p = reinterpret_cast<const unsigned char *>(low);
    while (reinterpret_cast<uintptr_t>(p) < high && *p == kPaint) ++p;
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(p) - low);
}

struct Run {
    const std::string *code;
    bool created = false;
    bool done = false;          // the chunk ran to its end
    size_t headroom = 0;        // bytes at the bottom of the stack never written
};

__attribute__((noinline)) void run_case(Run *r) {
    LuaObject *x = lua_create();
    if (!x) return;
    r->created = true;
    lua_dostring(x, r->code->c_str());
    lua_State *L = lua_getstate(x);
    lua_getglobal(L, "done");
    r->done = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    host_release_object(&x->header);
}

void *thread_main(void *arg) {
    auto *r = static_cast<Run *>(arg);
    Stack s = thread_stack();
    if (s.low) paint(s.low);
    run_case(r);
    if (s.low) r->headroom = untouched(s.low, s.high);
    return nullptr;
}

void capture(void *userdata, HostConsoleKind kind, HostObject *, const char *line) {
    if (kind == HOST_CONSOLE_ERROR) *static_cast<std::string *>(userdata) += std::string(line) + "\n";
}

struct Result {
    Run run;
    std::string errors;   // every error line posted meanwhile
};

void *measure_overhead(void *arg) {
    Stack s = thread_stack();
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    *static_cast<size_t *>(arg) = s.high > here ? s.high - here : 0;
    return nullptr;
}

// What a thread's stack block holds above its first frame (its static
// storage, its start), by a thread of that size.  ThreadSanitizer's static
// storage alone takes hundreds of KB of it.
size_t stack_overhead(size_t stack_size) {
    size_t overhead = 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_size);
    pthread_t t;
    if (pthread_create(&t, &attr, measure_overhead, &overhead) == 0) pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    return overhead;
}

// Runs the chunk on a thread with stack_size bytes of stack to use: the
// block asked for is that plus what a thread keeps above its first frame.
Result run_on_thread(size_t stack_size, const std::string &code) {
    Result res;
    res.run.code = &code;
    size_t block = stack_size + stack_overhead(stack_size);
    host_set_console_sink(capture, &res.errors);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, block);
    pthread_t t;
    int rc = pthread_create(&t, &attr, thread_main, &res.run);
    pthread_attr_destroy(&attr);
    if (rc == 0) pthread_join(t, nullptr);
    host_set_console_sink(nullptr, nullptr);
    EXPECT_EQ(rc, 0) << "pthread_create";
    return res;
}

class DeepRecursion : public ::testing::TestWithParam<size_t> {
protected:
    static void SetUpTestSuite() {
        zel_lua_init();
        nester_class();
    }
};

TEST_P(DeepRecursion, EachCaseFailsPlainlyOrRunsToItsEnd) {
    const size_t stack_size = GetParam();
    const bool small = stack_size < 1024 * KB;
    for (const DeepCase &c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string code = c.code + "\ndone = true\n";
        Result r = run_on_thread(stack_size, code);
        ASSERT_TRUE(r.run.created) << r.errors;
        if (small && c.recurses) {
            bool said = r.errors.find(c.says) != std::string::npos ||
                        (c.or_says && r.errors.find(c.or_says) != std::string::npos);
            EXPECT_TRUE(said) << r.errors;
        } else {
            EXPECT_TRUE(r.run.done) << r.errors;
            EXPECT_EQ(r.errors, "");
        }
        // The checks leave the bottom of the stack to the error path.
        EXPECT_GE(r.run.headroom, 4 * KB);
        std::printf("    %4zu KB stack, %-60s %6zu KB never touched\n", stack_size / KB, c.name,
                    r.run.headroom / KB);
    }
}

INSTANTIATE_TEST_SUITE_P(Stacks, DeepRecursion, ::testing::Values(256 * KB, 512 * KB, 8192 * KB),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::to_string(info.param / KB) + "KB";
                         });

} // namespace
