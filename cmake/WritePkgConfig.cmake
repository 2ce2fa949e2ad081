# Run by `cmake --install` (install(SCRIPT) in cmake/Install.cmake): writes
# zel-lua.pc for the prefix of this install, which may differ from the one
# the build was configured with.  The install rules before it set
# ZEL_PC_TEMPLATE, ZEL_PC_OUTPUT, ZEL_LUA_RELEASE, PROJECT_VERSION and the
# configured relative folders ZEL_PC_REL_<dir>.
set(ZEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR BINDIR MANDIR DATADIR)
    set(rel "${ZEL_PC_REL_${dir}}")
    if(IS_ABSOLUTE "${rel}")
        set(ZEL_PC_${dir} "${rel}")
    else()
        set(ZEL_PC_${dir} "\${prefix}/${rel}")
    endif()
endforeach()
set(ZEL_PC_INCLUDEDIR "${ZEL_PC_INCLUDEDIR}/zel")
configure_file("${ZEL_PC_TEMPLATE}" "${ZEL_PC_OUTPUT}" @ONLY)
