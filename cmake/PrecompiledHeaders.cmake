# Precompiled headers (-DTARNWICK_PCH=ON; the ci preset, see docs/ci.md). Qt's, QCoro's and the
# test framework's headers are most of every compile; each is parsed once per build into one of
# three headers below, and every target that reaches Qt reuses one (REUSE_FROM), so no header is
# precompiled twice.
#
# A precompiled header is only used by a compile whose options and macros match those it was made
# with: the same optimisation and sanitizers, and every macro it was made with defined alike (a
# consumer may define more). The hosts therefore define only what every consumer does (Qt Core's
# macros and tarnwick_options'), and see the other Qt modules' headers through include folders
# alone. GCC's -Winvalid-pch (CMake adds it) with -Werror turns a mismatch into a failed build, not
# a silent slow one. The tests' host lives in tests/, whose code the sanitizer build compiles at -O0.
#
# Never in the dev preset: a precompiled header includes Qt's headers in every file, so a file that
# forgets an include would compile there and fail for whoever builds without it.
if(NOT TARNWICK_PCH)
    function(tarnwick_pch_host)
    endfunction()
    function(tarnwick_apply_pch)
    endfunction()
    return()
endif()

set(tarnwick_pch_core_headers
    <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional> <string>
    <string_view> <utility> <variant> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDebug> <QDir> <QElapsedTimer> <QFile> <QFileInfo>
    <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QJsonValue> <QList> <QLocale> <QMap>
    <QObject> <QPointer> <QProcess> <QRegularExpression> <QSet> <QSettings> <QString> <QStringList>
    <QTemporaryDir> <QThread> <QTimer> <QUrl> <QUuid> <QVariant>
    <QLocalSocket> <QNetworkAccessManager> <QNetworkReply>
    <QDBusConnection> <QDBusMessage> <QDBusPendingCall> <QDBusReply>
    <QCoro/QCoroTask> <QCoro/QCoroNetworkReply> <QCoro/QCoroDBusPendingCall> <QCoro/QCoroTimer>)
set(tarnwick_pch_gui_headers
    ${tarnwick_pch_core_headers}
    <QAction> <QApplication> <QColor> <QComboBox> <QFont> <QFontMetrics> <QFontMetricsF>
    <QGuiApplication> <QHBoxLayout> <QIcon> <QImage> <QLabel> <QLineEdit> <QMenu> <QMouseEvent>
    <QPainter> <QPainterPath> <QPalette> <QPixmap> <QPushButton> <QScreen> <QScrollArea>
    <QVBoxLayout> <QWidget>)
set(tarnwick_pch_test_headers ${tarnwick_pch_gui_headers} <gtest/gtest.h> <gmock/gmock.h>)

# What the compiler cache needs to see a precompiled header: GCC names it in its preprocessed
# output; clang leaves the inputs' times out of it, or a header built elsewhere never matches.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(tarnwick_options INTERFACE -fpch-preprocess)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(tarnwick_options INTERFACE "SHELL:-Xclang -fno-pch-timestamp")
endif()

set(tarnwick_pch_qt_modules Qt6::Gui Qt6::Widgets Qt6::Network Qt6::DBus QCoro6::Core QCoro6::Network
    QCoro6::DBus)

# tarnwick_pch_host(<name> HEADERS <headers...> [TEST]): a target that only builds the header, in
# the calling folder (so with its compile options).
function(tarnwick_pch_host name)
    cmake_parse_arguments(ARG "TEST" "" "HEADERS" ${ARGN})
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
    if(NOT EXISTS ${source})
        file(WRITE ${source} "// The precompiled header's own translation unit.\n")
    endif()
    add_library(${name} OBJECT EXCLUDE_FROM_ALL ${source})
    target_link_libraries(${name} PRIVATE tarnwick_options Qt6::Core)
    foreach(module IN LISTS tarnwick_pch_qt_modules)
        target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    if(ARG_TEST)
        # GTest's own macro (GTEST_HAS_PTHREAD), which every test target has.
        target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
    endif()
    set_target_properties(${name} PROPERTIES AUTOMOC OFF UNITY_BUILD OFF)
    target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# Gives every C++ target under `dir` that reaches Qt Core the header of its kind: the tests' for
# targets in tests/ that link GTest, the widgets' for those that reach Qt's Gui, else Qt Core's.
function(tarnwick_apply_pch dir)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
           OR target MATCHES "^tarnwick_pch_")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        set(has_c FALSE)
        foreach(source IN LISTS sources)
            if(source MATCHES "\\.c$")
                set(has_c TRUE)
            endif()
        endforeach()
        if(has_c)
            continue()
        endif()
        tarnwick_link_closure(${target} closure WITH_PRIVATE)
        if(NOT "Qt6::Core" IN_LIST closure OR NOT "tarnwick_options" IN_LIST closure)
            continue()
        endif()
        get_target_property(source_dir ${target} SOURCE_DIR)
        string(FIND "${source_dir}/" "${PROJECT_SOURCE_DIR}/tests/" in_tests)
        if(in_tests EQUAL 0)
            if(NOT "GTest::gtest" IN_LIST closure OR NOT TARGET tarnwick_pch_tests)
                continue()
            endif()
            set(host tarnwick_pch_tests)
        elseif("Qt6::Gui" IN_LIST closure OR "Qt6::Widgets" IN_LIST closure)
            set(host tarnwick_pch_gui)
        else()
            set(host tarnwick_pch_core)
        endif()
        target_precompile_headers(${target} REUSE_FROM ${host})
    endforeach()
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        tarnwick_apply_pch("${subdir}")
    endforeach()
endfunction()

tarnwick_pch_host(tarnwick_pch_core HEADERS ${tarnwick_pch_core_headers})
tarnwick_pch_host(tarnwick_pch_gui HEADERS ${tarnwick_pch_gui_headers})
