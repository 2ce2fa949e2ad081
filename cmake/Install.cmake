# What `cmake --install` puts where, by GNUInstallDirs, in four components,
# one per Debian package (cmake/Packaging.cmake): Library (libZelLuaImpl),
# HostRuntime (libzelhost), Development (headers, pkg-config and CMake
# files, static archives) and Command (zel, zel-luarocks, their man pages).
include(CMakePackageConfigHelpers)

file(GLOB _public_headers ${CMAKE_SOURCE_DIR}/host/*.h ${CMAKE_SOURCE_DIR}/engine/zel_lua.h
     ${CMAKE_SOURCE_DIR}/bridge/zel_bridge.h ${CMAKE_SOURCE_DIR}/zelhost/zelhost_runtime.h)
install(FILES ${_public_headers}
    ${ZEL_LUA_INCLUDE_DIR}/lua.h ${ZEL_LUA_INCLUDE_DIR}/luaconf.h ${ZEL_LUA_INCLUDE_DIR}/lualib.h
    ${ZEL_LUA_INCLUDE_DIR}/lauxlib.h ${ZEL_LUA_INCLUDE_DIR}/lua.hpp ${ZEL_LUA_INCLUDE_DIR}/zel_lua_version.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zel COMPONENT Development)
install(TARGETS ZelLuaImpl EXPORT ZelLuaImplTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Library NAMELINK_COMPONENT Development)
install(TARGETS zelhost EXPORT ZelLuaImplTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT HostRuntime NAMELINK_COMPONENT Development)
if(ZEL_STATIC)
    install(TARGETS ZelLuaImpl_static zelhost_static EXPORT ZelLuaImplTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
endif()
install(TARGETS zel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Command)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/NOTICES
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zel-lua COMPONENT Library)

# Installed into /usr, where the loader finds the libraries, the binaries
# carry no run path (Debian's policy forbids them); under any other prefix
# their $ORIGIN-relative run paths find the libraries beside them.
foreach(_pair "zel|Command|${CMAKE_INSTALL_BINDIR}" "ZelLuaImpl|Library|${CMAKE_INSTALL_LIBDIR}")
    string(REPLACE "|" ";" _pair "${_pair}")
    list(GET _pair 0 _target)
    list(GET _pair 1 _component)
    list(GET _pair 2 _dir)
    install(CODE "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_dir}/$<TARGET_FILE_NAME:${_target}>\")
endif()" COMPONENT ${_component})
endforeach()

# CMake package, relocatable: found from any prefix.
install(EXPORT ZelLuaImplTargets NAMESPACE ZelLuaImpl:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZelLuaImpl
    COMPONENT Development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ZelLuaImplConfig.cmake.in
    ${CMAKE_BINARY_DIR}/ZelLuaImplConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZelLuaImpl)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZelLuaImplConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZelLuaImplConfig.cmake ${CMAKE_BINARY_DIR}/ZelLuaImplConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZelLuaImpl COMPONENT Development)

# zel-lua.pc names the prefix of the install itself (which `cmake --install
# --prefix` may change), so it is written at install time.
file(STRINGS ${ZEL_LUA_INCLUDE_DIR}/lua.h _release REGEX "^#define LUA_RELEASE")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" ZEL_LUA_RELEASE "${_release}")
set(_pc ${CMAKE_BINARY_DIR}/install-time/zel-lua.pc)
install(CODE "set(ZEL_PC_TEMPLATE \"${CMAKE_SOURCE_DIR}/cmake/zel-lua.pc.in\")
set(ZEL_PC_OUTPUT \"${_pc}\")
set(ZEL_LUA_RELEASE \"${ZEL_LUA_RELEASE}\")
set(PROJECT_VERSION \"${PROJECT_VERSION}\")
set(ZEL_PC_REL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
set(ZEL_PC_REL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
set(ZEL_PC_REL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(ZEL_PC_REL_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
set(ZEL_PC_REL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")" COMPONENT Development)
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/WritePkgConfig.cmake COMPONENT Development)
install(FILES ${_pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# zel-luarocks finds the prefix from where it is installed, as the library
# does; it knows the configured folders below the prefix.
configure_file(${CMAKE_SOURCE_DIR}/cli/zel-luarocks.in ${CMAKE_BINARY_DIR}/bin/zel-luarocks @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/zel-luarocks DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Command)

# Man pages, compressed as Debian installs them.
set(_man_pages)
foreach(page zel.1 zel-luarocks.1)
    set(_gz ${CMAKE_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${_gz}
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/cli/${page} ${CMAKE_BINARY_DIR}/man/${page}
        COMMAND gzip -9 -n -f ${CMAKE_BINARY_DIR}/man/${page}
        DEPENDS ${CMAKE_SOURCE_DIR}/cli/${page} VERBATIM)
    list(APPEND _man_pages ${_gz})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${_man_pages})
install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Command)
