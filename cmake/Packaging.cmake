# Debian packages: `cpack -G DEB` in the build folder makes one package per
# install component (cmake/Install.cmake):
#
#   libzelluaimpl<N>     libZelLuaImpl.so.<N>
#   libzelhost<N>        libzelhost.so.<N>, the stand-in host runtime
#   libzelluaimpl-dev    headers, zel-lua.pc, the CMake package, static archives
#   zel                  the zel command, zel-luarocks and their man pages
#
# installed into /usr (where the binaries carry no run path).  Dependencies
# on system libraries come from dpkg-shlibdeps, those between the packages
# are of the same version.
set(ZEL_DEB_MAINTAINER "ZelLuaImpl developers <zel-lua@users.noreply.example.org>")
set(ZEL_DEB_LIB_PACKAGE libzelluaimpl${ZEL_SOVERSION})
set(ZEL_DEB_HOST_PACKAGE libzelhost${ZEL_SOVERSION})
set(ZEL_DEB_DEV_PACKAGE libzelluaimpl-dev)
set(ZEL_DEB_COMMAND_PACKAGE zel)

set(CPACK_PACKAGE_NAME zel-lua)
set(CPACK_PACKAGE_VENDOR "ZelLuaImpl")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZEL_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL Library HostRuntime Development Command)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEL_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the packages' own libraries in the build tree; the
# dependencies on their packages are the component dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${ZEL_DEB_LIB_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "Lua 5.1 engines for a host application of message-passing objects
ZelLuaImpl gives a host application of message-passing objects Lua 5.1
engines that scripts cannot crash, with the modules listlpeg, codepeg2,
Lust, lust2, DSL, lpeg, re and json compiled in.
.
This package holds the shared library libZelLuaImpl.")
set(CPACK_COMPONENT_LIBRARY_DEPENDS HostRuntime)

set(CPACK_DEBIAN_HOSTRUNTIME_PACKAGE_NAME ${ZEL_DEB_HOST_PACKAGE})
set(CPACK_DEBIAN_HOSTRUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_HOSTRUNTIME_DESCRIPTION "stand-in host runtime for ZelLuaImpl
The host interface of ZelLuaImpl (objects, classes, symbols, containers,
graphs, console, clock and files) as a library of its own, for hosts that
have no runtime of their own and for the zel command.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${ZEL_DEB_DEV_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "development files for ZelLuaImpl
The headers (the engine's C interface and Lua 5.1's, configured for the
engine), zel-lua.pc, the CMake package ZelLuaImpl and, when built, the
static libraries, for hosts and C modules of ZelLuaImpl.")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Library HostRuntime)

set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME ${ZEL_DEB_COMMAND_PACKAGE})
set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION interpreters)
set(CPACK_COMPONENT_COMMAND_DESCRIPTION "run Lua 5.1 scripts in a ZelLuaImpl engine
The zel command runs Lua scripts in one engine of ZelLuaImpl the way lua5.1
does, and zel-luarocks builds and installs LuaRocks rocks for it.")
set(CPACK_COMPONENT_COMMAND_DEPENDS Library HostRuntime)
# zel-luarocks runs Debian's luarocks and builds against the headers; the
# line editor is loaded when an interactive session starts.
set(CPACK_DEBIAN_COMMAND_PACKAGE_RECOMMENDS "luarocks, ${ZEL_DEB_DEV_PACKAGE}, libedit2")

# What Debian's policy asks of every package: its copyright file and, as a
# native package, changelog.gz in /usr/share/doc/<package>.  They are
# installed only into the packages (EXCLUDE_FROM_ALL), not by `cmake
# --install`, which installs share/doc/zel-lua.
set(_deb ${CMAKE_BINARY_DIR}/deb)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE _license)
file(READ ${CMAKE_SOURCE_DIR}/NOTICES _notices)
file(WRITE ${_deb}/copyright "ZelLuaImpl ${PROJECT_VERSION}\n\n${_license}\n${_notices}")
string(TIMESTAMP _date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${_deb}/changelog "zel-lua (${PROJECT_VERSION}) unstable; urgency=medium

  * Version ${PROJECT_VERSION}; what changed is in CHANGELOG.md of the sources.

 -- ${ZEL_DEB_MAINTAINER}  ${_date}
")
add_custom_command(OUTPUT ${_deb}/changelog.gz
    COMMAND gzip -9 -n -k -f ${_deb}/changelog
    DEPENDS ${_deb}/changelog VERBATIM)
add_custom_target(deb_changelog ALL DEPENDS ${_deb}/changelog.gz)
# A library package activates the loader cache's trigger instead of running
# ldconfig itself; CPack writes maintainer scripts calling ldconfig unless
# the package brings its own, which here do nothing.
file(WRITE ${_deb}/triggers "activate-noawait ldconfig\n")
foreach(script postinst postrm)
    file(WRITE ${_deb}/scripts/${script} "#!/bin/sh\nset -e\n")
    file(CHMOD ${_deb}/scripts/${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(_library_control ${_deb}/triggers ${_deb}/scripts/postinst ${_deb}/scripts/postrm)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${_library_control})
set(CPACK_DEBIAN_HOSTRUNTIME_PACKAGE_CONTROL_EXTRA ${_library_control})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
foreach(_pair "Library|${ZEL_DEB_LIB_PACKAGE}" "HostRuntime|${ZEL_DEB_HOST_PACKAGE}"
              "Development|${ZEL_DEB_DEV_PACKAGE}" "Command|${ZEL_DEB_COMMAND_PACKAGE}")
    string(REPLACE "|" ";" _pair "${_pair}")
    list(GET _pair 0 _component)
    list(GET _pair 1 _package)
    install(FILES ${_deb}/copyright ${_deb}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package}
        COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
