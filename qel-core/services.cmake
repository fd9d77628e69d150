# Framework services: routes and back handling, dialogs, menus, toolbars, lists, ambient values, lifecycle, memory
# profile, automation support and URLs opened from outside.
list(APPEND QEL_CORE_SOURCES
    src/frame_ticks.cpp
    src/lifecycle.cpp
    src/memory_profile.cpp
    src/services.cpp
    src/toolbar_build.cpp
    src/tree_driver.cpp
    src/urls.cpp)
list(APPEND QEL_CORE_TEST_SOURCES
    tests/services/ambient_test.cpp
    tests/services/conformance_test.cpp
    tests/services/dialogs_test.cpp
    tests/services/lifecycle_test.cpp
    tests/services/list_test.cpp
    tests/services/menu_test.cpp
    tests/services/nav_test.cpp
    tests/services/toolbar_test.cpp
    tests/services/urls_test.cpp)
