# The library in the whole browser under Xvfb. Included from src/CMakeLists.txt
# after the chrome, once the native backend exists.
if(TARGET qelapp_native)
    qelapp_add_window_display_tests(qelapp_library_display_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/library_display_test.cpp
        LIBS qelapp_downloads qelapp_fixtures qelapp_library qelapp_store)
endif()
