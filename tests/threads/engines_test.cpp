// Engines on many threads, used as a host with worker threads uses them: the
// host initialises the library and publishes its modules on its own thread,
// then every worker creates, runs and frees engines of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "threads_support.h"

namespace {

constexpr int kThreads = 8;
constexpr int kLifetimes = 200;

// One engine's work: the zel containers, listlpeg over a string and over a
// list, a lust2 template set and a module from the registry.  The result
// names the thread and the lifetime, so a value from another engine shows.
const char kScript[] = R"lua(
local zel = require "zel"
local listlpeg = require "listlpeg"
local lust2 = require "lust2"
local shared = require "threads_shared"

function work(thread, life)
  local d = zel.dictionary(true)
  d.name, d.sizes = "t" .. thread, { thread, life, 3 }
  local a = zel.atomarray(thread, "x")
  a[1] = life
  local l = zel.linklist(true)
  l:append(d, a)
  local sizes = d.sizes
  local words = listlpeg.Ct(listlpeg.C(listlpeg.R"az"^1) * ("," * listlpeg.C(listlpeg.R"az"^1))^0)
  local parts = words:match("red,green,blue")
  local items = { "let", d.name, "=", tostring(a[1]) }
  local stmt = listlpeg.L"let" * listlpeg.C(1) * listlpeg.L"=" * listlpeg.C(1) * -1
  local name, value = stmt:match(items)
  local entries = {}
  for k, w in ipairs(parts) do entries[k] = { w = w } end
  local page = lust2{ "$name:@map{parts}:part", part = "<$w>" }
  local text = page:gen{ name = name, parts = entries }
  return table.concat({ shared.tag(thread, life), value, #l, #a, sizes[2], text,
                        zel.object_classname(l[1]), zel.object_classname(l[2]) }, " ")
end
)lua";

std::string expected(int thread, int life) {
    char text[200];
    std::snprintf(text, sizeof text, "%d/%d %d 2 2 %d t%d:<red><green><blue> dictionary atomarray", thread, life, life,
                  life, thread);
    return text;
}

// Runs kLifetimes engines one after the other; returns the first wrong
// result or report, or "" when every one gave what it should.
std::string run_lifetimes(int thread) {
    for (int life = 0; life < kLifetimes; ++life) {
        LuaObject *x = lua_create();
        if (!x) return "lua_create failed";
        std::string got;
        lua_dostring(x, kScript);
        Atom args[2] = {long_atom(thread), long_atom(life)};
        if (lua_docall(x, host_intern_symbol("work"), 2, args) == 0 && lua_lua_isstring(x, -1))
            got = lua_lua_tostring(x, -1);
        host_release_object(&x->header);
        if (got != expected(thread, life))
            return "thread " + std::to_string(thread) + " lifetime " + std::to_string(life) + ": got \"" + got + "\"";
    }
    return "";
}

TEST(ManyEngines, EachThreadRunsEnginesOfItsOwn) {
    ConsoleRecorder console;
    ModuleSource shared("threads_shared", {"local M = {}",
                                           "function M.tag(thread, life) return thread .. '/' .. life end",
                                           "return M"});
    int64_t blocks = zelhost_live_blocks();
    int64_t objects = zelhost_live_objects();

    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([t, &failures] { failures[t] = run_lifetimes(t); });
    for (std::thread &w : workers) w.join();

    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    EXPECT_EQ(console.errors(), std::vector<std::string>{});
    EXPECT_EQ(zelhost_live_blocks(), blocks);
    EXPECT_EQ(zelhost_live_objects(), objects);
}

} // namespace
