# Compiles Fluent catalogs into the program, and generates key constants from a catalog's messages.
#
# qel_embed_catalog(OUTPUT <file.cpp> INCLUDE <header> FUNCTION <qualified name> ENTRIES <tag> <file.ftl> ...)
#   writes a source file defining `std::span<const qel_localization::CatalogEntry> <FUNCTION>()` with the entries in
#   the given order.
# qel_catalog_keys(OUTPUT <file.hpp> NAMESPACE <ns> SOURCE <file.ftl>)
#   writes a header with one `inline constexpr std::string_view` per message id, in catalog order.
# qel_catalog_accessors(OUTPUT <file.hpp> NAMESPACE <ns> SOURCE <file.ftl> INCLUDE <header> TYPE <type> MAKE <fn>)
#   writes a header with one `inline TYPE id()` per message id returning MAKE("id").

set(QEL_EMBED_CATALOG_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(qel_embed_catalog)
    cmake_parse_arguments(ARG "" "OUTPUT;INCLUDE;FUNCTION" "ENTRIES" ${ARGN})
    set(files "")
    set(i 0)
    list(LENGTH ARG_ENTRIES n)
    while(i LESS n)
        math(EXPR j "${i} + 1")
        list(GET ARG_ENTRIES ${j} file)
        list(APPEND files ${file})
        math(EXPR i "${i} + 2")
    endwhile()
    string(REPLACE ";" "," entries "${ARG_ENTRIES}")
    add_custom_command(OUTPUT ${ARG_OUTPUT}
        COMMAND ${CMAKE_COMMAND} -DMODE=embed -DOUTPUT=${ARG_OUTPUT} -DINCLUDE=${ARG_INCLUDE}
                -DFUNCTION=${ARG_FUNCTION} "-DENTRIES=${entries}" -P ${QEL_EMBED_CATALOG_SCRIPT}
        DEPENDS ${files} ${QEL_EMBED_CATALOG_SCRIPT}
        COMMENT "Embedding catalog ${ARG_FUNCTION}"
        VERBATIM)
endfunction()

function(qel_catalog_keys)
    cmake_parse_arguments(ARG "" "OUTPUT;NAMESPACE;SOURCE" "" ${ARGN})
    add_custom_command(OUTPUT ${ARG_OUTPUT}
        COMMAND ${CMAKE_COMMAND} -DMODE=keys -DOUTPUT=${ARG_OUTPUT} -DNAMESPACE=${ARG_NAMESPACE}
                -DSOURCE=${ARG_SOURCE} -P ${QEL_EMBED_CATALOG_SCRIPT}
        DEPENDS ${ARG_SOURCE} ${QEL_EMBED_CATALOG_SCRIPT}
        COMMENT "Generating catalog keys ${ARG_NAMESPACE}"
        VERBATIM)
endfunction()

function(qel_catalog_accessors)
    cmake_parse_arguments(ARG "" "OUTPUT;NAMESPACE;SOURCE;INCLUDE;TYPE;MAKE" "" ${ARGN})
    add_custom_command(OUTPUT ${ARG_OUTPUT}
        COMMAND ${CMAKE_COMMAND} -DMODE=accessors -DOUTPUT=${ARG_OUTPUT} -DNAMESPACE=${ARG_NAMESPACE}
                -DSOURCE=${ARG_SOURCE} -DINCLUDE=${ARG_INCLUDE} -DTYPE=${ARG_TYPE} -DMAKE=${ARG_MAKE}
                -P ${QEL_EMBED_CATALOG_SCRIPT}
        DEPENDS ${ARG_SOURCE} ${QEL_EMBED_CATALOG_SCRIPT}
        COMMENT "Generating catalog accessors ${ARG_NAMESPACE}"
        VERBATIM)
endfunction()

# Writes `content` to `path` only when it changed, so dependants are not rebuilt needlessly.
function(qel_write_if_changed path content)
    file(WRITE ${path}.tmp "${content}")
    file(COPY_FILE ${path}.tmp ${path} ONLY_IF_DIFFERENT)
    file(REMOVE ${path}.tmp)
endfunction()

# One generated line per message id of `source`: `template` with @ID@ replaced by the id.
function(qel_lines_per_message source template out)
    file(STRINGS ${source} lines)
    set(body "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([a-zA-Z][a-zA-Z0-9_-]*)[ ]*=")
            string(REPLACE "@ID@" "${CMAKE_MATCH_1}" generated "${template}")
            string(APPEND body "${generated}")
        endif()
    endforeach()
    set(${out} "${body}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND MODE STREQUAL "embed")
    string(REPLACE "," ";" entries "${ENTRIES}")
    set(body "")
    set(table "")
    set(i 0)
    list(LENGTH entries n)
    while(i LESS n)
        math(EXPR j "${i} + 1")
        list(GET entries ${i} tag)
        list(GET entries ${j} file)
        file(READ ${file} text)
        string(APPEND body "constexpr std::string_view text_${i} = R\"qelftl(${text})qelftl\";\n")
        string(APPEND table "    qel_localization::CatalogEntry { \"${tag}\", text_${i} },\n")
        math(EXPR i "${i} + 2")
    endwhile()
    string(REGEX REPLACE "::[^:]*$" "" ns "${FUNCTION}")
    string(REGEX REPLACE "^.*::" "" fn "${FUNCTION}")
    qel_write_if_changed(${OUTPUT} "// Generated from the catalog's .ftl files; do not edit.\n#include \"${INCLUDE}\"\n\nnamespace {\n${body}\nconstexpr qel_localization::CatalogEntry entries[] = {\n${table}};\n} // namespace\n\nnamespace ${ns} {\nstd::span<const qel_localization::CatalogEntry> ${fn}()\n{\n    return entries;\n}\n} // namespace ${ns}\n")
elseif(CMAKE_SCRIPT_MODE_FILE AND MODE STREQUAL "accessors")
    qel_lines_per_message(${SOURCE} "inline ${TYPE} @ID@()\n{\n    return ${MAKE}(\"@ID@\");\n}\n" body)
    qel_write_if_changed(${OUTPUT} "// Generated from ${SOURCE}; do not edit.\n#pragma once\n\n#include \"${INCLUDE}\"\n\nnamespace ${NAMESPACE} {\n${body}} // namespace ${NAMESPACE}\n")
elseif(CMAKE_SCRIPT_MODE_FILE AND MODE STREQUAL "keys")
    qel_lines_per_message(${SOURCE} "inline constexpr std::string_view @ID@ = \"@ID@\";\n" body)
    qel_write_if_changed(${OUTPUT} "// Generated from ${SOURCE}; do not edit.\n#pragma once\n\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n${body}} // namespace ${NAMESPACE}\n")
endif()
