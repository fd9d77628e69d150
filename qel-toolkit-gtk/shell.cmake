# Application shell: start-up, posting, windows, the backend functions' window half.
set(QEL_TOOLKIT_GTK_SHELL_SOURCES
    src/shell/adw_compat.cpp
    src/shell/alerts.cpp
    src/shell/app_backend.cpp
    src/shell/assets.cpp
    src/shell/application.cpp
    src/shell/dialog_windows.cpp
    src/shell/frame_trace.cpp
    src/shell/launcher.cpp
    src/shell/menu_bar.cpp
    src/shell/named_icons.cpp
    src/shell/posting.cpp
    src/shell/renderer_choice.cpp
    src/shell/toolkit_state.cpp
    src/shell/toolbar.cpp
    src/shell/tray.cpp
    src/shell/tray_model.cpp
    src/shell/window_frames.cpp
    src/shell/windows.cpp)
# A tiny resource bundle for the asset lookup tests, compiled at build time.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(QEL_TOOLKIT_GTK_TEST_BUNDLE ${CMAKE_CURRENT_BINARY_DIR}/test_assets.gresource)
add_custom_command(OUTPUT ${QEL_TOOLKIT_GTK_TEST_BUNDLE}
    COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${CMAKE_CURRENT_SOURCE_DIR}/tests/assets
        --target=${QEL_TOOLKIT_GTK_TEST_BUNDLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/assets/test_assets.gresource.xml
    DEPENDS tests/assets/test_assets.gresource.xml tests/assets/hello.txt tests/assets/empty.txt)
set_source_files_properties(tests/assets_test.cpp
    PROPERTIES COMPILE_DEFINITIONS QEL_TEST_BUNDLE="${QEL_TOOLKIT_GTK_TEST_BUNDLE}")
set(QEL_TOOLKIT_GTK_SHELL_TESTS
    tests/assets_test.cpp
    ${QEL_TOOLKIT_GTK_TEST_BUNDLE}
    tests/posting_test.cpp
    tests/shell_test.cpp
    tests/tray_model_test.cpp)
# Tests that need a display (one executable; files share its application fixture).
set(QEL_TOOLKIT_GTK_SHELL_DISPLAY_TESTS
    tests/display_shell_dialogs.cpp
    tests/display_shell_run.cpp
    tests/display_shell_style.cpp
    tests/display_shell_toolbar.cpp
    tests/display_shell_tray.cpp
    tests/display_shell_windows.cpp)
