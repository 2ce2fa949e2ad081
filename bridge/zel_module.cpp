// The `zel` module table: opening, console, object errors and warnings, boxes,
// class names, the clock, folders, files and the application path.
#include "zel_bridge_internal.h"
#include "engine_internal.h"

#include <cstring>
#include <string>

#include "run_control.h"
#include "sandbox.h"

using namespace zel;

namespace {

// A row ties a host class to the functions added to its metatable. The handle is a pointer to the
// global variable, so that luaopen_zel can store the class it finds there; entries must end with a
// null name, which stops its loop.
struct ClassEntries {
    const char *name;
    HostClass **handle;
    const luaL_Reg *entries;
};

// The "__index" function replaces the metatable's reference to itself, so Lua no longer finds
// names such as "unpack" there on its own: each lookup on a list goes through lua_linklist_index.
const luaL_Reg linklist_entries[] = {
    {"__len", lua_linklist_size},
    {"__index", lua_linklist_index},
    {"unpack", lua_linklist_unpack},
    {"table", lua_linklist_table},
    {"append", lua_linklist_append},
    {nullptr, nullptr},
};

const luaL_Reg dictionary_entries[] = {
    {"__len", lua_dictionary_size},
    {"__index", lua_dictionary_index},
    {"__newindex", lua_dictionary_newindex},
    {"keys", lua_dictionary_getkeys},
    {"appendstring", lua_dictionary_appendstring},
    {"appendlong", lua_dictionary_appendlong},
    {"appendfloat", lua_dictionary_appendfloat},
    {"appendsym", lua_dictionary_appendsym},
    {"appenddictionary", lua_dictionary_appenddictionary},
    {nullptr, nullptr},
};

// Without an "__index" of its own, this class keeps the metatable as its index, and node:peer()
// finds the function directly.
const luaL_Reg multinode_entries[] = {
    {"peer", lua_multinode_peer},
    {"peerdata", lua_multinode_peerudata},
    {"indegree", lua_multinode_indegree},
    {"outdegree", lua_multinode_outdegree},
    {"inputs", lua_multinode_inputs},
    {"outputs", lua_multinode_outputs},
    {"resizeio", lua_multinode_resizeio},
    {nullptr, nullptr},
};

const luaL_Reg multiedge_entries[] = {
    {"src", lua_multiedge_src},
    {"dst", lua_multiedge_dst},
    {"peer", lua_multiedge_peer},
    {nullptr, nullptr},
};

const luaL_Reg multigraph_entries[] = {
    {"peer", lua_multigraph_peer},
    {"nodes", lua_multigraph_nodes},
    {"edges", lua_multigraph_edges},
    {"startnodes", lua_multigraph_startnodes},
    {"endnodes", lua_multigraph_endnodes},
    {nullptr, nullptr},
};

const luaL_Reg atomarray_entries[] = {
    {"__len", lua_atomarray_getsize},
    {"__index", lua_atomarray_index},
    {"__newindex", lua_atomarray_newindex},
    {"append", lua_atomarray_append},
    {"unpack", lua_atomarray_unpack},
    {nullptr, nullptr},
};

const luaL_Reg string_entries[] = {
    {"value", lua_string_value},
    {nullptr, nullptr},
};

// The first column is the name the host is asked for, which need not match the handle's:
// class_multigraph is looked up as "graph".
const ClassEntries container_classes[] = {
    {"linklist", &class_linklist, linklist_entries},
    {"dictionary", &class_dictionary, dictionary_entries},
    {"multinode", &class_multinode, multinode_entries},
    {"multiedge", &class_multiedge, multiedge_entries},
    {"graph", &class_multigraph, multigraph_entries},
    {"atomarray", &class_atomarray, atomarray_entries},
    {"string", &class_string, string_entries},
};

int lua_zel_object_error(lua_State *L);
int lua_zel_object_warn(lua_State *L);

// The "call" and "method" rows are placeholders without upvalues; luaopen_zel overwrites both with
// the closure that holds the symbol cache.
const luaL_Reg module_functions[] = {
    {"nobox", lua_zel_object_nobox},
    {"nobox_nogc", lua_zel_object_nobox_nogc},
    {"newobject_sprintf", lua_newobject_sprintf},
    {"object_classname", lua_object_classname},
    {"call", lua_zel_method_call},
    {"method", lua_zel_method_call},
    {"methodparse", lua_zel_method_parse},
    {"attr", lua_zel_attr},
    {"hashtab", lua_zel_hashtab_new},
    {"linklist", lua_zel_linklist_new},
    {"string", lua_zel_string_new},
    {"dictionary", lua_zel_dictionary_new},
    {"atomarray", lua_zel_atomarray_new},
    {"atomarray_nogc", lua_zel_atomarray_new_nogc},
    {"string_value", lua_string_value},
    {"classmethods", lua_zel_class_methods},
    {"classdefine", lua_zel_class_define},
    {"post", lua_zel_print},
    {"object_error", lua_zel_object_error},
    {"object_warn", lua_zel_object_warn},
    {"systimer_gettime", lua_zel_systimer_gettime},
    {"path_createfolder", lua_zel_path_createfolder},
    {"path_writefile", lua_zel_path_writefile},
    {nullptr, nullptr},
};

// Longest console line the bridge posts, in bytes.
constexpr size_t max_line = 4095;

// Posts each line separately. Text after the last newline is posted even when empty, so "a\nb"
// gives two posts, "a\n" gives "a" and an empty one, and empty text gives a single empty post.
void post_lines(const char *text)
{
    char line[max_line + 1];
    for (;;) {
        const char *nl = std::strchr(text, '\n');
        size_t len = nl ? static_cast<size_t>(nl - text) : std::strlen(text);
        // An overlong line is cut, not wrapped: of 5000 bytes the first 4095 are posted. The next
        // line still starts after the newline, because nl was found in the uncut text.
        size_t kept = len < max_line ? len : max_line;
        std::memcpy(line, text, kept);
        line[kept] = '\0';
        // Passing the line through "%s" keeps percent signs in a script's text from being read as
        // formats.
        host_post(nullptr, "%s", line);
        if (!nl)
            break;
        text = nl + 1;
    }
}

// The text is checked before the object, so a call lacking both gets the standard argument error.
// A wrapper already released by __gc counts as no object.
int post_on_behalf(lua_State *L, void (*post)(HostObject *, const char *))
{
    const char *text = luaL_checkstring(L, 2);
    HostObject *object = lua_to_zel_object(L, 1);
    if (!object)
        return luaL_error(L, "attempt to call object_error with no object");
    post(object, text);
    return 0;
}

int lua_zel_object_error(lua_State *L)
try {
    return post_on_behalf(L, lua_object_error);
}
ZEL_LUA_CATCH(L)

int lua_zel_object_warn(lua_State *L)
try {
    return post_on_behalf(L, lua_object_warn);
}
ZEL_LUA_CATCH(L)

// Sets a class handle that differs from the host's class.  Written once, at
// start-up, on the thread that initialises the library; a later write
// happens only when the host has replaced one of these classes since, and
// is then the one write to shared state outside start-up.
void keep_handle(HostClass **handle, HostClass *found)
{
    if (*handle != found)
        *handle = found;
}

int16_t to_path_id(lua_State *L, int index)
{
    // Path ids are 16-bit; larger numbers wrap as the host's own type does.
    return static_cast<int16_t>(truncate(luaL_checknumber(L, index)));
}

} // namespace

void zel::bridge_init()
{
    look_up_host_operations();
    Symbol *ns = nobox_symbol();
    for (const ClassEntries &c : container_classes)
        keep_handle(c.handle, host_find_class(ns, host_intern_symbol(c.name)));
}

ZEL_API int luaopen_zel(lua_State *L)
try {
    // Opened without a name (as a plain C function rather than through
    // require) the module takes its usual name.
    const char *name = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : "zel";
    Symbol *ns = nobox_symbol();
    for (const ClassEntries &c : container_classes) {
        HostClass *handle = host_find_class(ns, host_intern_symbol(c.name));
        keep_handle(c.handle, handle);
        lua_zel_class_get(L, handle);
        for (const luaL_Reg *e = c.entries; e->name; ++e) {
            lua_pushcfunction(L, e->func);
            lua_setfield(L, -2, e->name);
        }
        lua_pop(L, 1);
    }
    install_string_call(L);
    luaL_register(L, name, module_functions);
    // "call" and "method" are one function, not two equal closures: the
    // generic call over the method-name cache.
    push_method_call(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "call");
    lua_setfield(L, -2, "method");
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "MAC_VERSION");
    Symbol *app = get_module_path();
    lua_pushstring(L, app && app->s_name ? app->s_name : "");
    lua_setfield(L, -2, "apppath");
    lua_pushnumber(L, 1413830740); // 'TEXT'
    lua_setfield(L, -2, "TEXT");
    lua_pushnumber(L, 1718578276); // 'fold'
    lua_setfield(L, -2, "FOLD");
    return 1;
}
ZEL_LUA_CATCH(L)

namespace {

// "volume:/a/b" gives "/a/b"; a name without a volume part is already a
// plain path and is kept whole.
const char *without_volume(const char *name)
{
    const char *sep = std::strstr(name, ":/");
    return sep ? sep + 1 : name;
}

// Under the sandbox profile, the file or folder name in a host path must
// lead inside the profile's folders; a name the host cannot place leads
// nowhere allowed.
void check_sandbox_path(lua_State *L, int16_t path, const char *name, const char *what)
{
    char full[2048] = {0};
    if (host_path_to_name(path, name, full) != HOST_ERR_NONE)
        full[0] = '\0';
    full[sizeof full - 1] = '\0';
    sandbox_check_path(L, without_volume(full), what);
}

} // namespace

ZEL_API Symbol *get_module_path(void)
{
    char name[2048] = {0};
    host_path_to_name(host_app_path(), "", name);
    name[sizeof name - 1] = '\0';
    return host_intern_symbol(without_volume(name));
}

ZEL_API int lua_zel_print(lua_State *L)
try {
    int top = lua_gettop(L);
    luaL_checkstack(L, 3, "posting");
    lua_getglobal(L, "tostring");
    int tostring = lua_gettop(L);
    std::string text;
    for (int i = 1; i <= top; ++i) {
        lua_pushvalue(L, tostring);
        lua_pushvalue(L, i);
        // A failure leaves its message, posted in place of the value; a
        // memory error is no fault of the value and fails the post.
        int status = lua_pcall(L, 1, 1, 0);
        if (status != 0)
            rethrow_if_stopping(L);
        if (status == LUA_ERRMEM)
            raise_memory_error(L);
        size_t len = 0;
        if (const char *s = lua_isstring(L, -1) ? lua_tolstring(L, -1, &len) : nullptr) {
            text.append(s, len);
            text.push_back('\t');
        }
        lua_pop(L, 1);
    }
    post_lines(text.c_str());
    return 0;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_newobject_sprintf(lua_State *L)
try {
    HostObject *patch = lua_to_zel_object(L, 1);
    if (!patch)
        return luaL_error(L, "newobject_sprintf: invalid Zel object");
    // Without a text there is no box to make: the caller gets the standard
    // argument error rather than an empty box.
    const char *text = luaL_checkstring(L, 2);
    // The wrapper does not own the box, so collecting it leaves the box alone. If the host made
    // none, the script gets nil.
    lua_push_zel_object(L, host_create_box_from_text(patch, text), 0);
    return 1;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_object_classname(lua_State *L)
try {
    HostObject *object = lua_to_zel_object(L, 1);
    if (!object)
        return luaL_error(L, "object_classname: invalid Zel object");
    Symbol *name = host_class_name_of(object);
    lua_pushstring(L, name && name->s_name ? name->s_name : "");
    return 1;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_zel_systimer_gettime(lua_State *L)
try {
    lua_pushnumber(L, host_clock_ms());
    return 1;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_zel_path_createfolder(lua_State *L)
try {
    int16_t path = to_path_id(L, 1);
    const char *name = luaL_checkstring(L, 2);
    check_sandbox_path(L, path, name, "zel.path_createfolder");
    int16_t folder = 0;
    host_path_make_folder(path, name, &folder);
    lua_pushinteger(L, folder);
    return 1;
}
ZEL_LUA_CATCH(L)

ZEL_API int lua_zel_path_writefile(lua_State *L)
try {
    const char *name = luaL_checkstring(L, 1);
    int16_t path = to_path_id(L, 2);
    uint32_t type = static_cast<uint32_t>(truncate(luaL_checknumber(L, 3)));
    const char *text = luaL_checkstring(L, 4);
    check_sandbox_path(L, path, name, "zel.path_writefile");

    HostFile *file = nullptr;
    if (host_path_create_file(name, path, type, &file) != HOST_ERR_NONE || !file)
        return 0;
    // No Lua call from here on: the handle and the open file never meet a
    // Lua error.
    HostHandle handle = host_handle_new(0);
    host_handle_from_bytes(text, handle, static_cast<int64_t>(std::strlen(text)) + 1);
    host_file_write_text(file, handle, 1);
    host_handle_free(handle);
    int64_t position = 0;
    host_file_position(file, &position);
    host_file_set_end(file, position);
    host_file_close(file);
    return 0;
}
ZEL_LUA_CATCH(L)
