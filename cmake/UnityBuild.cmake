# Unity builds (-DCMAKE_UNITY_BUILD=ON, as scripts/test and scripts/fuzz configure): a target's
# .cpp files are compiled in batches, so Qt's and the test framework's headers are parsed once per
# batch instead of once per file; a cold build costs a fraction of the CPU (docs/ci.md). Day-to-day
# builds may leave it off: an edit then recompiles one file instead of its batch.
#
# In a batch, file-local names (anonymous namespaces, statics) share one translation unit, so two
# files of one target must not define the same one; scripts/unity-clashes lists those that do.
# A file listed below (none today: renaming the helper is the better mend) is compiled on its own
# instead, for a helper whose name another file of its target also uses.
if(NOT CMAKE_UNITY_BUILD)
    return()
endif()

# GCC flags a coroutine frame holding a file-local type once the file is #included by a batch.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(tarnwick_options INTERFACE -Wno-subobject-linkage)
endif()

set(tarnwick_unity_standalone)
foreach(source IN LISTS tarnwick_unity_standalone)
    get_filename_component(source_dir ${source} DIRECTORY)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${source})
        set_source_files_properties(${PROJECT_SOURCE_DIR}/${source} DIRECTORY ${PROJECT_SOURCE_DIR}/${source_dir}
            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
endforeach()
