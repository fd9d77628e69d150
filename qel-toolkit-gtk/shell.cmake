# Application shell: start-up, posting, windows, the backend functions' window half.
set(QEL_TOOLKIT_GTK_SHELL_SOURCES
    src/shell/adw_compat.cpp
    src/shell/alerts.cpp
    src/shell/app_backend.cpp
    src/shell/application.cpp
    src/shell/gtk_backend.cpp
    src/shell/launcher.cpp
    src/shell/named_icons.cpp
    src/shell/posting.cpp
    src/shell/toolkit_state.cpp
    src/shell/windows.cpp)
set(QEL_TOOLKIT_GTK_SHELL_TESTS
    tests/posting_test.cpp
    tests/shell_test.cpp)
# Tests that need a display (one executable; files share its application fixture).
set(QEL_TOOLKIT_GTK_SHELL_DISPLAY_TESTS
    tests/display_shell_run.cpp
    tests/display_shell_style.cpp
    tests/display_shell_windows.cpp)
