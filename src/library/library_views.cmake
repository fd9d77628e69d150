# The library's views: the library pane with its bookmarks, history and downloads lists. They are built into the
# window chrome, whose element ids, texts and browser record they use. Included from src/CMakeLists.txt after the
# chrome.
target_sources(qelapp_chrome PRIVATE ${CMAKE_CURRENT_LIST_DIR}/library_pane.cpp)
target_link_libraries(qelapp_chrome PRIVATE qelapp_downloads qelapp_favicons qel_part_preferences qel_localization)

qel_add_tests(qelapp_library_views_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/tests/library_pane_test.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/settings/tests/writeback_test.cpp
    LIBS qelapp_chrome qelapp_browser qelapp_library qelapp_downloads qelapp_settings qelapp_store qel_core_testing
         qel_base_testing qel_part_preferences qel_localization_ui nlohmann_json::nlohmann_json)
target_include_directories(qelapp_library_views_tests
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/qel-pieces/tests)

if(TARGET qelapp_native)
    qel_add_tests(qelapp_library_display_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/library_display_test.cpp
        LIBS qelapp_native qelapp_chrome qelapp_browser qelapp_downloads qelapp_fixtures qelapp_library qelapp_store
             qel_toolkit_gtk qel_core
        LABELS display
        ENVIRONMENT WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1)
    target_include_directories(qelapp_library_display_tests PRIVATE ${PROJECT_SOURCE_DIR}/qel-toolkit-gtk/tests)

    # The history filter in the window; run it as `xvfb-run -a dbus-run-session wayvane_library_window_bench`.
    qel_add_bench(wayvane_library_window_bench
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/library_window_bench.cpp
        LIBS qelapp_native qelapp_chrome qelapp_browser qelapp_library qelapp_store qel_toolkit_gtk qel_core)
    target_include_directories(wayvane_library_window_bench PRIVATE ${PROJECT_SOURCE_DIR}/qel-toolkit-gtk/tests)
endif()
