# Optimisation of the code we ship: the library (our code with the Lua core
# and LPeg compiled in), the host runtime and the zel command.  Tests and
# benchmarks are built as usual.
#
# ZEL_OPT_LEVEL: the -O level of this code, e.g. 3, instead of the build
# type's (the tests keep the build type's: GCC 12 warns falsely about
# std::string's copies in them at -O3).
#
# ZEL_LTO: link-time optimisation.  The objects keep their machine code
# beside the intermediate language, so that the static archives made of the
# same objects link into hosts built without it.
#
# ZEL_PGO: profile-guided optimisation.  "generate" builds the instrumented
# code that writes its profiles into ZEL_PGO_DIR when a program using it
# exits; "use" builds from those profiles (tools/pgo_train.sh runs the
# training).  Object paths are taken relative to the build directory, so
# that an instrumented build in one directory trains a build in another.
# Code the training did not run keeps its ordinary optimisation.
set(ZEL_OPT_LEVEL "" CACHE STRING "The -O level of the library, the host runtime and the command (empty: the build type's)")
option(ZEL_LTO "Link-time optimisation of the library, the host runtime and the command" OFF)
set(ZEL_PGO OFF CACHE STRING "Profile-guided optimisation: OFF, generate or use")
set_property(CACHE ZEL_PGO PROPERTY STRINGS OFF generate use)
set(ZEL_PGO_DIR "${CMAKE_BINARY_DIR}/pgo-profiles" CACHE PATH "Where the instrumented build writes its profiles and the optimised build reads them")

if(ZEL_SANITIZE AND (ZEL_LTO OR ZEL_PGO))
    message(FATAL_ERROR "ZEL_LTO and ZEL_PGO are for release builds, not with ZEL_SANITIZE")
endif()

set(_zel_opt_level)
if(NOT ZEL_OPT_LEVEL STREQUAL "")
    set(_zel_opt_level -O${ZEL_OPT_LEVEL})
endif()
set(_zel_opt_compile ${_zel_opt_level})
set(_zel_opt_link)
if(ZEL_LTO)
    list(APPEND _zel_opt_compile -flto=auto -ffat-lto-objects)
    # The link compiles again: at the same level, and our warnings hold
    # there too.
    list(APPEND _zel_opt_link -flto=auto ${_zel_opt_level} ${ZEL_WARNINGS})
endif()
if(ZEL_PGO STREQUAL "generate")
    set(_pgo -fprofile-generate=${ZEL_PGO_DIR} -fprofile-update=prefer-atomic
        -fprofile-prefix-path=${CMAKE_BINARY_DIR})
    list(APPEND _zel_opt_compile ${_pgo})
    list(APPEND _zel_opt_link ${_pgo})
elseif(ZEL_PGO STREQUAL "use")
    if(NOT EXISTS ${ZEL_PGO_DIR})
        message(FATAL_ERROR "ZEL_PGO=use: no profiles in ${ZEL_PGO_DIR} (run tools/pgo_train.sh)")
    endif()
    set(_pgo -fprofile-use=${ZEL_PGO_DIR} -fprofile-partial-training -fprofile-prefix-path=${CMAKE_BINARY_DIR})
    list(APPEND _zel_opt_compile ${_pgo})
    list(APPEND _zel_opt_link ${_pgo})
    # A source changed or added after the training has a stale profile or
    # none: it is built without one instead of failing the build.
    list(APPEND _zel_opt_compile -Wno-coverage-mismatch -Wno-missing-profile)
elseif(ZEL_PGO)
    message(FATAL_ERROR "ZEL_PGO is OFF, generate or use, not ${ZEL_PGO}")
endif()

if(_zel_opt_compile OR _zel_opt_link)
    foreach(t ZelLuaImpl zelhost zel)
        target_compile_options(${t} PRIVATE ${_zel_opt_compile})
        target_link_options(${t} PRIVATE ${_zel_opt_link})
    endforeach()
endif()
