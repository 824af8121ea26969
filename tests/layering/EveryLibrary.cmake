# Every library and program under common, platform, menubar, dashboard, helper and tools is
# checked, without a list of them to keep up to date:
# - Qt's display modules. Only the libraries listed below as views link Qt Widgets, and only
#   those and the ones listed as drawing link Qt Gui; everything else, a new library included,
#   stays with Qt's modules without a display (kLayeringPlainQt). A listed library that no longer
#   links what its listing allows fails too, so that the lists say what is true.
# - The folders. Each top folder links and includes only the folders in its row below: the two
#   apps never reach each other, the helper neither app, and nothing reaches up into an app.
# The link closure of each target is written when the build is configured (tests/layering/links
# in the build folder); the includes are read when the test runs.

set(kLayeringAreas common platform menubar dashboard helper tools)
set(kLayeringReach_common common)
set(kLayeringReach_platform common platform)
set(kLayeringReach_menubar common platform menubar)
set(kLayeringReach_dashboard common platform dashboard)
set(kLayeringReach_helper common helper)
set(kLayeringReach_tools common tools)

# Qt and QCoro modules that need no display.
set(kLayeringPlainQt Qt6::Core Qt6::Platform Qt6::Network Qt6::DBus Qt6::Sql Qt6::Concurrent Qt6::Xml
    QCoro6::Coro QCoro6::Core QCoro6::Network QCoro6::DBus)
# What a drawing library may add: images, painting, SVG, sound.
set(kLayeringDrawingQt Qt6::Gui Qt6::Svg Qt6::Multimedia)

# Windows, pages, views and the two programs: Qt Widgets.
set(kLayeringViews
    common_boxes
    Tarnwick menubar_app menubar_desktop menubar_dialogs menubar_dialogs_update menubar_settings
    menubar_shell_chart menubar_shell
    TarnwickDashboard dashboard_configs dashboard_identity_view dashboard_launch dashboard_overview
    dashboard_pages dashboard_routemap_page dashboard_routemap_view dashboard_screens_connections
    dashboard_screens_logs dashboard_screens_proxies dashboard_screens_rules dashboard_shell_tables
    dashboard_shell dashboard_shell_cells dashboard_shell_window dashboard_topology_view
    dashboard_traffic_view dashboard_traffic_widgets)
# Drawing without widgets (images, charts, icons, the map, the clipboard) and what watches the
# display's connection: Qt Gui.
set(kLayeringDrawing
    common_chart common_images common_palette common_symbols platform_opener platform_session platform_shortcuts
    menubar_profiles_rules_clipboard dashboard_routemap dashboard_routemap_live dashboard_routemap_media
    dashboard_topology)

# Appends to `out` the targets defined in `folder` and the folders below it.
function(tarnwick_layering_targets folder out)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    set(found ${${out}} ${targets})
    foreach(child IN LISTS children)
        tarnwick_layering_targets(${child} found)
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

set(layering_targets)
foreach(area IN LISTS kLayeringAreas)
    set(area_targets)
    tarnwick_layering_targets(${PROJECT_SOURCE_DIR}/${area} area_targets)
    foreach(target IN LISTS area_targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
            set(layering_area_${target} ${area})
            list(APPEND layering_targets ${target})
        endif()
    endforeach()
endforeach()

# A listed name that is no target any more (renamed, removed) fails its own test, so that the
# lists do not collect names that check nothing.
foreach(listed IN LISTS kLayeringViews kLayeringDrawing)
    if(NOT DEFINED layering_area_${listed})
        add_test(NAME layering.links.${listed}
                 COMMAND ${CMAKE_COMMAND} -DMISSING=${listed} -P ${CMAKE_CURRENT_SOURCE_DIR}/CheckEveryLibrary.cmake)
    endif()
endforeach()

set(listings ${CMAKE_CURRENT_BINARY_DIR}/links)
foreach(target IN LISTS layering_targets)
    # Everything the target links, itself or through the targets it links (a program's own links
    # included, which it does not pass on).
    tarnwick_link_closure(${target} closure WITH_OWN)
    # One line per link: its name, and for a target of the tree the folder it is in.
    set(text)
    foreach(link IN LISTS closure)
        if(DEFINED layering_area_${link})
            string(APPEND text "${link} ${layering_area_${link}}\n")
        else()
            string(APPEND text "${link}\n")
        endif()
    endforeach()
    file(WRITE ${listings}/${target}.links "${text}")

    if(target IN_LIST kLayeringViews)
        set(kind views)
    elseif(target IN_LIST kLayeringDrawing)
        set(kind drawing)
    else()
        set(kind plain)
    endif()
    set(area ${layering_area_${target}})
    add_test(NAME layering.links.${target}
             COMMAND ${CMAKE_COMMAND} -DLISTING=${listings}/${target}.links -DKIND=${kind}
                     "-DPLAIN_QT=${kLayeringPlainQt}" "-DDRAWING_QT=${kLayeringDrawingQt}"
                     "-DREACH=${kLayeringReach_${area}}"
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/CheckEveryLibrary.cmake)
endforeach()

foreach(area IN LISTS kLayeringAreas)
    add_test(NAME layering.includes.${area}
             COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DAREA=${area} "-DAREAS=${kLayeringAreas}"
                     "-DREACH=${kLayeringReach_${area}}"
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/CheckAreaIncludes.cmake)
endforeach()
