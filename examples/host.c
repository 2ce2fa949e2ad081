/* A minimal C host: creates an engine through the host runtime, runs a
 * script that uses the zel module, reads its results off the Lua stack and
 * publishes a module that the script requires.
 *
 *   cc host.c $(pkg-config --cflags --libs zel-lua) -o host && ./host
 */
#include <stdio.h>

#include "lauxlib.h"
#include "lua.h"
#include "zel_lua.h"
#include "zelhost.h"

static const char *const greeting_source[] = {
    "local name = ...",
    "return { hello = function(who) return 'hello, ' .. who .. ' (from ' .. name .. ')' end }",
    NULL,
};

int main(void) {
    Symbol *nobox = host_intern_symbol("nobox");
    zel_lua_init();

    /* Publish a module: every engine's require now finds it. */
    HostObject *module = host_create_object_raw(nobox, host_intern_symbol("lua_module"),
                                                host_intern_symbol("greeting"), (void *)greeting_source,
                                                NULL, NULL, NULL, NULL, NULL, NULL);

    LuaObject *engine = (LuaObject *)host_create_object(nobox, host_intern_symbol("lua"), 0, NULL);
    if (!engine || !module) return 1;

    lua_dostring(engine,
                 "local zel = require 'zel'\n"
                 "zel.post('posted through the host console')\n"
                 "function add(a, b) return a + b end\n"
                 "return require('greeting').hello('host'), 6 * 7");
    printf("%s\n", lua_lua_tostring(engine, 1));
    double answer = 0;
    lua_lua_tonumber(engine, 2, &answer);
    printf("answer %g\n", answer);
    lua_clearstack(engine);

    /* "call" with atom arguments; the results stay on the stack. */
    Atom args[2];
    args[0].a_type = A_LONG;
    args[0].a_w.w_long = 40;
    args[1].a_type = A_FLOAT;
    args[1].a_w.w_float = 2.5;
    if (lua_docall(engine, host_intern_symbol("add"), 2, args) == 0) {
        lua_lua_tonumber(engine, -1, &answer);
        printf("add(40, 2.5) = %g\n", answer);
    }

    /* The whole Lua API is there too. */
    lua_State *L = lua_getstate(engine);
    lua_settop(L, 0);
    lua_getglobal(L, "_VERSION");
    printf("%s\n", lua_tostring(L, -1));

    host_release_object(&engine->header);
    host_release_object(module);
    return 0;
}
