# The version, set once by project() in CMakeLists.txt, as the installed
# header zel_lua_version.h states it to hosts and modules.
math(EXPR ZEL_LUA_VERSION_NUM
    "${PROJECT_VERSION_MAJOR} * 10000 + ${PROJECT_VERSION_MINOR} * 100 + ${PROJECT_VERSION_PATCH}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/zel_lua_version.h.in ${ZEL_LUA_INCLUDE_DIR}/zel_lua_version.h @ONLY)
