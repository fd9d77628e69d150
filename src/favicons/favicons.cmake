# The whole browser meeting a hostile site's favicon under Xvfb. Included from src/CMakeLists.txt after the chrome,
# once the native backend exists.
if(TARGET qelapp_native)
    qel_add_tests(qelapp_favicon_display_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/favicon_display_test.cpp
        LIBS qelapp_native qelapp_chrome qelapp_browser qelapp_fixtures qel_part_http qel_toolkit_gtk qel_core
             PkgConfig::GDK_PIXBUF
        LABELS display
        ENVIRONMENT WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1)
    target_include_directories(qelapp_favicon_display_tests PRIVATE ${PROJECT_SOURCE_DIR}/qel-toolkit-gtk/tests)
    target_compile_definitions(qelapp_favicon_display_tests
        PRIVATE WAYVANE_FAVICONS_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/tests/fixtures")
endif()
