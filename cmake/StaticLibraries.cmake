# ZEL_STATIC: static archives libZelLuaImpl.a and libzelhost.a beside the
# shared libraries, made of the same objects (compiled position-independent,
# so that they also link into position-independent programs): nothing is
# compiled twice.  A host links them with `pkg-config --static` or the CMake
# targets ZelLuaImpl::ZelLuaImpl_static and ZelLuaImpl::zelhost_static.
# The libraries are C++ inside: a C program linking an archive needs the C++
# runtime, which the targets and the .pc's Libs.private name.
foreach(lib zelhost ZelLuaImpl)
    add_library(${lib}_static STATIC $<TARGET_OBJECTS:${lib}>)
    set_target_properties(${lib}_static PROPERTIES OUTPUT_NAME ${lib} LINKER_LANGUAGE CXX
        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
    get_target_property(_includes ${lib} INTERFACE_INCLUDE_DIRECTORIES)
    set_target_properties(${lib}_static PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_includes}")
    add_library(ZelLuaImpl::${lib}_static ALIAS ${lib}_static)
endforeach()
target_link_libraries(zelhost_static INTERFACE stdc++ m)
target_link_libraries(ZelLuaImpl_static INTERFACE zelhost_static ${CMAKE_DL_LIBS} m)
