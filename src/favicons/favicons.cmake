# The whole browser meeting a hostile site's favicon under Xvfb. Included from src/CMakeLists.txt after the chrome,
# once the native backend exists.
if(TARGET qelapp_native)
    qelapp_add_window_display_tests(qelapp_favicon_display_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/favicon_display_test.cpp
        LIBS qelapp_fixtures qel_part_http PkgConfig::GDK_PIXBUF)
    target_compile_definitions(qelapp_favicon_display_tests
        PRIVATE WAYVANE_FAVICONS_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/tests/fixtures")
endif()
