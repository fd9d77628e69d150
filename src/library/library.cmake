# The library in the whole browser under Xvfb. Included from src/CMakeLists.txt
# after the chrome, once the native backend exists.
if(TARGET qelapp_native)
    qel_add_tests(qelapp_library_display_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/library_display_test.cpp
        LIBS qelapp_native qelapp_chrome qelapp_browser qelapp_downloads qelapp_fixtures qelapp_library qelapp_store
             qel_toolkit_gtk qel_core
        LABELS display
        ENVIRONMENT WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1)
    target_include_directories(qelapp_library_display_tests PRIVATE ${PROJECT_SOURCE_DIR}/qel-toolkit-gtk/tests)
endif()
