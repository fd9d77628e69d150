# The native backend the program runs on, and the browser's tests and benches in real windows. Included from
# src/CMakeLists.txt after the chrome where the web view's GTK realisation is built.
add_library(qelapp_native
    ${CMAKE_CURRENT_LIST_DIR}/backend.cpp
    ${CMAKE_CURRENT_LIST_DIR}/prerendered_icons.cpp)
target_include_directories(qelapp_native PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qelapp_native PUBLIC qel_core
    PRIVATE qelapp_chrome qel_toolkit_gtk qel_piece_webview_gtk qel_piece_settings_gtk qel_process)
target_link_libraries(wayvane PRIVATE qelapp_chrome qelapp_native)

# The chrome's symbolic icons rendered ahead by the build. Its buttons show theme icons at 20 px, a size the Adwaita
# theme has only as SVG, so GTK would load the SVG renderer at start to draw them; as symbolic PNGs of exactly that
# size, in the theme's own folder layout, GTK finds and recolours them as it does its built-in pictures. The folder
# is "icons" beside the program; without the encoder or the theme the build makes none and the program draws the
# SVGs as before.

# The names chrome/context.cpp's `theme_icon` and the tab list give the toolkit.
set(QELAPP_PRERENDERED_ICONS
    list-add-symbolic view-refresh-symbolic emblem-shared-symbolic starred-symbolic non-starred-symbolic
    go-previous-symbolic go-next-symbolic go-up-symbolic go-down-symbolic go-home-symbolic open-menu-symbolic
    view-more-symbolic window-close-symbolic view-paged-symbolic user-bookmarks-symbolic)
set(QELAPP_PRERENDERED_ICON_SIZE 20)

find_program(QELAPP_ENCODE_SYMBOLIC_SVG gtk4-encode-symbolic-svg)
find_path(QELAPP_ADWAITA_ICONS index.theme PATHS /usr/share/icons/Adwaita /usr/local/share/icons/Adwaita NO_DEFAULT_PATH)
set(QELAPP_ICON_OUTPUTS "")
if(QELAPP_ENCODE_SYMBOLIC_SVG AND QELAPP_ADWAITA_ICONS)
    foreach(name IN LISTS QELAPP_PRERENDERED_ICONS)
        # The right-to-left variants too, which GTK looks up first in a right-to-left locale.
        file(GLOB sources ${QELAPP_ADWAITA_ICONS}/scalable/*/${name}.svg ${QELAPP_ADWAITA_ICONS}/scalable/*/${name}-rtl.svg
            ${QELAPP_ADWAITA_ICONS}/scalable/*/${name}-ltr.svg)
        foreach(source IN LISTS sources)
            file(RELATIVE_PATH relative ${QELAPP_ADWAITA_ICONS} ${source})
            get_filename_component(subdir ${relative} DIRECTORY)
            get_filename_component(stem ${source} NAME_WE)
            set(folder ${CMAKE_CURRENT_BINARY_DIR}/icons/Adwaita/${subdir})
            set(output ${folder}/${stem}.symbolic.png)
            add_custom_command(OUTPUT ${output}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                COMMAND ${QELAPP_ENCODE_SYMBOLIC_SVG} -o ${folder} ${source}
                        ${QELAPP_PRERENDERED_ICON_SIZE}x${QELAPP_PRERENDERED_ICON_SIZE}
                DEPENDS ${source}
                VERBATIM)
            list(APPEND QELAPP_ICON_OUTPUTS ${output})
        endforeach()
    endforeach()
endif()
# The address bar's named images, pictures the chrome tints: "lock" for a page whose certificate was verified,
# "lock-open" for one shown under a certificate the user accepted although it was not, "search" while no page is
# secure (also a suggestion to search for), and the other suggestions' symbols: "globe" for an address, "star_fill"
# for a completion, "history", "star" for a bookmark, "tab_switch" for an open tab. In "images" beside the program,
# where its image assets are looked up; drawn as pictures, so that showing them loads no SVG renderer either.
set(QELAPP_NAMED_IMAGES lock status/channel-secure-symbolic lock-open status/channel-insecure-symbolic
    search actions/system-search-symbolic globe legacy/web-browser-symbolic star_fill status/starred-symbolic
    history actions/document-open-recent-symbolic star status/non-starred-symbolic
    tab_switch actions/view-paged-symbolic)
set(QELAPP_NAMED_IMAGE_SIZE 32)
if(QELAPP_ENCODE_SYMBOLIC_SVG AND QELAPP_ADWAITA_ICONS)
    list(LENGTH QELAPP_NAMED_IMAGES count)
    math(EXPR last "${count} - 1")
    foreach(at RANGE 0 ${last} 2)
        math(EXPR next "${at} + 1")
        list(GET QELAPP_NAMED_IMAGES ${at} image)
        list(GET QELAPP_NAMED_IMAGES ${next} icon)
        set(source ${QELAPP_ADWAITA_ICONS}/scalable/${icon}.svg)
        get_filename_component(stem ${icon} NAME)
        set(scratch ${CMAKE_CURRENT_BINARY_DIR}/images/encoded/${image})
        set(output ${CMAKE_CURRENT_BINARY_DIR}/images/${image}.png)
        add_custom_command(OUTPUT ${output}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${scratch}
            COMMAND ${QELAPP_ENCODE_SYMBOLIC_SVG} -o ${scratch} ${source}
                    ${QELAPP_NAMED_IMAGE_SIZE}x${QELAPP_NAMED_IMAGE_SIZE}
            COMMAND ${CMAKE_COMMAND} -E copy ${scratch}/${stem}.symbolic.png ${output}
            DEPENDS ${source}
            VERBATIM)
        list(APPEND QELAPP_ICON_OUTPUTS ${output})
    endforeach()
endif()
add_custom_target(wayvane_prerendered_icons ALL DEPENDS ${QELAPP_ICON_OUTPUTS})
add_dependencies(wayvane wayvane_prerendered_icons)
add_dependencies(wayvane_conformance_program wayvane_prerendered_icons)

qel_add_tests(qelapp_prerendered_icons_display_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/prerendered_icons_display_test.cpp
    LIBS qelapp_native qelapp_chrome qel_toolkit_gtk
    LABELS display)
target_compile_definitions(qelapp_prerendered_icons_display_tests PRIVATE
    WAYVANE_PRERENDERED_ICON_DIR="${CMAKE_CURRENT_BINARY_DIR}/icons" WAYVANE_ADWAITA_ICON_DIR="${QELAPP_ADWAITA_ICONS}")
add_dependencies(qelapp_prerendered_icons_display_tests wayvane_prerendered_icons)

# The element-hiding script in a bare JavaScript context against the lists' key filter. Headless.
pkg_check_modules(QELAPP_JAVASCRIPTCORE REQUIRED IMPORTED_TARGET javascriptcoregtk-6.0)
qel_add_tests(qelapp_hiding_script_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/hiding_script_js_test.cpp
    LIBS qelapp_adblock wayvane_adblock nlohmann_json::nlohmann_json fmt::fmt PkgConfig::QELAPP_JAVASCRIPTCORE)
target_include_directories(qelapp_hiding_script_tests PRIVATE ${PROJECT_SOURCE_DIR}/qel-piece-webview/tests)

# The whole browser in a window on the display, driven with the real pointer and keyboard: what every such test
# links, its label, and the web engine's sandbox left off (test environment only).
function(qelapp_add_window_display_tests name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
    qel_add_tests(${name}
        SOURCES ${ARG_SOURCES}
        LIBS qelapp_native qelapp_chrome qelapp_browser qel_toolkit_gtk qel_core ${ARG_LIBS}
        LABELS display
        ENVIRONMENT WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/qel-toolkit-gtk/tests ${ARG_INCLUDES})
endfunction()

qelapp_add_window_display_tests(qelapp_browser_display_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/browser_display_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/private_tabs_display_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/several_windows_display_test.cpp
    LIBS qelapp_adblock qelapp_settings qel_platform_linux_testing qel_script nlohmann_json::nlohmann_json
    INCLUDES ${PROJECT_SOURCE_DIR}/qel-piece-webview/gtk/tests)
# The automation's own headers cannot follow the X11 header the other files of a unity unit bring.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/tests/several_windows_display_test.cpp
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# What a private tab keeps, once more as users run the engine: its sandbox on, the pages' processes in bubblewrap.
set(QELAPP_SANDBOXED_TEST PrivateTabsDisplay.PrivateTabsShareNothingWithOrdinaryTabsAndLeaveNothingOnDisk)
add_test(NAME ${QELAPP_SANDBOXED_TEST}/sandboxed
    COMMAND qelapp_browser_display_tests --gtest_filter=${QELAPP_SANDBOXED_TEST}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(${QELAPP_SANDBOXED_TEST}/sandboxed PROPERTIES LABELS display ENVIRONMENT WAYVANE_TEST_SANDBOXED=1
    ENVIRONMENT_MODIFICATION WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=unset:)

# Test environment only: lets the web engine's network process trust the test authority of the https pages.
add_library(qelapp_test_trusted_ca MODULE ${CMAKE_CURRENT_LIST_DIR}/tests/trust_test_ca.cpp)
target_link_libraries(qelapp_test_trusted_ca PRIVATE ${CMAKE_DL_LIBS})
# Test environment only: stages, in the web engine's network process, the race in which it drops a page's load.
pkg_check_modules(QELAPP_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_library(qelapp_test_early_connection_race MODULE ${CMAKE_CURRENT_LIST_DIR}/tests/early_connection_race.cpp)
target_link_libraries(qelapp_test_early_connection_race PRIVATE PkgConfig::QELAPP_TEST_GIO ${CMAKE_DL_LIBS})
# The address bar, the pages, the settings and the menus of the whole browser as a person meets them, with the real
# keyboard and pointer. The files that include the most headers come first: they share a unity unit, where the X11
# header that each includes last must follow every other header of the unit.
qelapp_add_window_display_tests(qelapp_everyday_display_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/pages_display_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/browser_settings_display_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/address_entry_display_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/page_display_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/menus_display_test.cpp
    LIBS qelapp_adblock qelapp_settings qel_spec qel_part_preferences qel_localization qel_platform_linux_testing
         PkgConfig::SQLITE3
    INCLUDES ${PROJECT_SOURCE_DIR}/qel-piece-webview/gtk/tests)
target_compile_definitions(qelapp_everyday_display_tests PRIVATE
    WAYVANE_TEST_TLS_DIR="${CMAKE_CURRENT_LIST_DIR}/tests/data/tls"
    WAYVANE_TEST_TRUST_SHIM="$<TARGET_FILE:qelapp_test_trusted_ca>"
    WAYVANE_TEST_RACE_SHIM="$<TARGET_FILE:qelapp_test_early_connection_race>"
    WAYVANE_PROGRAM="$<TARGET_FILE:wayvane>")
add_dependencies(qelapp_everyday_display_tests qelapp_test_trusted_ca qelapp_test_early_connection_race
    wayvane_prerendered_icons wayvane)
# The program's own runs reach the same https pages.
target_compile_definitions(wayvane_script_tests PRIVATE WAYVANE_TEST_TLS_DIR="${CMAKE_CURRENT_LIST_DIR}/tests/data/tls"
    WAYVANE_TEST_TRUST_SHIM="$<TARGET_FILE:qelapp_test_trusted_ca>")
target_include_directories(wayvane_script_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
target_link_libraries(wayvane_script_tests PRIVATE qel_platform_linux_testing)
add_dependencies(wayvane_script_tests qelapp_test_trusted_ca)

# Hostile pages in the whole browser, driven with the real pointer and keyboard; the pages are the web view's fixtures.
qelapp_add_window_display_tests(qelapp_hostile_pages_display_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/hostile_pages_display_test.cpp
    LIBS qel_platform_linux_testing qelapp_downloads qelapp_fixtures
    INCLUDES ${PROJECT_SOURCE_DIR}/qel-piece-webview/gtk/tests)
target_compile_definitions(qelapp_hostile_pages_display_tests PRIVATE
    WAYVANE_HOSTILE_PAGES="${PROJECT_SOURCE_DIR}/qel-piece-webview/tests/fixtures")

# The menus and the tabs of the whole browser, driven with the real pointer and keyboard.
qelapp_add_window_display_tests(qelapp_tabs_display_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/tabs_display_test.cpp
    LIBS qel_part_preferences wayvane_model qel_platform_linux_testing)
foreach(test ATabLetGoOutsideEveryWindowOpensInAWindowOfItsOwn TheWindowATabLeftAgreesOnItsSelectedTab)
    qel_add_window_manager_tests(qelapp_tabs_display_tests TabsDisplay.${test}
        ENVIRONMENT WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1)
endforeach()

# Keyboard walks over the whole window with the real keys: every control reached by Tab and by Shift+Tab, in every
# width and with every surface open, the window answering and GTK logging no warning.
qelapp_add_window_display_tests(qelapp_focus_walk_display_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/focus_walk_display_test.cpp)

# The window's layouts in the default, the narrow and the widest window and in the overview, measured on the widgets
# GTK draws.
qelapp_add_window_display_tests(qelapp_window_layouts_display_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/window_layouts_display_test.cpp)

# The tab sidebar of a wide window following the tabs, driven with the real pointer and keyboard.
qelapp_add_window_display_tests(qelapp_tab_sidebar_display_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/tab_sidebar_display_test.cpp)

# Start-up against a floor program of one libadwaita window with one web view; run the driver under
# `xvfb-run -a dbus-run-session`.
pkg_check_modules(STARTUP_FLOOR REQUIRED IMPORTED_TARGET webkitgtk-6.0 libadwaita-1)
qel_add_bench(wayvane_startup_floor
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/startup_floor.cpp ${CMAKE_CURRENT_LIST_DIR}/bench/rule_lists.cpp
    LIBS PkgConfig::STARTUP_FLOOR)
# The renderer the browser's windows draw with on the display, by its GSK_RENDERER name: the window benches give their
# floor the same one.
qel_add_bench(wayvane_renderer_probe
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/renderer_probe.cpp
    LIBS qel_toolkit_gtk)
# The browser's window benches: start-up, new tabs and typing against the floor; the browser runs as a user gets it,
# on the documentation page kept in bench/pages.
pkg_check_modules(BENCH_X11 REQUIRED IMPORTED_TARGET x11 xdamage xi)
set(WAYVANE_BENCH_DEFINITIONS WAYVANE_BINARY="$<TARGET_FILE:wayvane>"
    FLOOR_BINARY="$<TARGET_FILE:wayvane_startup_floor>" RENDERER_PROBE="$<TARGET_FILE:wayvane_renderer_probe>"
    BENCH_PAGES="${CMAKE_CURRENT_LIST_DIR}/bench/pages")
foreach(bench startup tabs typing)
    qel_add_bench(wayvane_${bench}_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/${bench}_bench.cpp
        LIBS qel_base qel_part_preferences wayvane_adblock wayvane_model fmt::fmt)
    if(bench STREQUAL typing)
        target_link_libraries(wayvane_typing_bench PRIVATE PkgConfig::BENCH_X11)
    endif()
    target_compile_definitions(wayvane_${bench}_bench PRIVATE ${WAYVANE_BENCH_DEFINITIONS})
    add_dependencies(wayvane_${bench}_bench wayvane wayvane_startup_floor wayvane_renderer_probe)
endforeach()
# Page to page in one tab: the browser against the bare window, which also runs with the element-hiding script.
qel_add_bench(wayvane_page_to_page_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/page_to_page_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/bench/rule_lists.cpp
    LIBS qelapp_adblock qel_piece_webview qel_base qel_part_preferences wayvane_adblock wayvane_model nlohmann_json::nlohmann_json
         fmt::fmt PkgConfig::STARTUP_FLOOR)
target_include_directories(wayvane_page_to_page_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(wayvane_page_to_page_bench PRIVATE ${WAYVANE_BENCH_DEFINITIONS})
add_dependencies(wayvane_page_to_page_bench wayvane wayvane_renderer_probe)
# The history filter in the window, on a library of 100,000 visits; run it as
# `xvfb-run -a dbus-run-session wayvane_library_window_bench`.
qel_add_bench(wayvane_library_window_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/library_window_bench.cpp
    LIBS qelapp_native qelapp_chrome qelapp_browser qelapp_adblock qelapp_library qelapp_store qel_toolkit_gtk qel_core
         qel_part_preferences qel_base_testing wayvane_adblock wayvane_model fmt::fmt)
target_include_directories(wayvane_library_window_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/qel-toolkit-gtk/tests)
target_compile_definitions(wayvane_library_window_bench PRIVATE ${WAYVANE_BENCH_DEFINITIONS})
