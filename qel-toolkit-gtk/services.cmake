# Presentation, queries, capture and export.
set(QEL_TOOLKIT_GTK_SERVICE_SOURCES)
set(QEL_TOOLKIT_GTK_SERVICE_TESTS)
# Tests that need a display (one executable; files share its application fixture).
set(QEL_TOOLKIT_GTK_SERVICE_DISPLAY_TESTS)
