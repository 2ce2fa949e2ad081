# GoogleTest executables, one per folder tests/<area>/ holding *_test.cpp, and
# the Lua tests tests/lua/<area>/test_*.lua, each run by the zel command.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB _areas LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*)
foreach(dir ${_areas})
    if(IS_DIRECTORY ${dir})
        get_filename_component(area ${dir} NAME)
        file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp)
        if(_srcs)
            file(GLOB _support CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*_support.cpp)
            list(FILTER _support INCLUDE REGEX "\\.cpp$")
            add_executable(test_${area} ${_srcs} ${_support})
            target_compile_options(test_${area} PRIVATE ${ZEL_WARNINGS})
            target_include_directories(test_${area} PRIVATE ${dir} ${CMAKE_SOURCE_DIR}/tests)
            target_link_libraries(test_${area} PRIVATE ZelLuaImpl zelhost GTest::gtest_main)
            set_target_properties(test_${area} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
            gtest_discover_tests(test_${area} TEST_PREFIX "${area}."
                WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} DISCOVERY_TIMEOUT 60)
        endif()
    endif()
endforeach()

file(GLOB_RECURSE _lua_tests CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/tests/lua ${CMAKE_SOURCE_DIR}/tests/lua/test_*.lua)
foreach(rel ${_lua_tests})
    string(REGEX REPLACE "\\.lua$" "" name "${rel}")
    string(REPLACE "/" "." name "${name}")
    add_test(NAME lua.${name} COMMAND zel ${CMAKE_SOURCE_DIR}/tests/lua/${rel} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(lua.${name} PROPERTIES
        ENVIRONMENT "LUA_PATH=${CMAKE_SOURCE_DIR}/?.lua;LUA_CPATH=;ZEL_BUILD_DIR=${CMAKE_BINARY_DIR}"
        TIMEOUT 300)
endforeach()

if(TARGET test_engine)
    string(JOIN "," _names ${ZEL_PRELOAD_MODULES})
    target_compile_definitions(test_engine PRIVATE "ZEL_PRELOAD_NAMES=\"${_names},\"")
endif()

string(JOIN " " _host_flags ${ZEL_SANITIZE_FLAGS})
add_test(NAME install.hosts COMMAND ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} "${_host_flags}")
set_tests_properties(install.hosts PROPERTIES TIMEOUT 300 RUN_SERIAL FALSE)
# A second build, with the multiarch libdir and static archives (not in the
# sanitizer builds: it checks where files go, in a plain build of its own).
if(NOT ZEL_SANITIZE)
    add_test(NAME install.multiarch COMMAND ${CMAKE_SOURCE_DIR}/tests/install/multiarch_test.sh ${CMAKE_SOURCE_DIR}
        ${ZEL_LUA_SOURCE_DIR} ${ZEL_LPEG_SOURCE_DIR} ${ZEL_JSON_SOURCE_DIR})
    set_tests_properties(install.multiarch PROPERTIES TIMEOUT 600)
endif()
# zel-luarocks builds the fixture rock and two real ones (their sources are
# fetched by set-up into .deps/rocks; without them, or without LuaRocks,
# the test says what it skipped).
add_test(NAME install.luarocks COMMAND ${CMAKE_SOURCE_DIR}/tests/install/luarocks_test.sh ${CMAKE_BINARY_DIR}
    ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/.deps/rocks)
set_tests_properties(install.luarocks PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
# cpack -G DEB: the packages, their dependencies and contents, and lintian.
add_test(NAME install.packages COMMAND ${CMAKE_SOURCE_DIR}/tests/install/packages_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install.packages PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

# The fixture C module (tests/rocks/zel_probe), for the terminal test.
add_library(zel_probe MODULE ${CMAKE_SOURCE_DIR}/tests/rocks/zel_probe/zel_probe.c)
target_include_directories(zel_probe PRIVATE $<TARGET_PROPERTY:ZelLuaImpl,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(zel_probe PRIVATE ${ZEL_WARNINGS})
set_target_properties(zel_probe PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/modules)

add_test(NAME cli.zel COMMAND ${CMAKE_SOURCE_DIR}/tests/cli/cli_test.sh $<TARGET_FILE:zel>)
# Without tmux the terminal test reports itself skipped.
add_test(NAME cli.terminal COMMAND ${CMAKE_SOURCE_DIR}/tests/cli/terminal_test.sh $<TARGET_FILE:zel>
    $<TARGET_FILE_DIR:zel_probe>)
set_tests_properties(cli.terminal PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
add_test(NAME cli.terminal_skip COMMAND ${CMAKE_SOURCE_DIR}/tests/cli/terminal_skip_test.sh $<TARGET_FILE:zel>)
set_tests_properties(cli.terminal_skip PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
# The command beside Debian's lua5.1 (where installed), one row per case.
add_test(NAME cli.lua51 COMMAND ${CMAKE_SOURCE_DIR}/tests/cli/lua51_test.sh $<TARGET_FILE:zel>)
set_tests_properties(cli.lua51 PROPERTIES TIMEOUT 300)
add_test(NAME cli.c_module COMMAND ${CMAKE_SOURCE_DIR}/tests/cli/c_module_test.sh
    ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${ZEL_LUA_SOURCE_DIR} ${ZEL_LPEG_SOURCE_DIR} "${_host_flags}")
set_tests_properties(cli.c_module PROPERTIES TIMEOUT 300)
# ThreadSanitizer holds a signal back until the thread next calls into the
# C library, which a running Lua loop never does: Ctrl-C cannot stop a
# chunk there, and the tests leave those cases out.
if(ZEL_SANITIZE STREQUAL "thread")
    set_tests_properties(cli.zel cli.terminal PROPERTIES ENVIRONMENT "ZEL_SIGNALS_HELD=1")
endif()

file(GLOB _doc_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
add_test(NAME docs.examples COMMAND zel ${CMAKE_SOURCE_DIR}/tests/docs/doc_examples.lua $<TARGET_FILE:zel>
    ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${_doc_pages}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})

# The long differential run of listlpeg against lpeg (not part of ctest):
#   cmake --build build --target listlpeg_fuzz_long
add_custom_target(listlpeg_fuzz_long
    COMMAND ${CMAKE_COMMAND} -E env "LUA_PATH=${CMAKE_SOURCE_DIR}/?.lua"
            $<TARGET_FILE:zel> ${CMAKE_SOURCE_DIR}/tests/lua/listlpeg/fuzz_long.lua
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} USES_TERMINAL)

# The library imports nothing from the host beyond the host interface.
add_test(NAME bridge.host_imports COMMAND sh ${CMAKE_SOURCE_DIR}/tests/bridge/host_imports.sh
    $<TARGET_FILE:ZelLuaImpl> ${CMAKE_SOURCE_DIR}/host/zelhost.h)

add_test(NAME docs.version COMMAND ${CMAKE_SOURCE_DIR}/tests/docs/version_test.sh ${PROJECT_VERSION}
    ${CMAKE_SOURCE_DIR} $<TARGET_FILE:zel>)

add_test(NAME docs.man COMMAND ${CMAKE_SOURCE_DIR}/tests/docs/man_test.sh $<TARGET_FILE:zel> ${CMAKE_SOURCE_DIR}/cli/zel.1)

add_test(NAME docs.exports COMMAND ${CMAKE_SOURCE_DIR}/tests/docs/exports_test.sh $<TARGET_FILE:ZelLuaImpl>
    ${ZEL_LUA_INCLUDE_DIR} ${CMAKE_SOURCE_DIR}/docs/engine.md)

add_test(NAME docs.diagram COMMAND ${CMAKE_SOURCE_DIR}/tests/docs/diagram_test.sh ${CMAKE_SOURCE_DIR}/docs)
set_tests_properties(docs.diagram PROPERTIES SKIP_RETURN_CODE 77)

# Memory exhaustion: an allocation-failure shim (LD_PRELOAD) and the sweep
# that fails each allocation in turn.  The sanitizers have allocators of
# their own, so these run in the plain build only.  The full sweep:
#   cmake --build build --target oom_sweep_full
if(NOT ZEL_SANITIZE)
    add_library(zel_alloc_fail MODULE ${CMAKE_SOURCE_DIR}/tests/oom/alloc_fail.c)
    set_target_properties(zel_alloc_fail PROPERTIES C_VISIBILITY_PRESET default PREFIX ""
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_compile_options(zel_alloc_fail PRIVATE ${ZEL_WARNINGS})
    target_link_libraries(zel_alloc_fail PRIVATE ${CMAKE_DL_LIBS})
    add_executable(oom_sweep ${CMAKE_SOURCE_DIR}/tests/oom/oom_sweep.cpp)
    target_compile_options(oom_sweep PRIVATE ${ZEL_WARNINGS})
    set_target_properties(oom_sweep PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    set(_sweep $<TARGET_FILE:oom_sweep> --shim $<TARGET_FILE:zel_alloc_fail>)
    set(_every ${CMAKE_SOURCE_DIR}/tests/oom/every_module.lua)
    add_test(NAME oom.startup COMMAND ${_sweep} --all --jobs 4 -- $<TARGET_FILE:zel> -e "")
    add_test(NAME oom.every_module COMMAND ${_sweep} --first 300 --samples 500 --jobs 4 -- $<TARGET_FILE:zel> ${_every}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(oom.startup oom.every_module PROPERTIES TIMEOUT 600 ENVIRONMENT "LUA_PATH=;LUA_CPATH=")
    add_test(NAME oom.huge_post COMMAND ${CMAKE_SOURCE_DIR}/tests/oom/huge_post.sh $<TARGET_FILE:zel>)
    add_custom_target(oom_sweep_full
        COMMAND ${_sweep} --all --jobs 8 -- $<TARGET_FILE:zel> -e ""
        COMMAND ${_sweep} --all --jobs 8 -- $<TARGET_FILE:zel> ${_every}
        DEPENDS oom_sweep zel_alloc_fail zel
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} USES_TERMINAL)
endif()

# The long run of the zel type fuzzer (not part of ctest):
#   cmake --build build --target zel_typefuzz_long
add_custom_target(zel_typefuzz_long
    COMMAND ${CMAKE_COMMAND} -E env "LUA_PATH=${CMAKE_SOURCE_DIR}/?.lua"
            $<TARGET_FILE:zel> ${CMAKE_SOURCE_DIR}/tests/lua/zel/typefuzz_long.lua
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} USES_TERMINAL)
