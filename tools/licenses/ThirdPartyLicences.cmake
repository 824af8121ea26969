# tarnwick_collect_third_party_licences(<program> [<other program>...])
# Writes bin/THIRD_PARTY_LICENSES.txt right after <program> links, from the libraries it and the
# other programs link (which <program> must depend on, so that they are linked first). Called in
# the folder that makes <program>, as CMake asks of a step after a link.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
    message(FATAL_ERROR "THIRD_PARTY_LICENSES.txt needs python3: run scripts/install-deps")
endif()

function(tarnwick_collect_third_party_licences program)
    set(output ${PROJECT_BINARY_DIR}/bin/THIRD_PARTY_LICENSES.txt)
    set(program_files $<TARGET_FILE:${program}>)
    foreach(other IN LISTS ARGN)
        list(APPEND program_files $<TARGET_FILE:${other}>)
    endforeach()
    set(npm_packages "@phosphor-icons/core=${PROJECT_SOURCE_DIR}/tools/iconset/node_modules/@phosphor-icons/core")
    if(EXISTS ${PROJECT_SOURCE_DIR}/tools/geodata/node_modules/world-atlas)
        list(APPEND npm_packages "world-atlas=${PROJECT_SOURCE_DIR}/tools/geodata/node_modules/world-atlas")
    endif()
    add_custom_command(TARGET ${program} POST_BUILD
        COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/licenses/collect_licenses.py ${output}
                --program ${program_files}
                # Static or header-only: compiled in, so not among the programs' shared libraries.
                --compiled-in libsqlitecpp-dev nlohmann-json3-dev
                # The route map's country names and codes come from iso-codes' tables.
                --data iso-codes
                --npm ${npm_packages}
        BYPRODUCTS ${output}
        COMMENT "Collecting THIRD_PARTY_LICENSES.txt"
        VERBATIM)
endfunction()
