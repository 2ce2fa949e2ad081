// The module registry while modules come and go: a require that is loading
// a module when its publisher unpublishes it, on another thread or from a
// host method the module's own body calls, and requires racing a publisher
// that publishes and unpublishes without pause.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "threads_support.h"

namespace {

// What a "test_registry_host" object does when a module's body calls it.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;       // the body has reached "wait"
    bool unpublished = false;   // the publisher has freed the module
    ModuleSource *module = nullptr;   // freed by "unpublish"
};

struct RegistryHost {
    HostObject header;
    Rendezvous *rendezvous;
};

// "wait": tells the publisher that the module is being loaded and waits
// until it has been unpublished.
void *host_wait(RegistryHost *self) {
    Rendezvous *r = self->rendezvous;
    std::unique_lock<std::mutex> lock(r->mutex);
    r->holding = true;
    r->changed.notify_all();
    r->changed.wait(lock, [r] { return r->unpublished; });
    return nullptr;
}

// "unpublish": frees the module on the calling thread, from inside the run.
void *host_unpublish(RegistryHost *self) {
    self->rendezvous->module->unpublish();
    return nullptr;
}

HostClass *registry_host_class() {
    static HostClass *c = [] {
        HostClass *k = host_define_class("test_registry_host", nullptr, nullptr, sizeof(RegistryHost), nullptr, 0);
        host_add_method(k, reinterpret_cast<HostMethod>(host_wait), "wait", 0);
        host_add_method(k, reinterpret_cast<HostMethod>(host_unpublish), "unpublish", 0);
        return k;
    }();
    return c;
}

RegistryHost *new_registry_host(Rendezvous *r) {
    auto *h = static_cast<RegistryHost *>(host_instantiate(registry_host_class()));
    h->rendezvous = r;
    return h;
}

// Defines load(host, name): requires the module with the host object in
// the global `host`, then requires it once more in a fresh package.loaded
// entry; returns both outcomes.
const char kLoader[] = R"lua(
function load(h, name)
  host = h
  local first = require(name)
  package.loaded[name] = nil
  local ok, again = pcall(require, name)
  return first.value .. " " .. tostring(ok) .. " " .. tostring(again):match("no published module '[%w.]+'")
end
)lua";

// Runs load in a fresh engine; the result, or a description of the failure.
std::string load_in_engine(RegistryHost *host, const char *name) {
    LuaObject *x = lua_create();
    if (!x) return "lua_create failed";
    lua_dostring(x, kLoader);
    Atom args[2];
    args[0].a_type = A_OBJ;
    args[0].a_w.w_obj = &host->header;
    args[1].a_type = A_SYM;
    args[1].a_w.w_sym = host_intern_symbol(name);
    std::string got = "load failed";
    if (lua_docall(x, host_intern_symbol("load"), 2, args) == 0 && lua_lua_isstring(x, -1))
        got = lua_lua_tostring(x, -1);
    host_release_object(&x->header);
    return got;
}

TEST(Registry, UnpublishedOnAnotherThreadWhileAnEngineLoadsIt) {
    ConsoleRecorder console;
    Rendezvous r;
    ModuleSource module("held.elsewhere", {"host:wait()", "return { value = 42 }"});
    RegistryHost *host = new_registry_host(&r);
    int64_t blocks = zelhost_live_blocks();

    std::string got;
    std::thread loader([&] { got = load_in_engine(host, "held.elsewhere"); });
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        r.changed.wait(lock, [&] { return r.holding; });
    }
    module.unpublish();   // on this thread, while the engine runs the module
    EXPECT_EQ(lua_module_get_module(host_intern_symbol("held.elsewhere")), nullptr);
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.unpublished = true;
    }
    r.changed.notify_all();
    loader.join();

    EXPECT_EQ(got, "42 false no published module 'held.elsewhere'");
    EXPECT_EQ(console.errors(), std::vector<std::string>{});
    host_release_object(&host->header);
    EXPECT_LT(zelhost_live_blocks(), blocks);   // the record and its text are gone
}

TEST(Registry, UnpublishedByAHostMethodTheModuleCalls) {
    ConsoleRecorder console;
    Rendezvous r;
    ModuleSource module("held.here", {"host:unpublish()", "return { value = 7 }"});
    r.module = &module;
    RegistryHost *host = new_registry_host(&r);

    EXPECT_EQ(load_in_engine(host, "held.here"), "7 false no published module 'held.here'");
    EXPECT_EQ(module.object(), nullptr);
    EXPECT_EQ(console.errors(), std::vector<std::string>{});
    host_release_object(&host->header);
}

// Each require finds the module as published at that moment (a number
// from its source) or finds none; nothing else.
std::string require_while_churning(std::atomic<int> &found) {
    LuaObject *x = lua_create();
    if (!x) return "lua_create failed";
    lua_dostring(x, R"lua(
function try()
  package.loaded.churn = nil
  local ok, v = pcall(require, "churn")
  if ok then
    return type(v) == "number" and "found" or "odd value " .. tostring(v)
  end
  return v:find("no published module 'churn'", 1, true) and "missing" or v
end
)lua");
    std::string outcome;
    for (int i = 0; i < 500; ++i) {
        lua_settop(lua_getstate(x), 0);
        lua_docall(x, host_intern_symbol("try"), 0, nullptr);
        std::string got = lua_lua_isstring(x, -1) ? lua_lua_tostring(x, -1) : "no result";
        if (got == "found")
            ++found;
        else if (got != "missing")
            outcome = got;
        if (!outcome.empty()) break;
    }
    host_release_object(&x->header);
    return outcome;
}

TEST(Registry, RequiresRaceAPublisher) {
    ConsoleRecorder console;
    constexpr int kReaders = 4;
    std::atomic<int> found{0}, finished{0};
    std::vector<std::string> outcomes(kReaders);
    std::vector<std::thread> readers;
    zel_lua_init();
    for (int t = 0; t < kReaders; ++t)
        readers.emplace_back([t, &found, &finished, &outcomes] {
            outcomes[t] = require_while_churning(found);
            ++finished;
        });
    int published = 0;
    while (finished.load() < kReaders) {
        ModuleSource module("churn", {"return " + std::to_string(published++)});
        std::this_thread::yield();
    }
    for (std::thread &t : readers) t.join();
    std::printf("%d publications, %d requires found one\n", published, found.load());
    for (int t = 0; t < kReaders; ++t) EXPECT_EQ(outcomes[t], "") << "reader " << t;
    EXPECT_EQ(console.errors(), std::vector<std::string>{});
}

} // namespace
