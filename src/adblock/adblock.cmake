# Content blocking in the browser: the blocking levels and per-site settings kept as preferences, the blocker's
# status and apply cycle, the rule lists of pages and the tasks that drive the process-wide blocker. Headless.
add_library(qelapp_adblock
    ${CMAKE_CURRENT_LIST_DIR}/levels.cpp
    ${CMAKE_CURRENT_LIST_DIR}/effects.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blocking.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tasks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lists_status.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lists_section.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lists_page.cpp)
target_include_directories(qelapp_adblock PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qelapp_adblock
    PUBLIC qelapp_store qelapp_settings qel_piece_webview qel_localization_ui qel_reactive wayvane_adblock qel_base
    PRIVATE qelapp_browser qelapp_fixtures qel_core qel_part_preferences qel_pieces qel_piece_settings qel_spec wayvane_model)

qel_add_tests(qelapp_adblock_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/tests/levels_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/tests/effects_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/tests/apply_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/tests/lists_status_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/tests/lists_section_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/tests/lists_page_test.cpp
    LIBS qelapp_adblock qelapp_browser qelapp_settings qelapp_store qelapp_testing qel_core_testing qel_base_testing
         qel_part_preferences qel_part_http qel_pieces qel_piece_settings wayvane_adblock)
# The engine package's simulated web and blocker fixture.
target_include_directories(qelapp_adblock_tests PRIVATE ${PROJECT_SOURCE_DIR}/wayvane-adblock/tests)
