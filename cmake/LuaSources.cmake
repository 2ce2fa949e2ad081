# Lua 5.1 and LPeg are compiled into the library as C++, so that a Lua error
# is a C++ exception and unwinds our frames.  The Lua headers are configured
# here: the pseudo-indices and the C stack limit differ from Lua's defaults,
# objects built with them carry a tag, and the API keeps C linkage with
# default visibility.

set(ZEL_LUA_BUILD_DIR ${CMAKE_BINARY_DIR}/lua-src)
set(ZEL_LUA_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include)
file(MAKE_DIRECTORY ${ZEL_LUA_BUILD_DIR} ${ZEL_LUA_INCLUDE_DIR})

# Lua 5.1.5 is built only with Debian's complete patch series applied: it
# carries the fix for the vararg stack overflow in ldo.c.  A bare upstream
# tree is refused rather than built.
file(READ ${ZEL_LUA_SOURCE_DIR}/src/ldo.c _ldo)
string(FIND "${_ldo}" "luaD_checkstack(L, p->maxstacksize + p->numparams);" _at)
if(_at EQUAL -1)
    message(FATAL_ERROR "${ZEL_LUA_SOURCE_DIR} is Lua without Debian's patch series "
        "(ldo.c lacks the vararg stack fix). Unpack Debian's source package lua5.1 "
        "with 'dpkg-source -x' (it needs the 'patch' program), or run ./setup.sh.")
endif()

# Our own patches for faults a script can reach follow Debian's series:
# patches/<dep>/*.patch, applied in name order to a copy, so that the source
# trees stay as unpacked.
find_program(ZEL_PATCH_PROGRAM patch)
if(NOT ZEL_PATCH_PROGRAM)
    message(FATAL_ERROR "the 'patch' program is needed to apply patches/ (Debian package patch)")
endif()
# Copies the listed entries of src_dir to out_dir and applies patches/<dep>.
function(zel_patched_copy dep src_dir out_dir)
    file(REMOVE_RECURSE ${out_dir})
    file(MAKE_DIRECTORY ${out_dir})
    foreach(entry ${ARGN})
        file(GLOB _items ${src_dir}/${entry})
        if(NOT _items)
            message(FATAL_ERROR "${src_dir} has no ${entry}")
        endif()
        file(COPY ${_items} DESTINATION ${out_dir})
    endforeach()
    file(GLOB _patches ${CMAKE_SOURCE_DIR}/patches/${dep}/*.patch)
    list(SORT _patches)
    foreach(_patch ${_patches})
        execute_process(COMMAND ${ZEL_PATCH_PROGRAM} -p1 --batch --forward --silent -i ${_patch}
            WORKING_DIRECTORY ${out_dir} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
        if(NOT _rc EQUAL 0)
            message(FATAL_ERROR "patch ${_patch} does not apply to ${src_dir}:\n${_out}")
        endif()
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_patches})
endfunction()
# Copies each file of staged into final only when it differs, so that
# configuring again does not rebuild what did not change.
function(zel_sync_tree staged final)
    file(GLOB_RECURSE _files RELATIVE ${staged} ${staged}/*)
    foreach(f ${_files})
        get_filename_component(_d ${final}/${f} DIRECTORY)
        file(MAKE_DIRECTORY ${_d})
        file(COPY_FILE ${staged}/${f} ${final}/${f} ONLY_IF_DIFFERENT)
    endforeach()
endfunction()

set(ZEL_LUA_PATCHED_DIR ${CMAKE_BINARY_DIR}/lua-patched)
zel_patched_copy(lua5.1 ${ZEL_LUA_SOURCE_DIR} ${ZEL_LUA_PATCHED_DIR} src)

function(zel_configure_lua_file name)
    set(src ${ZEL_LUA_PATCHED_DIR}/src/${name})
    if(NOT EXISTS ${src})
        message(FATAL_ERROR "missing Lua source file ${src}")
    endif()
    file(READ ${src} text)
    if(name STREQUAL "lua.h")
        foreach(pair "LUA_REGISTRYINDEX\t(-10000)|LUA_REGISTRYINDEX\t(-30000)"
                     "LUA_ENVIRONINDEX\t(-10001)|LUA_ENVIRONINDEX\t(-30001)"
                     "LUA_GLOBALSINDEX\t(-10002)|LUA_GLOBALSINDEX\t(-30002)")
            string(REPLACE "|" ";" pair "${pair}")
            list(GET pair 0 from)
            list(GET pair 1 to)
            string(FIND "${text}" "${from}" at)
            if(at EQUAL -1)
                message(FATAL_ERROR "lua.h: cannot configure ${from}")
            endif()
            string(REPLACE "${from}" "${to}" text "${text}")
        endforeach()
        # Every object built with these headers carries an exported tag, so
        # that a loader can refuse a C module built with stock Lua headers
        # before its opener runs with the wrong pseudo-indices.  The tag
        # holds the address of a function only this engine defines: an
        # object built with these headers fails to load into a stock Lua
        # (an undefined symbol) instead of crashing there, and shows what
        # it was built with even when its tag is hidden.  Loaders read the
        # ABI, the tag's first member.
        string(REPLACE "#define lua_upvalueindex(i)\t(LUA_GLOBALSINDEX-(i))\n" [=[#define lua_upvalueindex(i)	(LUA_GLOBALSINDEX-(i))

#define ZEL_LUA_MODULE_ABI	LUA_REGISTRYINDEX
struct zel_lua_module_tag { int abi; void (*needs)(void); };
#ifdef __cplusplus
extern "C" void zel_lua_needs_zel_engine(void) __attribute__((visibility("default")));
extern const struct zel_lua_module_tag zel_lua_module_abi __attribute__((weak, used, visibility("default"))) =
	{ZEL_LUA_MODULE_ABI, zel_lua_needs_zel_engine};
#else
extern void zel_lua_needs_zel_engine(void) __attribute__((visibility("default")));
extern const struct zel_lua_module_tag zel_lua_module_abi;
const struct zel_lua_module_tag zel_lua_module_abi __attribute__((weak, used, visibility("default"))) =
	{ZEL_LUA_MODULE_ABI, zel_lua_needs_zel_engine};
#endif
]=] text "${text}")
        string(FIND "${text}" "zel_lua_module_abi" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "lua.h: cannot add the module tag")
        endif()
    elseif(name STREQUAL "luaconf.h")
        # Debian's module_paths patch includes a header only Debian's own
        # build generates.  The configured copy has the engine make its
        # default paths from where the library is installed
        # (engine/module_paths.cpp): lua5.1's pure-Lua folders are searched,
        # in its order, its C-module folders are not (modules there are built
        # for stock Lua headers, whose pseudo-indices differ from ours).
        string(REGEX MATCH "/\\* This defines DEB_HOST_MULTIARCH \\*/\n#include \"lua5.1-deb-multiarch.h\"\n.*LUA_CDIR\"loadall.so\"\n" paths "${text}")
        if(paths STREQUAL "")
            message(FATAL_ERROR "luaconf.h: Debian's module_paths patch is not applied in ${ZEL_LUA_SOURCE_DIR}")
        endif()
        string(REPLACE "${paths}" [=[#define LUA_PATH_DEFAULT	zel_lua_default_path(0)
#define LUA_CPATH_DEFAULT	zel_lua_default_path(1)
]=] text "${text}")
        string(REGEX REPLACE "#define LUAI_MAXCSTACK[ \t]+8000" "#define LUAI_MAXCSTACK\t28000" text "${text}")
        string(FIND "${text}" "LUAI_MAXCSTACK\t28000" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "luaconf.h: cannot configure LUAI_MAXCSTACK")
        endif()
        # Replace the non-DLL definition of LUA_API, whatever form it has.
        string(REGEX REPLACE
            "#else\n\n(#ifdef __cplusplus\n)?#define LUA_API[^\n]*\n(#else\n#define LUA_API[^\n]*\n#endif\n)?\n#endif"
            "#else\n\n#ifdef __cplusplus\n#define LUA_API\t\textern \"C\" __attribute__((visibility(\"default\")))\n#else\n#define LUA_API\t\textern __attribute__((visibility(\"default\")))\n#endif\n\n#endif"
            text "${text}")
        string(FIND "${text}" "visibility(\"default\")" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "luaconf.h: cannot configure LUA_API")
        endif()
        string(REPLACE "/* more often than not the libs go together with the core */\n" [=[/* The default package.path (0) and package.cpath (1) of this engine. */
LUA_API const char *zel_lua_default_path (int cpath);

/* more often than not the libs go together with the core */
]=] text "${text}")
        string(FIND "${text}" "zel_lua_default_path (int" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "luaconf.h: cannot declare zel_lua_default_path")
        endif()
        # A C++ exception that is not Lua's own and reaches a protected call
        # is a failure, never a success: allocation failure is Lua's memory
        # error ("not enough memory"), anything else status -1.
        set(_try_from "#define LUAI_TRY(L,c,a)\ttry { a } catch(...) \\\n\t{ if ((c)->status == 0) (c)->status = -1; }")
        string(FIND "${text}" "${_try_from}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "luaconf.h: cannot configure LUAI_TRY")
        endif()
        string(REPLACE "${_try_from}" "#if defined(ldo_c)\n#include <new>\n#endif\n#define LUAI_TRY(L,c,a)\ttry { a } \\\n\tcatch (const std::bad_alloc &) { if ((c)->status == 0) (c)->status = LUA_ERRMEM; } \\\n\tcatch(...) { if ((c)->status == 0) (c)->status = -1; }" text "${text}")
    endif()
    file(WRITE ${ZEL_LUA_BUILD_DIR}/${name}.new "${text}")
    # Keep timestamps stable so that re-configuring does not rebuild Lua.
    file(COPY_FILE ${ZEL_LUA_BUILD_DIR}/${name}.new ${ZEL_LUA_BUILD_DIR}/${name} ONLY_IF_DIFFERENT)
    file(REMOVE ${ZEL_LUA_BUILD_DIR}/${name}.new)
endfunction()

file(GLOB _lua_files RELATIVE ${ZEL_LUA_PATCHED_DIR}/src ${ZEL_LUA_PATCHED_DIR}/src/*.c ${ZEL_LUA_PATCHED_DIR}/src/*.h)
foreach(f ${_lua_files})
    zel_configure_lua_file(${f})
endforeach()
foreach(h lua.h luaconf.h lualib.h lauxlib.h)
    file(COPY_FILE ${ZEL_LUA_BUILD_DIR}/${h} ${ZEL_LUA_INCLUDE_DIR}/${h} ONLY_IF_DIFFERENT)
endforeach()
file(COPY_FILE ${ZEL_LUA_SOURCE_DIR}/etc/lua.hpp ${ZEL_LUA_INCLUDE_DIR}/lua.hpp ONLY_IF_DIFFERENT)

# The interpreter, the compiler, the listing printer and linit.c stay out:
# the library has its own luaL_openlibs.
set(ZEL_LUA_CORE_SOURCES)
foreach(f lapi lcode ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate lstring ltable
          ltm lundump lvm lzio lauxlib lbaselib ldblib liolib lmathlib loslib ltablib lstrlib loadlib)
    list(APPEND ZEL_LUA_CORE_SOURCES ${ZEL_LUA_BUILD_DIR}/${f}.c)
endforeach()
set_source_files_properties(${ZEL_LUA_CORE_SOURCES} PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-w;-xc++")

# LPeg and luajson are used from patched copies too (patches/lua-lpeg,
# patches/lua-json).
zel_patched_copy(lua-lpeg ${ZEL_LPEG_SOURCE_DIR} ${CMAKE_BINARY_DIR}/lpeg-staged "lp*.c" "lp*.h" re.lua)
set(ZEL_LPEG_PATCHED_DIR ${CMAKE_BINARY_DIR}/lpeg-src)
zel_sync_tree(${CMAKE_BINARY_DIR}/lpeg-staged ${ZEL_LPEG_PATCHED_DIR})
zel_patched_copy(lua-json ${ZEL_JSON_SOURCE_DIR} ${CMAKE_BINARY_DIR}/json-staged lua)
set(ZEL_JSON_PATCHED_DIR ${CMAKE_BINARY_DIR}/json-src)
zel_sync_tree(${CMAKE_BINARY_DIR}/json-staged ${ZEL_JSON_PATCHED_DIR})

file(GLOB ZEL_LPEG_SOURCES ${ZEL_LPEG_PATCHED_DIR}/lp*.c)
set_source_files_properties(${ZEL_LPEG_SOURCES} PROPERTIES LANGUAGE CXX
    COMPILE_OPTIONS "-w;-xc++;-include;${CMAKE_SOURCE_DIR}/engine/lpeg_export.h"
    INCLUDE_DIRECTORIES "${ZEL_LUA_INCLUDE_DIR}")
