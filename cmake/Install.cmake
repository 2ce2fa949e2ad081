include(CMakePackageConfigHelpers)

file(GLOB _public_headers ${CMAKE_SOURCE_DIR}/host/*.h ${CMAKE_SOURCE_DIR}/engine/zel_lua.h
     ${CMAKE_SOURCE_DIR}/bridge/zel_bridge.h ${CMAKE_SOURCE_DIR}/zelhost/zelhost_runtime.h)
install(FILES ${_public_headers}
    ${ZEL_LUA_INCLUDE_DIR}/lua.h ${ZEL_LUA_INCLUDE_DIR}/luaconf.h ${ZEL_LUA_INCLUDE_DIR}/lualib.h
    ${ZEL_LUA_INCLUDE_DIR}/lauxlib.h ${ZEL_LUA_INCLUDE_DIR}/lua.hpp
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zel)
install(TARGETS ZelLuaImpl zelhost EXPORT ZelLuaImplTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT ZelLuaImplTargets NAMESPACE ZelLuaImpl:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZelLuaImpl)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ZelLuaImplConfig.cmake.in
    ${CMAKE_BINARY_DIR}/ZelLuaImplConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZelLuaImpl)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZelLuaImplConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZelLuaImplConfig.cmake ${CMAKE_BINARY_DIR}/ZelLuaImplConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZelLuaImpl)
configure_file(${CMAKE_SOURCE_DIR}/cmake/zel-lua.pc.in ${CMAKE_BINARY_DIR}/zel-lua.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zel-lua.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/NOTICES DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zel-lua)
