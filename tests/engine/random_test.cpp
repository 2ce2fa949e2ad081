// math.random: each engine draws from a generator of its own, and a seed
// draws what stock Lua 5.1 draws on this platform (rand() after srand()).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_support.h"

namespace {

// What math.random() gives for rand()'s next value, as Lua 5.1 makes it.
double lua_random_of(int r) { return static_cast<double>(r % RAND_MAX) / static_cast<double>(RAND_MAX); }

// The process's own rand() after srand(seed): the sequence an engine seeded
// with seed must draw.
std::vector<double> reference(int seed, int n) {
    std::srand(static_cast<unsigned>(seed));
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back(lua_random_of(std::rand()));
    return out;
}

class Engine {
public:
    Engine() : x_(lua_create()) {}
    ~Engine() { host_release_object(&x_->header); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    void seed(int s) { call("math.randomseed(" + std::to_string(s) + ")", 0); }
    std::vector<double> draw(int n) {
        lua_State *L = lua_getstate(x_);
        call("local t = {} for i = 1, " + std::to_string(n) + " do t[i] = math.random() end return unpack(t)", n);
        std::vector<double> out;
        for (int i = 1; i <= n; ++i) out.push_back(lua_tonumber(L, i));
        lua_settop(L, 0);
        return out;
    }
    std::string output(const std::string &code) {
        lua_State *L = lua_getstate(x_);
        call(code, 1);
        std::string s = lua_tostring(L, -1);
        lua_settop(L, 0);
        return s;
    }

private:
    void call(const std::string &code, int results) {
        lua_State *L = lua_getstate(x_);
        lua_settop(L, 0);
        ASSERT_EQ(luaL_loadstring(L, code.c_str()), 0);
        ASSERT_EQ(lua_pcall(L, 0, results, 0), 0) << lua_tostring(L, -1);
    }
    LuaObject *x_;
};

std::vector<double> concat(std::vector<double> a, const std::vector<double> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(Random, EachEngineDrawsItsOwnSequence) {
    Engine a, b, fresh;
    a.seed(42);
    std::vector<double> a1 = a.draw(3);
    b.seed(7);
    std::vector<double> b1 = b.draw(4);
    // The host's own use of rand() touches no engine either.
    std::srand(99);
    (void)std::rand();
    std::vector<double> a2 = a.draw(3);
    b.seed(7);
    std::vector<double> b2 = b.draw(4);
    EXPECT_EQ(concat(a1, a2), reference(42, 6));
    EXPECT_EQ(b1, reference(7, 4));
    EXPECT_EQ(b2, b1) << "seeding again starts the sequence again";
    // An engine never seeded draws what rand() draws unseeded, whatever the
    // others did meanwhile.
    EXPECT_EQ(fresh.draw(5), reference(1, 5));
}

// Stock lua5.1, where it is installed, draws the same numbers for a seed,
// for each form of math.random.
TEST(Random, SameNumbersAsLua51) {
    const char *lua51 = "/usr/bin/lua5.1";
    if (access(lua51, X_OK) != 0) GTEST_SKIP() << lua51 << " is not installed";
    const std::string code = "local out = {} "
                             "for _, seed in ipairs{ 0, 1, 42, -7, 2147483647 } do "
                             "  math.randomseed(seed) "
                             "  for i = 1, 3 do out[#out + 1] = string.format('%.17g', math.random()) end "
                             "  out[#out + 1] = math.random(10) .. ' ' .. math.random(3, 9) .. ' ' .. math.random(-5, 5) "
                             "end "
                             "return table.concat(out, '\\n')";
    Engine engine;
    std::string ours = engine.output(code);
    std::string command = std::string(lua51) + " -e \"io.write((function() " + code + " end)())\"";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string theirs;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) theirs.append(buf, n);
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(ours, theirs);
    EXPECT_GT(ours.size(), 100u);
}
