# The application frame: run function, window-open sequence, open requests, remembered frames, start-up script and
# the links to neighbouring modules. The window table itself is src/windows.cpp.
list(APPEND QEL_CORE_SOURCES
    src/app/autodrive.cpp
    src/app/image_results.cpp
    src/app/links.cpp
    src/app/open_requests.cpp
    src/app/run.cpp
    src/app/window_frames.cpp)
list(APPEND QEL_CORE_TEST_SOURCES
    tests/app/app_test.cpp
    tests/app/window_frames_test.cpp)
