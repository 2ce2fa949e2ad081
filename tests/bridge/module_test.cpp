// The module table, console posting, object errors and warnings, boxes, the
// refusals for lack of stack space, files and the application path.
#include "bridge_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace bridge_test;

// The application path's full name can be replaced for one test; every other
// call reaches the host's own function.
static const char *forced_app_name = nullptr;

// Defined with C linkage and default visibility under the host's own name, so that calls to that
// name can bind to this version. With a forced name set, it answers for the application path
// alone; other paths go on to the host.
extern "C" __attribute__((visibility("default"))) HostError host_path_to_name(int16_t path, const char *filename,
                                                                                char *buffer)
{
    if (forced_app_name && path == host_app_path()) {
        // strncpy adds no terminator when the source fills the count, so the last of the 2048
        // bytes is set by hand.
        std::strncpy(buffer, forced_app_name, 2047);
        buffer[2047] = '\0';
        return HOST_ERR_NONE;
    }
    using Fn = HostError (*)(int16_t, const char *, char *);
    // RTLD_NEXT searches after the object that holds this function. A plain lookup could find this
    // function again and recurse without end. The result is kept, so the search runs once.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "host_path_to_name"));
    return real(path, filename, buffer);
}

namespace {

// The console is declared before the engine, so it is built first and destroyed last, and still
// captures what the engine prints while closing.
class Module : public ::testing::Test {
protected:
    Console console;
    Engine e;
    lua_State *L = e.L();
    // zel is assigned without local, so it is a global that later chunks in the same engine can
    // use.
    void SetUp() override { ASSERT_EQ(e.run("zel = require 'zel'"), ""); }

    std::vector<std::string> posts() const { return console.texts(HOST_CONSOLE_POST); }
    std::vector<std::string> errors() const { return console.texts(HOST_CONSOLE_ERROR); }
};

TEST_F(Module, TableHoldsFunctionsAndConstants)
{
    const char *functions[] = {
        "nobox", "nobox_nogc", "newobject_sprintf", "object_classname", "call", "method", "methodparse",
        "attr", "hashtab", "linklist", "string", "dictionary", "atomarray", "atomarray_nogc", "string_value",
        "classmethods", "classdefine", "post", "object_error", "object_warn", "systimer_gettime",
        "path_createfolder", "path_writefile",
    };
    for (const char *f : functions)
        EXPECT_EQ(e.run(std::string("assert(type(zel.") + f + ") == 'function')"), "") << f;
    // The 27 entries are the 23 functions listed above plus MAC_VERSION, TEXT, FOLD and apppath.
    // Adding an entry to the module means changing this count.
    EXPECT_EQ(e.run("assert(zel.call == zel.method)\n"
                    "assert(zel.MAC_VERSION == true)\n"
                    "assert(zel.TEXT == 1413830740 and zel.FOLD == 1718578276)\n"
                    "assert(type(zel.apppath) == 'string')\n"
                    "local n = 0 for _ in pairs(zel) do n = n + 1 end\n"
                    "assert(n == 27, n)\n"
                    "assert(package.loaded.zel == zel and require 'zel' == zel)\n"),
              "");
}

TEST_F(Module, EveryEnginePreloadsBothModules)
{
    // A second engine is needed because SetUp has already required zel in the fixture's own, which
    // fills package.loaded and the global.
    Engine fresh;
    EXPECT_EQ(fresh.run("assert(type(package.preload.zel) == 'function')\n"
                        "assert(type(package.preload['zel.util']) == 'function')\n"
                        "assert(package.loaded.zel == nil and rawget(_G, 'zel') == nil)\n"),
              "");
}

TEST_F(Module, OpeningTwiceReusesTheTable)
{
    // Clearing package.loaded makes require run the loader again. Getting the same table back
    // shows that it was reused, and the list calls show that object methods still work after the
    // second opening.
    ASSERT_EQ(e.run("local first = zel\n"
                    "package.loaded.zel = nil\n"
                    "assert(require 'zel' == first)\n"
                    "local l = zel.linklist(true)\n"
                    "assert(#l == 0 and l:append() == 0)\n"),
              "");
}

TEST_F(Module, OpenedWithoutAName)
{
    Engine bare;
    lua_State *S = bare.L();
    // require passes the module name as an argument; here the opener is called with none and must
    // still set the global and package.loaded.
    lua_pushcfunction(S, luaopen_zel);
    ASSERT_EQ(lua_pcall(S, 0, 1, 0), 0) << lua_tostring(S, -1);
    ASSERT_TRUE(lua_istable(S, -1));
    lua_getglobal(S, "zel");
    // The global is at -1 and the table the opener returned is at -2; they must be the same table,
    // not two alike.
    EXPECT_TRUE(lua_rawequal(S, -1, -2));
    lua_settop(S, 0);
    EXPECT_EQ(bare.run("assert(package.loaded.zel == zel and type(zel.post) == 'function')"), "");
}

TEST_F(Module, SharesTheGlobalTableWithUtil)
{
    // Covers both load orders: util before zel in the fresh engine, then zel before util in the
    // fixture's engine, where SetUp has loaded zel.
    Engine fresh;
    ASSERT_EQ(fresh.run("local util = require 'zel.util'\n"
                        "local zel = require 'zel'\n"
                        "assert(zel.util == util and _G.zel == zel)\n"
                        "assert(type(zel.post) == 'function')\n"),
              "");
    ASSERT_EQ(e.run("local util = require 'zel.util'\n"
                    "assert(zel.util == util and _G.zel == zel)\n"),
              "");
}

TEST_F(Module, PostJoinsValuesWithTabs)
{
    // A tab follows each value, even the last, and a newline starts another console line: 'a\n',
    // 'b' gives "a" and then a tab, b and a tab. A zero byte ends the output, so the 'e' after
    // 'ab\0cd' is lost. An error raised by __tostring is printed in place of the value, while a
    // __tostring that returns a table drops the value and its tab.
    struct Case {
        const char *call;
        std::vector<std::string> lines;
    } cases[] = {
        {"zel.post('a', 'b')", {"a\tb\t"}},
        {"zel.post(1, 2.5, true, nil)", {"1\t2.5\ttrue\tnil\t"}},
        {"zel.post()", {""}},
        {"zel.post('x\\ny')", {"x", "y\t"}},
        {"zel.post('a\\n', 'b')", {"a", "\tb\t"}},
        {"zel.post('100%d %s')", {"100%d %s\t"}},
        {"zel.post('ab\\0cd', 'e')", {"ab"}},
        {"zel.post(setmetatable({}, {__tostring = function() error('boom', 0) end}), 'after')", {"boom\tafter\t"}},
        {"zel.post(1, setmetatable({}, {__tostring = function() return {} end}), 2)", {"1\t2\t"}},
    };
    for (const auto &c : cases) {
        // Emptied for each case, so that posts() holds the output of one call.
        console.lines.clear();
        ASSERT_EQ(e.run(c.call), "") << c.call;
        EXPECT_EQ(posts(), c.lines) << c.call;
        EXPECT_TRUE(errors().empty()) << c.call;
    }
}

TEST_F(Module, PostCutsLongLines)
{
    // A line is cut to 4095 characters, but the text after the newline is still posted: 5000 z's
    // and "short" give two lines.
    ASSERT_EQ(e.run("zel.post(string.rep('z', 5000) .. '\\n' .. 'short')"), "");
    ASSERT_EQ(posts().size(), 2u);
    EXPECT_EQ(posts()[0], std::string(4095, 'z'));
    EXPECT_EQ(posts()[1], "short\t");
}

TEST_F(Module, PostWithToStringReplaced)
{
    // With the global tostring gone, post must not raise; it posts the text of the failed call
    // instead. tostring is put back before the assert, so the engine is restored even when the
    // check fails.
    ASSERT_EQ(e.run("local saved = tostring\n"
                    "tostring = nil\n"
                    "local ok = pcall(zel.post, 'x')\n"
                    "tostring = saved\n"
                    "assert(ok)\n"),
              "");
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_NE(posts()[0].find("attempt to call"), std::string::npos) << posts()[0];
}

TEST_F(Module, ObjectErrorsAndWarnings)
{
    // The percent signs must come through unchanged, which shows that the text is not used as a
    // format. The newline splits the first message, so two calls give three lines.
    HostObject *o = new_case();
    lua_push_zel_object(L, o, 0);
    lua_setglobal(L, "w");
    ASSERT_EQ(e.run("zel.object_error(w, 'first %s\\nsecond')\n"
                    "zel.object_warn(w, '50% done')\n"),
              "");
    ASSERT_EQ(console.lines.size(), 3u);
    EXPECT_EQ(console.lines[0].kind, HOST_CONSOLE_ERROR);
    EXPECT_EQ(console.lines[0].text, "first %s");
    EXPECT_EQ(console.lines[0].source, o);
    EXPECT_EQ(console.lines[1].text, "second");
    EXPECT_EQ(console.lines[2].kind, HOST_CONSOLE_WARNING);
    EXPECT_EQ(console.lines[2].text, "50% done");
    EXPECT_EQ(console.lines[2].source, o);

    console.lines.clear();
    // A missing object and a bad text are both refused. The last case has both faults and reports
    // argument 2, so the text is checked before the object.
    struct Case {
        const char *call;
        const char *message;
    } cases[] = {
        {"zel.object_error(nil, 'x')", "attempt to call object_error with no object"},
        {"zel.object_warn(5, 'x')", "attempt to call object_error with no object"},
        {"zel.object_error(w)", "bad argument #2 to 'object_error'"},
        {"zel.object_warn(nil, {})", "bad argument #2 to 'object_warn'"},
    };
    for (const auto &c : cases)
        EXPECT_NE(e.run(c.call).find(c.message), std::string::npos) << c.call;
    // Refused calls raise Lua errors and must not print to the console as well.
    EXPECT_TRUE(console.lines.empty());
    host_release_object(o);
}

TEST_F(Module, BoxesFromText)
{
    HostObject *patch = host_create_object(host_intern_symbol("nobox"), host_intern_symbol("patcher"), 0, nullptr);
    ASSERT_NE(patch, nullptr);
    lua_push_zel_object(L, patch, 0);
    lua_setglobal(L, "patch");
    // An unknown class gives nil rather than an error. The text 'probe 100%d' has to reach the box
    // with its percent sign intact.
    ASSERT_EQ(e.run("box = zel.newobject_sprintf(patch, 'probe 100%d')\n"
                    "assert(zel.object_classname(box) == 'probe')\n"
                    "assert(zel.newobject_sprintf(patch, 'nosuchclass') == nil)\n"),
              "");
    ASSERT_EQ(e.run("return box", true), "");
    // The pointer outlasts the stack entry: the global box still holds the wrapper, and the patch
    // owns the box itself.
    HostObject *box = lua_to_zel_object(L, -1);
    lua_settop(L, 0);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(zelhost_patcher_box_text(patch, box), nullptr);
    EXPECT_STREQ(zelhost_patcher_box_text(patch, box), "probe 100%d");

    // Taken after the successful creation, so a box made by one of the refused calls below would
    // change the count.
    int64_t boxes = zelhost_patcher_box_count(patch);
    struct Case {
        const char *call;
        const char *message;
    } cases[] = {
        {"zel.newobject_sprintf(nil, 'probe')", "newobject_sprintf: invalid Zel object"},
        {"zel.newobject_sprintf(patch)", "bad argument #2 to 'newobject_sprintf'"},
        {"zel.newobject_sprintf(patch, {})", "bad argument #2 to 'newobject_sprintf'"},
        {"zel.object_classname('probe')", "object_classname: invalid Zel object"},
    };
    for (const auto &c : cases)
        EXPECT_NE(e.run(c.call).find(c.message), std::string::npos) << c.call;
    EXPECT_EQ(zelhost_patcher_box_count(patch), boxes) << "no box made by a refused call";
    // The box belongs to the patch: collecting its wrapper leaves it.
    ASSERT_EQ(e.run("box = nil collectgarbage()"), "");
    // Asked of the host, because the Lua wrapper is already gone at this point.
    EXPECT_TRUE(host_object_is_live(box));
    host_release_object(patch);
}

TEST_F(Module, StackRefusals)
{
    // Each of these would need more values than the Lua stack can hold.
    struct Case {
        // Appending a list to itself 30000 times fills it without creating further objects. The
        // calls return no values instead of raising, so select gives 0. The expected console text
        // is compared exactly, including the newline that ends the linklist message.
        const char *setup;
        const char *call;
        const char *line;
    } cases[] = {
        {"l = zel.linklist(true) for i = 1, 30000 do l:append(l) end", "return select('#', l:unpack())",
         "Lua: insufficient stack space\n"},
        {"a = zel.atomarray() for i = 1, 30000 do a:append(i) end", "return select('#', a:unpack())",
         "Lua: insufficient stack space"},
        {"d = zel.dictionary(true) for i = 1, 30000 do d['k' .. i] = i end", "return select('#', d:keys())",
         "Lua: insufficient stack space"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(e.run(c.setup), "") << c.setup;
        // Emptied after the setup, so the single error counted below comes from the call.
        console.lines.clear();
        ASSERT_EQ(e.run(c.call, true), "") << c.call;
        EXPECT_EQ(lua_tonumber(L, -1), 0) << c.call;
        lua_settop(L, 0);
        ASSERT_EQ(errors().size(), 1u) << c.call;
        EXPECT_EQ(errors()[0], c.line);
        // The message is posted with no object attached, unlike those from object_error.
        EXPECT_EQ(console.lines[0].source, nullptr);
    }
    // Smaller ones still unpack in full.
    ASSERT_EQ(e.run("local l = zel.linklist(true) for i = 1, 5000 do l:append(l) end\n"
                    "assert(select('#', l:unpack()) == 5000)\n"
                    "local a = zel.atomarray() for i = 1, 5000 do a:append(i) end\n"
                    "local t = {a:unpack()} assert(#t == 5000 and t[5000] == 5000)\n"),
              "");
}

TEST_F(Module, NodePortsBeyondTheStack)
{
    HostObject *patch = host_create_object(host_intern_symbol("nobox"), host_intern_symbol("patcher"), 0, nullptr);
    lua_push_zel_object(L, patch, 0);
    lua_setglobal(L, "patch");
    // The node gets 30000 inputs but just 3 outputs, so outputs() still works while inputs() is
    // refused with no values and one console line.
    ASSERT_EQ(e.run("local a = patch:newbox('probe')\n"
                    "local g = patch:graph()\n"
                    "node = g:nodes()[1]\n"
                    "node:resizeio(30000, 3)\n"
                    "assert(select('#', node:outputs()) == 3)\n"),
              "");
    console.lines.clear();
    ASSERT_EQ(e.run("assert(select('#', node:inputs()) == 0)"), "");
    EXPECT_EQ(errors(), std::vector<std::string>{"Lua: insufficient stack space"});
    host_release_object(patch);
}

TEST_F(Module, NoLeaksAfterAScript)
{
    // The counts are taken with the fixture's engine already running, so they cover its objects
    // too. The second engine is destroyed at the end of the inner block, before the comparison.
    int64_t objects = zelhost_live_objects();
    int64_t blocks = zelhost_live_blocks();
    {
        Engine other;
        // The script mixes objects held by locals, one held by the global keep, and a call under
        // pcall that may fail. What the collector has not yet released must go when the engine
        // closes.
        ASSERT_EQ(other.run("local zel = require 'zel'\n"
                            "local p = zel.nobox('probe', 1, 2)\n"
                            "zel.attr(p, 'alist', {1, 'two', 3})\n"
                            "assert(#zel.attr(p, 'alist') == 3)\n"
                            "assert(zel.attr(p, 'along') == 0)\n"
                            "pcall(zel.attr, p, 'args')\n"
                            "local d = zel.dictionary(true)\n"
                            "d.list = {1, 2, 3}\n"
                            "d.name = 'x'\n"
                            "local sub = zel.dictionary(true) sub.v = 1 d:appenddictionary('sub', sub)\n"
                            "assert(#d:keys() >= 0)\n"
                            "local t = d.list\n"
                            "local a = zel.atomarray(1, 2, 3)\n"
                            "local s = zel.string('abc', true)\n"
                            "assert(s:value() == 'abc')\n"
                            "local l = zel.linklist(true) l:append(p, a)\n"
                            "local h = zel.hashtab(7, true)\n"
                            "keep = zel.nobox('probe')\n"),
                  "");
    }
    EXPECT_EQ(zelhost_live_objects(), objects);
    EXPECT_EQ(zelhost_live_blocks(), blocks);
}

TEST_F(Module, ApplicationPath)
{
    char name[2048];
    ASSERT_EQ(host_path_to_name(host_app_path(), "", name), HOST_ERR_NONE);
    // sep points at the colon of the first ":/", so sep + 1 is the path from its slash onward.
    const char *sep = std::strstr(name, ":/");
    ASSERT_NE(sep, nullptr);
    EXPECT_STREQ(get_module_path()->s_name, sep + 1);
    ASSERT_EQ(e.run("return zel.apppath", true), "");
    EXPECT_STREQ(lua_tostring(L, -1), sep + 1);
    lua_settop(L, 0);

    // The cut is at the first ":/", so "vol:/a:/b" gives "/a:/b" and a later one stays. Names
    // without ":/" are returned whole, as with "Disk:Folder:App".
    struct Case {
        const char *full;
        const char *path;
    } cases[] = {
        {"Macintosh HD:/Applications/Host", "/Applications/Host"},
        {"vol:/a:/b", "/a:/b"},
        {"/already/plain", "/already/plain"},
        {"Disk:Folder:App", "Disk:Folder:App"},
        {"", ""},
    };
    for (const auto &c : cases) {
        // The path changes with the forced name, so get_module_path must ask the host again on
        // each call rather than keep an earlier answer.
        forced_app_name = c.full;
        EXPECT_STREQ(get_module_path()->s_name, c.path) << c.full;
        // Reset before the next case. EXPECT does not leave the function on failure, so this line
        // is still reached.
        forced_app_name = nullptr;
    }
}

class Files : public Module {
protected:
    std::string dir;
    int16_t id = 0;
    void SetUp() override
    {
        // This override replaces the one in Module, so the base version has to be called to load
        // zel.
        Module::SetUp();
        // mkdtemp writes the final name into its argument, so this must be a writable array, not a
        // pointer to a literal.
        char tmpl[] = "/tmp/zelbridgeXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        id = zelhost_register_folder(dir.c_str());
        ASSERT_NE(id, 0);
        // Scripts receive the folder as the numeric id the host gave it, not as a path.
        lua_pushinteger(L, id);
        lua_setglobal(L, "dir");
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // A file that cannot be opened reads as an empty string, so tests that expect empty content
    // need another check that the file exists.
    static std::string slurp(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(Files, WriteTruncatesAnOlderLongerFile)
{
    // The second write is shorter and holds a zero byte. The file must end up as "short", with
    // nothing after the zero and none of the 100 earlier characters left. The call returns no
    // values.
    ASSERT_EQ(e.run("zel.path_writefile('note.txt', dir, zel.TEXT, string.rep('x', 100))\n"
                    "assert(select('#', zel.path_writefile('note.txt', dir, zel.TEXT, 'short\\0hidden')) == 0)\n"),
              "");
    EXPECT_EQ(slurp(dir + "/note.txt"), "short");
    EXPECT_EQ(zelhost_open_files(), 0);
    EXPECT_EQ(zelhost_live_handles(), 0);
}

TEST_F(Files, RefusedNamesWriteNothing)
{
    // The names climb out of the folder, go into a subfolder, or are the parent itself. The calls
    // return nothing rather than raising an error.
    for (const char *name : {"../escape.txt", "sub/file.txt", ".."}) {
        ASSERT_EQ(e.run(std::string("assert(select('#', zel.path_writefile('") + name +
                        "', dir, zel.TEXT, 'x')) == 0)"),
                  "")
            << name;
    }
    // Looks beside the folder, where '../escape.txt' would have landed.
    EXPECT_NE(access((dir + "/../escape.txt").c_str(), F_OK), 0);
    EXPECT_EQ(zelhost_open_files(), 0);
    // Wrong arguments do raise Lua errors, unlike the refused names above.
    EXPECT_NE(e.run("zel.path_writefile('a.txt', dir, zel.TEXT)").find("bad argument #4"), std::string::npos);
    EXPECT_NE(e.run("zel.path_writefile('a.txt', 'dir', zel.TEXT, 'x')").find("bad argument #2"),
              std::string::npos);
}

TEST_F(Files, SymbolicLinksDoNotLeadOutOfTheFolder)
{
    // Beside the folder: a file and a folder that links inside it point to.
    std::string outside = dir + "-outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the links are used.
        std::ofstream(outside + "/victim.txt") << "keep";
    }
    ASSERT_EQ(mkdir((dir + "/real").c_str(), 0777), 0);
    // Covers a link to an existing file, to a missing file, to the outside folder itself (the
    // empty target adds nothing to its path) and to a missing folder.
    struct {
        const char *link, *target;
    } links[] = {
        {"tofile.txt", "/victim.txt"}, {"dangling.txt", "/made.txt"}, {"todir", ""}, {"nowhere", "/none"},
    };
    for (const auto &l : links)
        ASSERT_EQ(symlink((outside + l.target).c_str(), (dir + "/" + l.link).c_str()), 0) << l.link;
    // This link stays inside the folder and must be accepted, so links are not refused as such.
    ASSERT_EQ(symlink((dir + "/real").c_str(), (dir + "/within").c_str()), 0);

    // 'within' gives the same id as 'real', because both name one folder after the link is
    // followed. The four refused calls return no values or 0.
    ASSERT_EQ(e.run("assert(select('#', zel.path_writefile('tofile.txt', dir, zel.TEXT, 'overwritten')) == 0)\n"
                    "assert(select('#', zel.path_writefile('dangling.txt', dir, zel.TEXT, 'made')) == 0)\n"
                    "assert(zel.path_createfolder(dir, 'todir') == 0)\n"
                    "assert(zel.path_createfolder(dir, 'nowhere') == 0)\n"
                    "within = zel.path_createfolder(dir, 'within')\n"
                    "assert(within ~= 0 and within == zel.path_createfolder(dir, 'real'))\n"),
              "");
    // The untouched file shows that nothing was written through the link; the two checks after it
    // show that neither dangling link caused its target to be made.
    EXPECT_EQ(slurp(outside + "/victim.txt"), "keep");
    EXPECT_NE(access((outside + "/made.txt").c_str(), F_OK), 0);
    EXPECT_NE(access((outside + "/none").c_str(), F_OK), 0);
    EXPECT_EQ(zelhost_open_files(), 0);
    std::vector<std::string> errs = errors();
    // One error for each refused call, in call order; the accepted 'within' link adds none.
    ASSERT_EQ(errs.size(), 4u);
    EXPECT_NE(errs[0].find("tofile.txt is a symbolic link"), std::string::npos) << errs[0];
    EXPECT_NE(errs[1].find("dangling.txt is a symbolic link"), std::string::npos) << errs[1];
    EXPECT_NE(errs[2].find("outside"), std::string::npos) << errs[2];
    EXPECT_NE(errs[3].find("nowhere is a symbolic link"), std::string::npos) << errs[3];
    // The outside folder lies beside dir, so TearDown does not remove it. An ASSERT that fails
    // earlier leaves the function before this cleanup.
    std::string cmd = "rm -rf '" + outside + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST_F(Files, FoldersAreMadeInsideAFolder)
{
    // The returned id is used straight away as the folder for a write, which shows that it is a
    // working id. Climbing out and an unknown folder id both give 0.
    ASSERT_EQ(e.run("sub = zel.path_createfolder(dir, 'inner')\n"
                    "assert(sub ~= 0 and sub ~= dir)\n"
                    "zel.path_writefile('f.txt', sub, zel.TEXT, 'inside')\n"
                    "assert(zel.path_createfolder(dir, '../out') == 0)\n"
                    "assert(zel.path_createfolder(-5, 'x') == 0)\n"),
              "");
    EXPECT_EQ(slurp(dir + "/inner/f.txt"), "inside");
    // A string in place of the folder id is an argument error, not a result of 0.
    EXPECT_NE(e.run("zel.path_createfolder('x', 'y')").find("bad argument #1"), std::string::npos);
}

} // namespace
