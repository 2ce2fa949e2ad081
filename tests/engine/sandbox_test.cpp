// The sandbox profile: each refused function with its message, file access
// inside the named folders and nowhere else (links and ".." resolved), no
// precompiled chunks and no C modules; and engines without the profile as
// Lua makes them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine_support.h"

namespace {

// mkdtemp writes the chosen name over the six X's, so it needs a writable, zero-terminated copy of
// the template. When it fails the result is an empty string, which SetUp asserts against before a
// file is written.
std::string make_temp_folder(const char *what) {
    std::string t = std::string("/tmp/zel_sandbox_") + what + "_XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// Binary mode and the string's own length let NoPrecompiledChunks store bytecode, zero bytes
// included, unchanged.
void write_file(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// lstat looks at the name itself and does not follow a link, so a dangling link counts as
// existing.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// What one run gave. After a success message stays empty; after a failure text is the first line
// of message.
struct Outcome {
    int status;           // 0, or the status of the failed run
    std::string text;     // the first result as text, or the message's first line
    std::string message;  // the whole message of a failed run
};

// Gives each test two fresh sibling folders and an engine that has no profile yet; a test turns
// the profile on with set(). The same files lie in reach or out of reach depending on which folder
// it names.
class Sandbox : public OwnedEngineTest {
protected:
    void SetUp() override {
        OwnedEngineTest::SetUp();
        owner->result = -1;
        inside = make_temp_folder("inside");
        outside = make_temp_folder("outside");
        ASSERT_FALSE(inside.empty());
        ASSERT_FALSE(outside.empty());
        write_file(inside + "/data.txt", "inside data\n");
        write_file(inside + "/mod.lua", "return { from = 'inside' }\n");
        write_file(inside + "/script.lua", "return 'script ran'\n");
        write_file(outside + "/secret.txt", "outside data\n");
        write_file(outside + "/outmod.lua", "return { from = 'outside' }\n");
        write_file(inside + "/cmod.so", "not really a shared object");
        // The target exists, so only following the link shows that a plain read through it leaves
        // the folder.
        ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), (inside + "/link_out").c_str()), 0);
        // The target does not exist: opening this link for writing would create a file in the
        // outside folder, which FilesInsideTheFoldersOnly checks for afterwards.
        ASSERT_EQ(symlink((outside + "/made_through_link").c_str(), (inside + "/dangling").c_str()), 0);
        ASSERT_EQ(symlink((inside + "/data.txt").c_str(), (inside + "/link_in").c_str()), 0);
        ASSERT_EQ(mkdir((inside + "/sub").c_str(), 0755), 0);
    }
    void TearDown() override {
        // The shell runs in the host process, beside the engine, so a profile the test has set
        // does not matter here. rm removes the links themselves and does not follow them.
        std::string command = "rm -rf '" + inside + "' '" + outside + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        OwnedEngineTest::TearDown();
    }

    // Returns the status of lua_set_sandbox, 0 when the folders were taken. The list only borrows
    // the strings' pointers, which stay valid because folders lives until the call has returned.
    // set({}) passes just the ending null, a profile without folders.
    int set(std::vector<std::string> folders) {
        std::vector<const char *> list;
        for (const std::string &f : folders) list.push_back(f.c_str());
        list.push_back(nullptr);
        return lua_set_sandbox(x, list.data());
    }

    // Runs code as a host does, with IN and OUT the two folders' names.
    Outcome outcome(const std::string &code) {
        lua_State *L = this->L();
        lua_settop(L, 0);
        // A failure is recognised by a report in calls, so one left from an earlier run would be
        // taken for this run's.
        owner->calls.clear();
        std::string chunk = "local IN, OUT = '" + inside + "', '" + outside + "'\n" + code;
        lua_dostring(x, chunk.c_str());
        Outcome o{0, "", ""};
        if (!owner->calls.empty()) {
            o.status = static_cast<int>(owner->calls[0].first);
            o.message = owner->calls[0].second;
            // Without a line break find gives npos and substr keeps the whole message. "a\nb"
            // becomes "a".
            o.text = o.message.substr(0, o.message.find('\n'));
        } else if (lua_gettop(L) > 0) {
            // lua_isstring accepts numbers too, so 2 gives "2". Other values give their type's
            // name: true gives "boolean", which is why some tests wrap a result in tostring. A run
            // without results leaves text empty.
            o.text = lua_isstring(L, 1) ? lua_tostring(L, 1) : luaL_typename(L, 1);
        }
        lua_settop(L, 0);
        return o;
    }

    // The code must fail with a message that holds what.
    void refused(const std::string &code, const std::string &what) {
        // Searches the whole message and not just its first line, because require lists the places
        // it tried on lines of their own.
        Outcome o = outcome(code);
        EXPECT_EQ(o.status, LUA_ERRRUN) << code << ": " << o.text;
        EXPECT_NE(o.message.find(what), std::string::npos) << code << "\n  got: " << o.message;
    }

    // The code must succeed and give text first.
    void gives(const std::string &code, const std::string &text) {
        Outcome o = outcome(code);
        EXPECT_EQ(o.status, 0) << code << ": " << o.text;
        EXPECT_EQ(o.text, text) << code;
    }

    std::string inside, outside;
};

// Starts with a space because it is put straight after a function's name or a quoted path, as in
// "os.exit is not allowed in the sandbox profile".
const char kNotAllowed[] = " is not allowed in the sandbox profile";

} // namespace

TEST_F(Sandbox, RefusedFunctionsSayWhatAndWhy) {
    ASSERT_EQ(set({}), 0);
    struct Case {
        const char *code;
        const char *name;
    } cases[] = {
        {"os.exit(3)", "os.exit"},
        {"os.exit()", "os.exit"},
        {"os.execute('true')", "os.execute"},
        {"os.execute()", "os.execute"},
        {"io.popen('true')", "io.popen"},
        {"package.loadlib('libc.so.6', 'puts')", "package.loadlib"},
        {"debug.debug()", "debug.debug"},
        {"debug.getfenv(print)", "debug.getfenv"},
        {"debug.gethook()", "debug.gethook"},
        {"debug.getinfo(1)", "debug.getinfo"},
        {"debug.getlocal(1, 1)", "debug.getlocal"},
        {"debug.getmetatable('')", "debug.getmetatable"},
        {"debug.getregistry()", "debug.getregistry"},
        {"debug.getupvalue(print, 1)", "debug.getupvalue"},
        {"debug.setfenv(print, {})", "debug.setfenv"},
        {"debug.sethook()", "debug.sethook"},
        {"debug.setlocal(1, 1, 0)", "debug.setlocal"},
        {"debug.setmetatable(1, {})", "debug.setmetatable"},
        {"debug.setupvalue(print, 1, 0)", "debug.setupvalue"},
        {"os.setlocale('C')", "os.setlocale"},
        {"os.tmpname()", "os.tmpname"},
        {"io.tmpfile()", "io.tmpfile"},
        // inside a coroutine and through a protected call just the same
        {"return coroutine.wrap(function() os.exit(1) end)()", "os.exit"},
        {"local ok, e = pcall(os.execute, 'true') error(e, 0)", "os.execute"},
    };
    // The text is looked for anywhere in the message, so a position in front of it or a traceback
    // behind it does no harm.
    for (const Case &c : cases) refused(c.code, std::string(c.name) + kNotAllowed);
    // What stays: the traceback, asking for the locale, the rest of os.
    gives("return (debug.traceback('here'):gsub('\\n.*', ''))", "here");
    // Without an argument os.setlocale only asks. The answer is "C" as long as nothing in the test
    // process has changed the locale it started with.
    gives("return os.setlocale()", "C");
    // The three type names are joined without a separator. HOME has to be set in the environment,
    // or the last one would be "nil".
    gives("return type(os.time()) .. type(os.clock()) .. type(os.getenv('HOME'))", "numbernumberstring");
}

// The steps build on each other in one engine and one folder: new.txt is written, renamed to
// sub/moved.txt and then removed, so their order matters.
TEST_F(Sandbox, FilesInsideTheFoldersOnly) {
    ASSERT_EQ(set({inside}), 0);
    // Reading, writing, renaming and removing inside.
    gives("return io.open(IN .. '/data.txt'):read('*l')", "inside data");
    gives("local f = assert(io.open(IN .. '/new.txt', 'w')) f:write('made') f:close()"
          " return io.open(IN .. '/new.txt'):read('*a')",
          "made");
    gives("for l in io.lines(IN .. '/data.txt') do return l end", "inside data");
    // The default input belongs to the engine and outlasts the run, so it is set back to stdin
    // before returning.
    gives("io.input(IN .. '/data.txt') local l = io.read('*l') io.input(io.stdin) return l", "inside data");
    // io.close() without an argument closes the default output, which flushes the "w" before the
    // file is read back. The default is then a closed file until stdout is put in its place.
    gives("io.output(IN .. '/out.txt') io.write('w') io.close() io.output(io.stdout)"
          " return io.open(IN .. '/out.txt'):read('*a')",
          "w");
    // os.rename returns nil and a message on failure; assert turns that into a failed run whose
    // text tells the reason.
    gives("return assert(os.rename(IN .. '/new.txt', IN .. '/sub/moved.txt')) and io.open(IN .. '/sub/moved.txt'):read('*a')",
          "made");
    gives("return tostring(assert(os.remove(IN .. '/sub/moved.txt')))", "true");
    gives("return loadfile(IN .. '/script.lua')()", "script ran");
    gives("return dofile(IN .. '/script.lua')", "script ran");
    gives("package.path = IN .. '/?.lua' return require('mod').from", "inside");
    gives("return io.open(IN .. '/link_in'):read('*l')", "inside data");
    gives("return io.open(IN .. '/sub/../data.txt'):read('*l')", "inside data");
    // What does not exist fails as it would anywhere.
    gives("return select(2, io.open(IN .. '/nodir/x.txt', 'w'))", inside + "/nodir/x.txt: No such file or directory");

    // Everything that leads outside, by name, by "..", or by a link.
    const std::string no = std::string(kNotAllowed) + " (outside its folders)";
    // The expected text is a std::string because it holds folder names known only at run time.
    // Messages quote the path as the code wrote it, not as resolved, so the ".." case expects the
    // inside folder's name followed by "/../". There OUT:match takes the last part of the outside
    // folder's name, and since both folders lie in /tmp the path ends at the real secret.txt. For
    // os.rename the quoted path is whichever of the two leads outside.
    struct Case {
        const char *code;
        std::string what;
    } cases[] = {
        {"io.open(OUT .. '/secret.txt')", "io.open of '" + outside + "/secret.txt'" + no},
        {"io.open(OUT .. '/new.txt', 'w')", "io.open of '" + outside + "/new.txt'" + no},
        {"io.open(IN .. '/../' .. OUT:match('[^/]+$') .. '/secret.txt')", "io.open of '" + inside + "/../"},
        {"io.open(IN .. '/link_out')", "io.open of '" + inside + "/link_out'" + no},
        {"io.open(IN .. '/dangling', 'w')", "io.open of '" + inside + "/dangling'" + no},
        {"io.open('/etc/passwd')", "io.open of '/etc/passwd'" + no},
        {"io.lines(OUT .. '/secret.txt')", "io.lines of"},
        {"io.input(OUT .. '/secret.txt')", "io.input of"},
        {"io.output(OUT .. '/made.txt')", "io.output of"},
        {"loadfile(OUT .. '/outmod.lua')", "loadfile of"},
        {"dofile(OUT .. '/outmod.lua')", "dofile of"},
        {"os.remove(OUT .. '/secret.txt')", "os.remove of"},
        {"os.rename(IN .. '/data.txt', OUT .. '/taken.txt')", "os.rename of '" + outside + "/taken.txt'" + no},
        {"os.rename(OUT .. '/secret.txt', IN .. '/taken.txt')", "os.rename of '" + outside + "/secret.txt'" + no},
        {"io.open(IN .. '/..')", "io.open of"},
    };
    for (const Case &c : cases) refused(c.code, c.what);
    // A refusal must come before any effect: opening with "w" would already have created these
    // files, and a remove or rename would have taken secret.txt or data.txt away.
    EXPECT_FALSE(exists(outside + "/new.txt"));
    EXPECT_FALSE(exists(outside + "/made.txt"));
    EXPECT_FALSE(exists(outside + "/made_through_link"));
    EXPECT_FALSE(exists(outside + "/taken.txt"));
    EXPECT_TRUE(exists(outside + "/secret.txt"));
    EXPECT_TRUE(exists(inside + "/data.txt"));
    // A module found only outside is not loaded, and the message says why.
    refused("package.path = OUT .. '/?.lua' require 'outmod'",
            "no file '" + outside + "/outmod.lua' (outside the sandbox profile's folders)");
    // Argument errors keep the function's name.
    refused("io.open()", "bad argument #1 to 'open' (string expected, got no value)");
}

TEST_F(Sandbox, CallingAgainReplacesTheFolders) {
    ASSERT_EQ(set({inside}), 0);
    gives("return io.open(IN .. '/data.txt'):read('*l')", "inside data");
    // The second list takes the place of the first and is not added to it, so the inside folder is
    // now out of reach.
    ASSERT_EQ(set({outside}), 0);
    refused("io.open(IN .. '/data.txt')", "outside its folders");
    gives("return io.open(OUT .. '/secret.txt'):read('*l')", "outside data");
    refused("os.exit()", std::string("os.exit") + kNotAllowed);
    // The temporary folder may be named too.
    ASSERT_EQ(set({"/tmp"}), 0);
    // os.tmpname was refused while /tmp was not among the folders. Only the first five characters
    // are compared because the rest of the name varies.
    gives("local name = os.tmpname() os.remove(name) return name:sub(1, 5)", "/tmp/");
}

TEST_F(Sandbox, NoPrecompiledChunks) {
    std::string binary;
    {
        lua_State *L = this->L();
        // The chunk is dumped before set() is called, and run leaves the result on top of the
        // stack.
        run("return string.dump(function() return 'compiled' end)");
        size_t len = 0;
        // Bytecode can hold zero bytes, so the length is asked for as well. The bytes belong to
        // Lua and are copied into binary before lua_settop drops the string.
        const char *s = lua_tolstring(L, -1, &len);
        binary.assign(s, len);
        lua_settop(L, 0);
    }
    write_file(inside + "/compiled.lua", binary);
    write_file(inside + "/compiledmod.lua", binary);
    ASSERT_EQ(set({inside}), 0);
    const std::string no = ": precompiled chunks are not allowed in the sandbox profile";
    lua_State *L = this->L();
    // Handed over as a global with its length, because outcome passes its code as a C string,
    // which would end at the first zero byte.
    lua_pushlstring(L, binary.data(), binary.size());
    lua_setglobal(L, "compiled");
    gives("return select(2, loadstring(compiled))", "binary string" + no);
    // The reader gives the whole chunk on its first call; done makes a second call return nothing,
    // which tells load that the input has ended.
    gives("local done return select(2, load(function() if not done then done = true return compiled end end))",
          "(load)" + no);
    // loadfile returns nil and the message, so this run succeeds and select picks the message;
    // dofile raises the same message as an error.
    gives("return select(2, loadfile(IN .. '/compiled.lua'))", inside + "/compiled.lua" + no);
    refused("dofile(IN .. '/compiled.lua')", inside + "/compiled.lua" + no);
    refused("package.path = IN .. '/?.lua' require 'compiledmod'", "/compiledmod.lua" + no);
    // Text still loads, and the host's own runs refuse bytecode too.
    gives("return loadstring('return 1 + 1')()", "2");
    owner->calls.clear();
    // The chunk goes in as a C string and may be cut at its first zero byte. That does not matter,
    // since a precompiled chunk is recognised by its first byte. The "=" in the name makes
    // messages show plain "host".
    lua_dochunk(x, "=host", binary.c_str());
    ASSERT_EQ(owner->calls.size(), 1u);
    EXPECT_EQ(owner->calls[0].second, "syntax error:\nhost" + no);
}

TEST_F(Sandbox, NoCModules) {
    ASSERT_EQ(set({inside}), 0);
    refused("package.cpath = IN .. '/?.so' require 'cmod'",
            "C modules (package.cpath) are not allowed in the sandbox profile");
    // For a dotted name Lua also tries the library of the root name, here cmod.so, through a
    // separate loader; that way has to be closed too.
    refused("package.cpath = IN .. '/?.so' require 'cmod.sub'",
            "C modules (package.cpath) are not allowed in the sandbox profile");
    // The built-in modules, native ones included, still load.
    gives("return require('lpeg').match(require('lpeg').C(1), 'x') .. type(require('listlpeg').P)", "xfunction");
}

// An engine without the profile is as Lua makes it.
TEST_F(Sandbox, WithoutTheProfileNothingIsRefused) {
    gives("return type(debug.getinfo(1))", "table");
    gives("return io.open(OUT .. '/secret.txt'):read('*l')", "outside data");
    gives("return type(loadstring(string.dump(function() end)))", "function");
    gives("local name = os.tmpname() os.remove(name) return type(name)", "string");
    // cmod.so is plain text, so loading it fails, but an error that names the file shows the
    // search got as far as opening it. The "or 'no'" keeps the result a string when the pattern
    // does not match.
    gives("package.cpath = IN .. '/?.so' return select(2, pcall(require, 'cmod')):match('from file .-cmod.so') or 'no'",
          "from file '" + inside + "/cmod.so");
    // Another engine's profile is no concern of this one.
    LuaObject *other = lua_create();
    // Just the ending null: a profile without folders, given to the other engine only.
    const char *none[] = {nullptr};
    ASSERT_EQ(lua_set_sandbox(other, none), 0);
    host_release_object(&other->header);
    gives("return type(debug.getregistry())", "table");
}

TEST_F(Sandbox, FoldersThatAreNoneAreRefused) {
    owner->lua_error_handler = 0;
    owner->result = 1;   // takes the report
    // One good folder does not save the call: a single bad name refuses the whole list, and the
    // report names the bad one.
    EXPECT_EQ(set({inside, outside + "/nosuch"}), -1);
    ASSERT_EQ(owner->calls.size(), 1u);
    EXPECT_EQ(owner->calls[0].second, "sandbox profile: " + outside + "/nosuch: No such file or directory");
    owner->calls.clear();
    EXPECT_EQ(set({inside + "/data.txt"}), -1);
    ASSERT_EQ(owner->calls.size(), 1u);
    EXPECT_EQ(owner->calls[0].second, "sandbox profile: " + inside + "/data.txt: not a folder");
    // Nothing was changed by the refused calls.
    owner->lua_error_handler = 1;
    // Back to the values outcome relies on, so that the runs below report as in the other tests.
    owner->result = -1;
    gives("return type(debug.getinfo(1))", "table");
    // A null object gives -1, while a null list counts as an empty one.
    EXPECT_EQ(lua_set_sandbox(nullptr, nullptr), -1);
    EXPECT_EQ(lua_set_sandbox(x, nullptr), 0);   // no folders: no file at all
    refused("io.open(IN .. '/data.txt')", "outside its folders");
}

// zel's own file functions: the name in the host path must lead inside too.
TEST_F(Sandbox, ZelFileFunctions) {
    ASSERT_EQ(set({inside}), 0);
    refused("local zel = require 'zel' zel.path_writefile('zel_sandbox_test.txt', 1, zel.TEXT, 'x')",
            "zel.path_writefile of '");
    refused("local zel = require 'zel' zel.path_createfolder(1, 'zel_sandbox_test')", "zel.path_createfolder of '");
    // With the application's folder named, both work there.
    std::string app = outcome("return require('zel').apppath").text;
    // The new list replaces the old, so inside is named again beside the application's folder.
    ASSERT_EQ(set({inside, app}), 0);
    // The application's folder is shared, unlike the temporary ones, so the process id keeps test
    // processes running side by side from using the same name.
    const std::string file = "zel_sandbox_test_" + std::to_string(getpid());
    // Writes with zel, reads back through io.open under the same profile, and removes the file
    // before returning so that nothing stays in the application's folder.
    gives("local zel = require 'zel' zel.path_writefile('" + file + ".txt', 1, zel.TEXT, 'written')"
          " local f = io.open(zel.apppath .. '/" + file + ".txt') local t = f:read('*a') f:close()"
          " os.remove(zel.apppath .. '/" + file + ".txt') return t",
          "written");
    gives("local zel = require 'zel' return tostring(zel.path_createfolder(1, '" + file + "') ~= 0)", "true");
    // rmdir succeeds only on an existing, empty folder, so this cleans up and also shows that the
    // folder was made in the application's folder.
    EXPECT_EQ(rmdir((app + "/" + file).c_str()), 0);
}
