# Run by `cmake --install`: writes the menu entries for the prefix being installed to.
# Exec values are quoted as the desktop entry format wants: inside the quotes ", `, $ and \ take
# a backslash, and each backslash is doubled again because the value itself is an escaped string.
function(tarnwick_exec_value out path)
    string(REPLACE "\\" "\\\\\\\\" v "${path}")
    string(REPLACE "\"" "\\\\\"" v "${v}")
    string(REPLACE "`" "\\\\`" v "${v}")
    string(REPLACE "$" "\\\\$" v "${v}")
    string(REPLACE "%" "%%" v "${v}")
    set(${out} "\"${v}\"" PARENT_SCOPE)
endfunction()

set(bindir "${TARNWICK_BINDIR}")
if(NOT IS_ABSOLUTE "${bindir}")
    set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
endif()
file(MAKE_DIRECTORY "${TARNWICK_DESKTOP_OUT}")
foreach(entry tarnwick:Tarnwick tarnwick-dashboard:TarnwickDashboard)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 program)
    tarnwick_exec_value(TARNWICK_EXEC "${bindir}/${program}")
    configure_file("${TARNWICK_DESKTOP_SOURCE}/${name}.desktop.in" "${TARNWICK_DESKTOP_OUT}/${name}.desktop" @ONLY)
endforeach()
