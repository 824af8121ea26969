cmake_minimum_required(VERSION 3.25)
# cmake -DLISTING=<file> -DALLOWED_QT=<a;b> -DFORBIDDEN=<a;b> -P CheckLinks.cmake
# Fails, naming each one, when the listing holds a Qt or QCoro module that is not allowed or a
# forbidden library.
file(STRINGS ${LISTING} links)
set(found)
foreach(link IN LISTS links)
    if(link MATCHES "^(Qt6|QCoro6)::" AND NOT link IN_LIST ALLOWED_QT)
        list(APPEND found ${link})
    elseif(link IN_LIST FORBIDDEN)
        list(APPEND found ${link})
    endif()
endforeach()
if(found)
    list(JOIN found ", " names)
    message(FATAL_ERROR "${LISTING}: links ${names}")
endif()
message(STATUS "${LISTING}: only allowed libraries")
