# In unity builds (CI's, scripts/run's and scripts/install's, each from a fresh configure), moc
# runs only for targets that have something to moc. AUTOMOC is on project-wide, and for a target
# with no Q_OBJECT it still costs a moc scan and a compile of an empty mocs_compilation.cpp: two
# thirds of the targets, mostly test programs. Day-to-day builds keep it on everywhere, so a
# Q_OBJECT added to a file later needs no fresh configure there.
if(NOT CMAKE_UNITY_BUILD)
    return()
endif()

# What makes moc produce code for a file, or a file ask for moc's output by name.
set(tarnwick_moc_pattern "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA|#include [\"<](moc_[^\">]*\\.cpp|[^\">]*\\.moc)[\">]")

# True in out_var unless every file AUTOMOC would scan for the target exists and holds nothing for
# moc; a generated or unreadable source keeps moc on. Files AUTOMOC skips are not looked at: rcc's
# output (qt_add_resources) is one, and whether it exists yet (it does only after a build) must not
# change the answer, or every configure after the first build would change the target's compile
# line and rebuild it.
function(tarnwick_target_needs_moc target out_var)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
        if(source MATCHES "\\$<")
            set(${out_var} TRUE PARENT_SCOPE)
            return()
        endif()
        if(NOT IS_ABSOLUTE "${source}")
            set(source "${source_dir}/${source}")
        endif()
        get_source_file_property(skip_autogen "${source}" TARGET_DIRECTORY ${target} SKIP_AUTOGEN)
        get_source_file_property(skip_automoc "${source}" TARGET_DIRECTORY ${target} SKIP_AUTOMOC)
        if(skip_autogen OR skip_automoc)
            continue()
        endif()
        if(NOT EXISTS "${source}")
            set(${out_var} TRUE PARENT_SCOPE)
            return()
        endif()
        # AUTOMOC also scans the header beside a source file that shares its name.
        get_filename_component(dir "${source}" DIRECTORY)
        get_filename_component(stem "${source}" NAME_WLE)
        foreach(file IN ITEMS "${source}" "${dir}/${stem}.h" "${dir}/${stem}.hpp" "${dir}/${stem}_p.h")
            if(EXISTS "${file}")
                file(STRINGS "${file}" hits REGEX "${tarnwick_moc_pattern}" LIMIT_COUNT 1)
                if(hits)
                    set(${out_var} TRUE PARENT_SCOPE)
                    return()
                endif()
            endif()
        endforeach()
    endforeach()
    set(${out_var} FALSE PARENT_SCOPE)
endfunction()

function(tarnwick_scope_automoc dir)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
            continue()
        endif()
        get_target_property(automoc ${target} AUTOMOC)
        if(NOT automoc)
            continue()
        endif()
        tarnwick_target_needs_moc(${target} needs_moc)
        if(NOT needs_moc)
            set_target_properties(${target} PROPERTIES AUTOMOC OFF)
        endif()
    endforeach()
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        tarnwick_scope_automoc("${subdir}")
    endforeach()
endfunction()

tarnwick_scope_automoc("${PROJECT_SOURCE_DIR}")
