# Benchmarks are programs and scripts in bench/, never part of the tests.
file(GLOB _bench_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
foreach(src ${_bench_srcs})
    get_filename_component(name ${src} NAME_WE)
    add_executable(bench_${name} ${src})
    target_compile_options(bench_${name} PRIVATE ${ZEL_WARNINGS})
    target_link_libraries(bench_${name} PRIVATE ZelLuaImpl zelhost)
    set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endforeach()
