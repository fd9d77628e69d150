# The window chrome (toolbar, address bar, suggestions, tab content, error page, find bar, web-view set-up, sign-in,
# menus, tab list and sidebar, the library pane, the window root). Included from src/CMakeLists.txt after `wayvane`;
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
    ${QELAPP_CHROME_DIR}/library_pane.cpp
    ${QELAPP_CHROME_DIR}/site_tile.cpp)
target_include_directories(qelapp_chrome PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qelapp_chrome
    PUBLIC qelapp_browser qelapp_adblock qel_pieces qel_piece_webview qel_core qel_localization_ui wayvane_model
           qel_base
    PRIVATE qelapp_library qelapp_settings qelapp_downloads qelapp_favicons qelapp_fixtures qel_url
            qel_part_preferences qel_localization nlohmann_json::nlohmann_json)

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
         qelapp_favicons qelapp_testing qel_core_testing qel_base_testing qel_part_preferences qel_localization_ui
         nlohmann_json::nlohmann_json)
target_include_directories(qelapp_chrome_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/qel-pieces/tests)
