# Every built-in Lua module is compiled in as a listing and registered in
# package.preload.  Modules are found under scripts/ (M lives in M with dots
# as slashes, .lua, or in M/init.lua), plus re.lua of LPeg and the luajson
# sources; a file whose name holds dots is named by it in full.  The preload
# table follows a fixed order; modules that are not in it follow in name
# order.

set(ZEL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${ZEL_GENERATED_DIR})

add_executable(zel_listgen ${CMAKE_SOURCE_DIR}/tools/listgen.cpp)
target_compile_options(zel_listgen PRIVATE -Wall -Wextra -Werror)
set_target_properties(zel_listgen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(ZEL_PRELOAD_ORDER
    lpeg listlpeg zel re
    codepeg.ast codepeg.Lexer codepeg.Parser codepeg.Rulestack codepeg.Stack codepeg.Tokenlist
    codepeg2.ast codepeg2.Errors codepeg2.Language codepeg2.Lexer codepeg2.Parser codepeg2.Preprocessor
    codepeg2.Rulestack codepeg2.Stack codepeg2.Tokenlist
    DSL.datastructures DSL DSL.Interpreter DSL.Nodes DSL.Parser DSL.patterns DSL.proxies DSL.template
    DSL.utilities DSL.walker.AST DSL.walker.Code DSL.walker.Format DSL.walker.Proxy DSL.walker.Template
    Lust.handlers Lust Lust.specification lust2
    @json@
    zel.util zel.errors)

# Modules built from another module's file, its requires of one family
# renamed to the other (module, file under scripts/, FROM=TO): the first
# generation of the grammar toolkit shares these sources with the second.
set(ZEL_SHARED_LISTINGS
    "codepeg.Stack|codepeg2/Stack.lua|codepeg2=codepeg"
    "codepeg.Tokenlist|codepeg2/Tokenlist.lua|codepeg2=codepeg"
    "codepeg.Rulestack|codepeg2/Rulestack.lua|codepeg2=codepeg"
    "codepeg.ast|codepeg2/ast.lua|codepeg2=codepeg")

# Modules split into parts: the files of scripts/<module>/ are no modules of
# their own and have no preload entry; the module's listing carries them,
# and its opener hands its chunk a loader of them, by the name
# <module>.<file>.
set(ZEL_MODULE_PARTS lust2)

function(zel_generate_listings)
    # module name -> source file
    set(modules)
    file(GLOB_RECURSE _scripts CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/scripts ${CMAKE_SOURCE_DIR}/scripts/*.lua)
    foreach(owner ${ZEL_MODULE_PARTS})
        set(_parts_${owner})
        set(_part_files_${owner})
    endforeach()
    foreach(rel ${_scripts})
        string(REGEX REPLACE "\\.lua$" "" m "${rel}")
        get_filename_component(dir "${rel}" DIRECTORY)
        if(dir IN_LIST ZEL_MODULE_PARTS)
            get_filename_component(base "${m}" NAME)
            list(APPEND _parts_${dir} --part ${dir}.${base} ${CMAKE_SOURCE_DIR}/scripts/${rel})
            list(APPEND _part_files_${dir} ${CMAKE_SOURCE_DIR}/scripts/${rel})
            continue()
        endif()
        get_filename_component(base "${m}" NAME)
        if(base MATCHES "\\.")
            # A dotted file name is the full module name (Lust/Lust.specification.lua).
            set(m "${base}")
        else()
            string(REGEX REPLACE "/init$" "" m "${m}")
            string(REPLACE "/" "." m "${m}")
        endif()
        list(APPEND modules ${m})
        set(_src_${m} ${CMAKE_SOURCE_DIR}/scripts/${rel})
    endforeach()
    foreach(entry ${ZEL_SHARED_LISTINGS})
        string(REPLACE "|" ";" parts "${entry}")
        list(GET parts 0 m)
        list(GET parts 1 rel)
        list(GET parts 2 rename)
        if(m IN_LIST modules)
            message(FATAL_ERROR "${m} has a file of its own and a shared source")
        endif()
        list(APPEND modules ${m})
        set(_src_${m} ${CMAKE_SOURCE_DIR}/scripts/${rel})
        set(_rename_${m} ${rename})
    endforeach()
    list(APPEND modules re)
    set(_src_re ${ZEL_LPEG_PATCHED_DIR}/re.lua)
    set(json_modules)
    file(GLOB_RECURSE _json RELATIVE ${ZEL_JSON_PATCHED_DIR}/lua ${ZEL_JSON_PATCHED_DIR}/lua/*.lua)
    foreach(rel ${_json})
        string(REGEX REPLACE "\\.lua$" "" m "${rel}")
        string(REPLACE "/" "." m "${m}")
        list(APPEND json_modules ${m})
        set(_src_${m} ${ZEL_JSON_PATCHED_DIR}/lua/${rel})
    endforeach()
    list(SORT json_modules)
    list(APPEND modules ${json_modules})

    # the preload order
    set(order)
    foreach(m ${ZEL_PRELOAD_ORDER})
        if(m STREQUAL "@json@")
            list(APPEND order ${json_modules})
        elseif(m STREQUAL "lpeg")
            list(APPEND order lpeg)
        elseif(m STREQUAL "listlpeg")
            if(ZEL_HAVE_LISTLPEG)
                list(APPEND order listlpeg)
            endif()
        elseif(m STREQUAL "zel")
            if(ZEL_HAVE_ZEL)
                list(APPEND order zel)
            endif()
        elseif(m STREQUAL "zel.errors")
            list(APPEND order zel.errors)   # native, in engine/
        elseif(m IN_LIST modules)
            list(APPEND order ${m})
        endif()
    endforeach()
    set(extra)
    foreach(m ${modules})
        if(NOT m IN_LIST order)
            list(APPEND extra ${m})
        endif()
    endforeach()
    list(SORT extra)
    list(APPEND order ${extra})

    set(sources)
    set(decls "")
    set(entries "")
    foreach(m ${order})
        string(REPLACE "." "_" id "${m}")
        string(APPEND decls "ZEL_API int luaopen_${id}(lua_State *L);\n")
        string(APPEND entries "    {\"${m}\", luaopen_${id}},\n")
        if(DEFINED _src_${m})
            set(out ${ZEL_GENERATED_DIR}/listing_${id}.cpp)
            add_custom_command(OUTPUT ${out}
                COMMAND zel_listgen ${out} ${m} ${_src_${m}} ${_rename_${m}} ${_parts_${m}}
                DEPENDS zel_listgen ${_src_${m}} ${_part_files_${m}}
                COMMENT "Listing ${m}" VERBATIM)
            list(APPEND sources ${out})
        endif()
    endforeach()
    list(LENGTH order count)
    set(table "// Generated by the build; do not edit.\n#include \"listing_module.h\"\n\nextern \"C\" {\n${decls}}\n\nconst ZelPreloadEntry zel_preload_table[] = {\n${entries}    {nullptr, nullptr}\n};\nconst int zel_preload_count = ${count};\n")
    file(WRITE ${ZEL_GENERATED_DIR}/preload_table.cpp.new "${table}")
    file(COPY_FILE ${ZEL_GENERATED_DIR}/preload_table.cpp.new ${ZEL_GENERATED_DIR}/preload_table.cpp ONLY_IF_DIFFERENT)
    file(REMOVE ${ZEL_GENERATED_DIR}/preload_table.cpp.new)
    list(APPEND sources ${ZEL_GENERATED_DIR}/preload_table.cpp)
    set(ZEL_LISTING_SOURCES ${sources} PARENT_SCOPE)
    set(ZEL_PRELOAD_MODULES ${order} PARENT_SCOPE)
    set(ZEL_LISTING_MODULES ${modules} PARENT_SCOPE)
endfunction()
