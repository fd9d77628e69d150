# The whole browser saving downloads under Xvfb, and the program itself killed in the middle of one. Included from
# src/CMakeLists.txt after the chrome, once the native backend exists.
if(TARGET qelapp_native)
    qelapp_add_window_display_tests(qelapp_download_names_display_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/download_names_display_test.cpp
                ${CMAKE_CURRENT_LIST_DIR}/tests/interrupted_download_display_test.cpp
        LIBS qelapp_downloads qel_platform_linux_testing)
    target_compile_definitions(qelapp_download_names_display_tests PRIVATE WAYVANE_BINARY="$<TARGET_FILE:wayvane>")
    add_dependencies(qelapp_download_names_display_tests wayvane)
endif()
