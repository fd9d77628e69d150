# The window chrome (toolbar, address bar, suggestions, tab content, error page, find bar, web-view set-up, sign-in,
# the window root) and the native backend the program runs on. Included from src/CMakeLists.txt after `wayvane`;
# the chrome's catalogs join the browser core's there.
set(QELAPP_CHROME_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(qelapp_chrome
    ${QELAPP_CHROME_DIR}/context.cpp
    ${QELAPP_CHROME_DIR}/address_bar.cpp
    ${QELAPP_CHROME_DIR}/toolbar.cpp
    ${QELAPP_CHROME_DIR}/tab_content.cpp
    ${QELAPP_CHROME_DIR}/find_bar.cpp
    ${QELAPP_CHROME_DIR}/webview_setup.cpp
    ${QELAPP_CHROME_DIR}/sign_in.cpp
    ${QELAPP_CHROME_DIR}/suggestions.cpp
    ${QELAPP_CHROME_DIR}/pieces.cpp
    ${QELAPP_CHROME_DIR}/commands.cpp
    ${QELAPP_CHROME_DIR}/menus.cpp
    ${QELAPP_CHROME_DIR}/tab_list.cpp
    ${QELAPP_CHROME_DIR}/tab_sidebar.cpp
    ${QELAPP_CHROME_DIR}/tab_drop.cpp
    ${QELAPP_CHROME_DIR}/library_actions.cpp
    ${QELAPP_CHROME_DIR}/window_root.cpp
    ${QELAPP_CHROME_DIR}/library_pane.cpp)
target_include_directories(qelapp_chrome PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qelapp_chrome
    PUBLIC qelapp_browser qelapp_adblock qel_pieces qel_piece_webview qel_core qel_localization_ui wayvane_model qel_base
    PRIVATE qelapp_library qelapp_settings qelapp_downloads qelapp_favicons qelapp_fixtures qel_url
            qel_part_preferences qel_localization nlohmann_json::nlohmann_json)

if(TARGET qel_piece_webview_gtk)
    add_library(qelapp_native ${CMAKE_CURRENT_SOURCE_DIR}/native/backend.cpp)
    target_include_directories(qelapp_native PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(qelapp_native PUBLIC qel_core
        PRIVATE qelapp_chrome qel_toolkit_gtk qel_piece_webview_gtk qel_piece_settings_gtk qel_process)
    target_link_libraries(wayvane PRIVATE qelapp_chrome qelapp_native)
endif()

qel_add_tests(qelapp_chrome_tests
    SOURCES
        ${QELAPP_CHROME_DIR}/tests/address_bar_test.cpp
        ${QELAPP_CHROME_DIR}/tests/chrome_pieces_test.cpp
        ${QELAPP_CHROME_DIR}/tests/menus_test.cpp
        ${QELAPP_CHROME_DIR}/tests/tab_list_test.cpp
        ${QELAPP_CHROME_DIR}/tests/tab_sidebar_test.cpp
        ${QELAPP_CHROME_DIR}/tests/window_root_test.cpp
        ${QELAPP_CHROME_DIR}/tests/library_pane_test.cpp
    LIBS qelapp_chrome qelapp_adblock qelapp_browser qelapp_library qelapp_downloads qelapp_settings qelapp_store
         qelapp_testing qel_core_testing qel_base_testing qel_part_preferences qel_localization_ui nlohmann_json::nlohmann_json)
target_include_directories(qelapp_chrome_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/qel-pieces/tests)

if(TARGET qelapp_native)
    qel_add_tests(qelapp_browser_display_tests
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/native/tests/browser_display_test.cpp
        LIBS qelapp_native qelapp_chrome qelapp_adblock qelapp_browser qel_toolkit_gtk qel_core
             qel_platform_linux_testing
        LABELS display
        ENVIRONMENT WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1)
    target_include_directories(qelapp_browser_display_tests
        PRIVATE ${PROJECT_SOURCE_DIR}/qel-toolkit-gtk/tests ${PROJECT_SOURCE_DIR}/qel-piece-webview/gtk/tests)
endif()

if(TARGET qelapp_native)
    # Test environment only: lets the web engine's network process trust the test authority of the https pages.
    add_library(qelapp_test_trusted_ca MODULE ${CMAKE_CURRENT_SOURCE_DIR}/native/tests/trust_test_ca.cpp)
    target_link_libraries(qelapp_test_trusted_ca PRIVATE ${CMAKE_DL_LIBS})
    # The address bar, the pages and the settings of the whole browser as a person meets them, with the real keyboard
    # and pointer. The files that include the most headers come first: they share a unity unit, where the X11 header
    # that each includes last must follow every other header of the unit.
    qel_add_tests(qelapp_everyday_display_tests
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/native/tests/pages_display_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/native/tests/browser_settings_display_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/native/tests/address_entry_display_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/native/tests/page_display_test.cpp
        LIBS qelapp_native qelapp_chrome qelapp_adblock qelapp_browser qelapp_settings qel_toolkit_gtk qel_core
             qel_spec qel_part_preferences qel_localization qel_platform_linux_testing
        LABELS display
        ENVIRONMENT WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1)
    target_include_directories(qelapp_everyday_display_tests
        PRIVATE ${PROJECT_SOURCE_DIR}/qel-toolkit-gtk/tests ${PROJECT_SOURCE_DIR}/qel-piece-webview/gtk/tests)
    target_compile_definitions(qelapp_everyday_display_tests PRIVATE
        WAYVANE_TEST_TLS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/native/tests/data/tls"
        WAYVANE_TEST_TRUST_SHIM="$<TARGET_FILE:qelapp_test_trusted_ca>")
    add_dependencies(qelapp_everyday_display_tests qelapp_test_trusted_ca wayvane_prerendered_icons)
endif()

if(TARGET qelapp_native)
    # The menus and the tabs of the whole browser, driven with the real pointer and keyboard.
    qel_add_tests(qelapp_tabs_display_tests
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/native/tests/tabs_display_test.cpp
        LIBS qelapp_native qelapp_chrome qelapp_browser qel_toolkit_gtk qel_core
        LABELS display
        ENVIRONMENT WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1)
    target_include_directories(qelapp_tabs_display_tests PRIVATE ${PROJECT_SOURCE_DIR}/qel-toolkit-gtk/tests)
endif()

if(TARGET qelapp_native)
    # The tab sidebar of a wide window following the tabs, driven with the real pointer and keyboard.
    qel_add_tests(qelapp_tab_sidebar_display_tests
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/native/tests/tab_sidebar_display_test.cpp
        LIBS qelapp_native qelapp_chrome qelapp_browser qel_toolkit_gtk qel_core
        LABELS display
        ENVIRONMENT WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1)
    target_include_directories(qelapp_tab_sidebar_display_tests PRIVATE ${PROJECT_SOURCE_DIR}/qel-toolkit-gtk/tests)
endif()

if(TARGET qelapp_native)
    # Start-up against a floor program of one libadwaita window with one web view; run the driver under
    # `xvfb-run -a dbus-run-session`.
    pkg_check_modules(STARTUP_FLOOR REQUIRED IMPORTED_TARGET webkitgtk-6.0 libadwaita-1)
    qel_add_bench(wayvane_startup_floor
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/native/bench/startup_floor.cpp
        LIBS PkgConfig::STARTUP_FLOOR)
    # The browser's window benches: start-up, new tabs and typing against the floor; the browser runs as a user gets it.
    pkg_check_modules(BENCH_X11 REQUIRED IMPORTED_TARGET x11 xdamage xi)
    foreach(bench startup tabs typing)
        qel_add_bench(wayvane_${bench}_bench
            SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/native/bench/${bench}_bench.cpp
            LIBS qel_base qel_part_preferences wayvane_adblock wayvane_model fmt::fmt)
        if(bench STREQUAL typing)
            target_link_libraries(wayvane_typing_bench PRIVATE PkgConfig::BENCH_X11)
        endif()
        target_compile_definitions(wayvane_${bench}_bench PRIVATE WAYVANE_BINARY="$<TARGET_FILE:wayvane>"
            FLOOR_BINARY="$<TARGET_FILE:wayvane_startup_floor>")
        add_dependencies(wayvane_${bench}_bench wayvane wayvane_startup_floor)
    endforeach()
    # Page to page in one tab: the browser against the bare window, which also runs with the element-hiding script.
    qel_add_bench(wayvane_page_to_page_bench
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/native/bench/page_to_page_bench.cpp
        LIBS qelapp_adblock qel_piece_webview qel_base qel_part_preferences wayvane_adblock wayvane_model nlohmann_json::nlohmann_json
             fmt::fmt PkgConfig::STARTUP_FLOOR)
    target_include_directories(wayvane_page_to_page_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(wayvane_page_to_page_bench PRIVATE WAYVANE_BINARY="$<TARGET_FILE:wayvane>"
        FLOOR_BINARY="$<TARGET_FILE:wayvane_startup_floor>")
    add_dependencies(wayvane_page_to_page_bench wayvane)
endif()
