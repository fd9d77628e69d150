# Presentation, queries, capture and export.
set(QEL_TOOLKIT_GTK_SERVICE_SOURCES
    src/services/cairo_painter.cpp
    src/services/capture.cpp
    src/services/fonts.cpp
    src/services/images.cpp
    src/services/list_measure.cpp
    src/services/native_state.cpp
    src/services/paint_watch.cpp
    src/services/pdf.cpp)
set(QEL_TOOLKIT_GTK_SERVICE_TESTS
    tests/services_list_measure_test.cpp
    tests/services_painting_test.cpp)
# Tests that need a display (one executable; files share its application fixture).
set(QEL_TOOLKIT_GTK_SERVICE_DISPLAY_TESTS
    tests/display_services_test.cpp)

# The tree side needs no toolkit: its tests run against a fake backend.
qel_add_tests(qel_toolkit_gtk_services_tree_tests
    SOURCES tests/services_tree_test.cpp
    LIBS qel_toolkit_gtk_tree qel_core_testing)
