// Library opening, the preload table, listings, native openers and
// searchers, and the module registry.
#include <cstring>
#include <string>

#include "engine_support.h"

namespace {

Symbol *S(const char *t) { return host_intern_symbol(t); }

// The openers are plain C functions with no state of their own, so they record their calls in
// these two globals. A test that checks the count must zero it first, since an earlier test in the
// same process may have raised it.
int g_opened = 0;
std::string g_opened_with;

// The single return value is what require keeps in package.loaded, so a second require of the same
// name gets "opened" back without another call. luaL_optstring yields "" when no name is passed,
// so a missing argument shows up as an empty g_opened_with instead of an error.
int counting_opener(lua_State *L) {
    ++g_opened;
    g_opened_with = luaL_optstring(L, 1, "");
    lua_pushstring(L, "opened");
    return 1;
}

// luaL_error prefixes a source position only when the calling function is Lua code. Here the
// caller is a C function, so the message is exactly "cannot open", which lets a test compare the
// whole printed line.
int failing_opener(lua_State *L) { return luaL_error(L, "cannot open"); }

// Returning nothing counts as "not found, no message" to require, which moves on to the next
// searcher. The tests only look for its address in package.loaders.
int null_searcher(lua_State *) { return 0; }

// The listing travels as the object's argument pointer with no count, so it must end in nullptr.
// The result is null when the module is refused. Otherwise the caller must release it, or its name
// stays registered for later tests.
LuaModule *publish(const char *name, const char *const *listing) {
    return reinterpret_cast<LuaModule *>(host_create_object_raw(S("nobox"), S("lua_module"), S(name),
                                                               const_cast<char **>(listing), nullptr, nullptr,
                                                               nullptr, nullptr, nullptr, nullptr));
}

} // namespace

TEST_F(EngineTest, PreloadHoldsEveryBuiltinModuleAndNoneIsLoaded) {
    // ZEL_PRELOAD_NAMES is the build's list of built-in modules.
    std::string names = ZEL_PRELOAD_NAMES;
    // The chunk takes the list as its vararg and returns four values: names listed, entries in
    // package.preload, listed names without a function, and listed names already loaded. Equal
    // counts with nothing missing rule out extra entries too: for "a,b," n is 2, and a stray third
    // entry would make total 3.
    std::string code = "local want, n, missing, loaded = ..., 0, {}, 0\n"
                       "for name in want:gmatch('[^,]+') do\n"
                       "  n = n + 1\n"
                       "  if type(package.preload[name]) ~= 'function' then missing[#missing + 1] = name end\n"
                       "  if package.loaded[name] then loaded = loaded + 1 end\n"
                       "end\n"
                       "local total = 0 for _ in pairs(package.preload) do total = total + 1 end\n"
                       "return n, total, table.concat(missing, ' '), loaded";
    lua_State *L = this->L();
    ASSERT_EQ(luaL_loadstring(L, code.c_str()), 0);
    lua_pushstring(L, names.c_str());
    ASSERT_EQ(lua_pcall(L, 1, 4, 0), 0) << lua_tostring(L, -1);
    EXPECT_EQ(lua_tointeger(L, 1), lua_tointeger(L, 2));
    EXPECT_STREQ(lua_tostring(L, 3), "");
    EXPECT_EQ(lua_tointeger(L, 4), 0);
    // The trailing comma ends the match at the end of a name, so "json," is not satisfied by
    // "json.util,". It also means the last name in the list must be followed by a comma.
    for (const char *must : {"lpeg,", "re,", "json,", "json.decode.composite,", "json.util,"})
        EXPECT_NE(names.find(must), std::string::npos) << must;
    lua_settop(L, 0);
}

// Each case runs in a fresh engine, whose preload entries are made as they
// are first needed: whatever a script does first, the table must behave as
// one that held every entry from the start.  want is the number of built-in
// modules, and each script returns true or a description of what it saw.
struct PreloadCase {
    const char *name;
    const char *script;
};
// The cases differ in the first operation that touches the table: pairs, next, a lookup, an
// assignment, rawset, rawget or a metatable. The metatable cases rely on Lua consulting __index
// and __newindex only for absent keys: assigning re must store false directly, while other must
// reach the handler, so seen ends as 'other' and not 're'.
const PreloadCase kPreloadCases[] = {
    {"traversed first", "local n = 0 for k, v in pairs(package.preload) do\n"
                        "  if type(v) ~= 'function' then return k .. ' is a ' .. type(v) end n = n + 1 end\n"
                        "return n == want or n .. ' entries'"},
    {"next first", "local k, v = next(package.preload) return type(v) == 'function' or tostring(k)"},
    {"traversed after one lookup", "local open = package.preload.lpeg\n"
                                   "local n = 0 for k in pairs(package.preload) do n = n + 1 end\n"
                                   "return n == want and package.preload.lpeg == open or n .. ' entries'"},
    {"removed before any lookup", "package.preload.lpeg = nil\n"
                                  "local n = 0 for k in pairs(package.preload) do n = n + 1 end\n"
                                  "if n ~= want - 1 then return n .. ' entries' end\n"
                                  "return not pcall(require, 'lpeg') or 'lpeg still loads'"},
    {"replaced by rawset", "rawset(package.preload, 'json', function() return 'mine' end)\n"
                           "return require 'json' == 'mine' or 'the built-in json loaded'"},
    {"found by rawget", "return type(rawget(package.preload, 'zel.util')) == 'function' or 'no zel.util'"},
    {"a new name among them", "package.preload.mine = function() return 1 end\n"
                              "local n = 0 for k in pairs(package.preload) do n = n + 1 end\n"
                              "return n == want + 1 or n .. ' entries'"},
    {"under an __index", "setmetatable(package.preload, { __index = function() return 'meta' end })\n"
                         "return type(package.preload.re) == 'function' and package.preload.nothing == 'meta'"},
    {"under a __newindex", "local seen\n"
                           "setmetatable(package.preload, { __newindex = function(t, k) seen = k end })\n"
                           "package.preload.re = false package.preload.other = 1\n"
                           "return package.preload.re == false and seen == 'other' or tostring(seen)"},
};

TEST(PreloadEntries, AFreshEngineBehavesAsIfItHeldEveryEntry) {
    std::string names = ZEL_PRELOAD_NAMES;
    int want = 0;
    // Each name ends with a comma, so counting commas counts modules: "a,b," gives 2.
    for (char c : names) want += c == ',';
    for (const PreloadCase &c : kPreloadCases) {
        LuaObject *x = lua_create();
        ASSERT_NE(x, nullptr);
        lua_State *L = lua_getstate(x);
        lua_pushinteger(L, want);
        lua_setglobal(L, "want");
        ASSERT_EQ(luaL_loadstring(L, c.script), 0) << c.name;
        // Only the boolean true passes. A string is the script's account of what it saw, and the
        // "false" fallback is needed because lua_tostring gives null for a boolean or nil.
        // ADD_FAILURE does not leave the loop, so the engine is still released and the remaining
        // cases run.
        if (lua_pcall(L, 0, 1, 0) != 0)
            ADD_FAILURE() << c.name << ": " << lua_tostring(L, -1);
        else if (lua_type(L, -1) != LUA_TBOOLEAN || !lua_toboolean(L, -1))
            ADD_FAILURE() << c.name << ": " << (lua_tostring(L, -1) ? lua_tostring(L, -1) : "false");
        host_release_object(&x->header);
    }
}

TEST_F(EngineTest, ListingModulesLoadOnceWithoutFiles) {
    // With both paths empty the file searchers have nothing to try, so a successful require proves
    // the module came from inside the engine. The braces in the re pattern capture the matched
    // text; without them match would return the position after it, 4, instead of "abc".
    run("package.path = '' package.cpath = ''\n"
        "local re = require 're'\n"
        "local again = require 're'\n"
        "local json = require 'json'\n"
        "return re == again, re.match('abc', '{[a-z]+}'), json.encode({1, 2})");
    EXPECT_TRUE(lua_toboolean(L(), 1));
    EXPECT_STREQ(lua_tostring(L(), 2), "abc");
    EXPECT_STREQ(lua_tostring(L(), 3), "[1,2]");
}

TEST_F(EngineTest, StandardLibrariesAreOpen) {
    run("return type(string.format), type(table.insert), type(io.write), type(os.time), type(math.floor),"
        " type(debug.traceback), type(package.loadlib), type(coroutine.create)");
    for (int i = 1; i <= 8; ++i) EXPECT_STREQ(lua_tostring(L(), i), "function") << i;
}

TEST(EngineListingReader, SkipsEmptyPieces) {
    // lua_load takes a piece of length zero as the end of the chunk, so a reader that handed over
    // the empty strings would cut the source after "return ". Skipping them gives return 1 + 41,
    // hence 42.
    const char *src[] = {"return ", "", "1 +", "", " 41", nullptr};
    lua_State *L = luaL_newstate();
    ListingReaderState reader{src, 0};
    ASSERT_EQ(lua_load(L, ListingReader, &reader, "m"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_close(L);
}

TEST_F(EngineTest, PreloadlibRunsTheOpenerOnceWithItsName) {
    g_opened = 0;
    lua_State *L = this->L();
    // A leftover value shows that preloadlib clears the whole stack and not just what it pushed
    // itself.
    lua_pushinteger(L, 1);
    lua_zel_preloadlib(L, counting_opener, "mymod");
    EXPECT_EQ(lua_gettop(L), 0);
    run("local a = require 'mymod' local b = require 'mymod' return a, a == b");
    // One call in total also shows that registering does not run the opener: a run at registration
    // plus one at the first require would give 2.
    EXPECT_EQ(g_opened, 1);
    EXPECT_EQ(g_opened_with, "mymod");
    EXPECT_STREQ(lua_tostring(L, 1), "opened");
    EXPECT_TRUE(lua_toboolean(L, 2));
}

TEST_F(EngineTest, OpenlibEmptiesTheStack) {
    g_opened = 0;
    lua_State *L = this->L();
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    lua_zel_openlib(L, counting_opener, "now");
    EXPECT_EQ(g_opened, 1);
    EXPECT_EQ(lua_gettop(L), 0);
    // The opener's failure is caught and printed to standard output, not to the console lines the
    // fixture collects, so the output has to be captured here.
    testing::internal::CaptureStdout();
    lua_zel_openlib(L, failing_opener, "bad");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error: cannot open\n");
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(EngineTest, AddLoaderInsertsSecond) {
    lua_State *L = this->L();
    // Unlike openlib and preloadlib, add_loader must keep the caller's values, so the 5 has to
    // survive the call.
    lua_pushinteger(L, 5);
    lua_zel_add_loader(L, null_searcher);
    EXPECT_EQ(lua_gettop(L), 1);
    lua_settop(L, 0);
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "loaders");
    // Slot 1 stays with Lua's preload searcher. Inserting at 2 shifts the registry searcher from 2
    // to 3, and the index -2 below reaches the loaders table beneath the function just pushed.
    lua_rawgeti(L, -1, 2);
    EXPECT_EQ(lua_tocfunction(L, -1), null_searcher);
    lua_rawgeti(L, -2, 3);
    EXPECT_EQ(lua_tocfunction(L, -1), lua_module_find);   // installed at creation
    lua_settop(L, 0);

    // A broken package table is reported, not fatal.
    run("package.loaders = nil");
    lua_zel_add_loader(L, null_searcher);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.rfind("lua error loading adding loader: ", 0), 0u);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(EngineTest, PublishedModulesAreFoundByEveryEngine) {
    const char *first[] = {"local name = ...", "count = (count or 0) + 1", "return { name = name, v = 1 }", nullptr};
    const char *second[] = {"return { v = 2 }", nullptr};
    LuaModule *a = publish("test.published", first);
    // Both modules carry the same name; the first one published is the one found, and the second
    // still gets created.
    LuaModule *b = publish("test.published", second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(lua_module_get_module(S("test.published")), a);
    EXPECT_STREQ(lua_module_get_buffer(a), "local name = ...\ncount = (count or 0) + 1\nreturn { name = name, v = 1 }\n");
    // require passes the module name as the chunk's vararg, which becomes m.name. count is a
    // global of this engine and stays 1 because the second require is answered from
    // package.loaded.
    run("local m = require 'test.published' local again = require 'test.published'"
        " return m.name, m.v, count, m == again");
    EXPECT_STREQ(lua_tostring(L(), 1), "test.published");
    EXPECT_EQ(lua_tointeger(L(), 2), 1);
    EXPECT_EQ(lua_tointeger(L(), 3), 1);
    EXPECT_TRUE(lua_toboolean(L(), 4));
    lua_settop(L(), 0);

    // A second engine created later finds it too.
    LuaObject *y = lua_create();
    lua_dostring(y, "return require('test.published').v");
    EXPECT_EQ(lua_tointeger(lua_getstate(y), -1), 1);
    host_release_object(&y->header);

    // Freeing the registered module leaves no name leading to it.
    host_release_object(&a->header);
    // The second module is still alive here, yet it does not take over the name: a duplicate is
    // never registered in place of the first.
    EXPECT_EQ(lua_module_get_module(S("test.published")), nullptr);
    host_release_object(&b->header);

    // The freed name is free again: a later module under it is the one found.
    const char *third[] = {"return { v = 3 }", nullptr};
    LuaModule *c = publish("test.published", third);
    EXPECT_EQ(lua_module_get_module(S("test.published")), c);
    // The fixture's engine still has the first module's table in package.loaded, so only a fresh
    // engine shows which module the name now leads to.
    LuaObject *z = lua_create();
    lua_dostring(z, "return require('test.published').v");
    EXPECT_EQ(lua_tointeger(lua_getstate(z), -1), 3);
    host_release_object(&z->header);
    host_release_object(&c->header);
    EXPECT_EQ(lua_module_get_module(S("test.published")), nullptr);
}

TEST_F(EngineTest, RegistryMissesAndErrors) {
    EXPECT_EQ(lua_module_get_module(S("never.published")), nullptr);
    EXPECT_EQ(lua_module_get_module(nullptr), nullptr);
    run("local ok, msg = pcall(require, 'never.published') return ok, msg");
    EXPECT_FALSE(lua_toboolean(L(), 1));
    std::string msg = lua_tostring(L(), 2);
    // The order of these parts follows the order of the searchers: preload, then the registry,
    // then files.
    EXPECT_NE(msg.find("\n\tno field package.preload['never.published']\n\tno published module 'never.published'\n\tno file"),
              std::string::npos)
        << msg;
    lua_settop(L(), 0);

    const char *broken[] = {"return +", nullptr};
    LuaModule *m = publish("test.broken", broken);
    run("local ok, msg = pcall(require, 'test.broken') return msg");
    // Named by its module name, not by its first line.
    EXPECT_EQ(std::string(lua_tostring(L(), 1)).find("error loading module: [string \"test.broken\"]:1:"), 0u)
        << lua_tostring(L(), 1);
    lua_settop(L(), 0);
    host_release_object(&m->header);

    // The searcher's own argument check.
    lua_pushcfunction(L(), lua_module_find);
    // The searcher is called directly because require would convert the number to a string before
    // any searcher saw it.
    lua_pushinteger(L(), 3);
    EXPECT_EQ(lua_pcall(L(), 1, 1, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L(), -1), "lua.module_find: invalid arguments");
    lua_settop(L(), 0);
}

TEST_F(EngineTest, BuiltinModulesWinOverTheRegistry) {
    const char *fake[] = {"return 'fake'", nullptr};
    LuaModule *m = publish("re", fake);
    // The preload searcher comes before the registry's, so the published chunk never runs; if it
    // did, the type would be "string".
    run("return type(require 're')");
    EXPECT_STREQ(lua_tostring(L(), 1), "table");
    host_release_object(&m->header);
}

TEST_F(EngineTest, OverlongModuleNameIsRefused) {
    // These two lengths pin the boundary: 64 characters are refused with one console error and
    // leave nothing registered, while 63 are accepted and can be looked up.
    std::string name(64, 'n');
    const char *src[] = {"return 1", nullptr};
    EXPECT_EQ(publish(name.c_str(), src), nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, HOST_CONSOLE_ERROR);
    EXPECT_EQ(lua_module_get_module(S(name.c_str())), nullptr);
    std::string fits(63, 'n');
    LuaModule *m = publish(fits.c_str(), src);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(lua_module_get_module(S(fits.c_str())), m);
    host_release_object(&m->header);
}
