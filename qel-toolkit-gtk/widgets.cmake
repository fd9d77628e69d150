# Widgets: realisation, updates, events of node kinds.
set(QEL_TOOLKIT_GTK_WIDGET_SOURCES
    src/widgets/button.cpp
    src/widgets/containers.cpp
    src/widgets/effects.cpp
    src/widgets/icons.cpp
    src/widgets/keys.cpp
    src/widgets/label.cpp
    src/widgets/list_item.cpp
    src/widgets/menus.cpp
    src/widgets/panes.cpp
    src/widgets/pickers.cpp
    src/widgets/qel_cell.cpp
    src/widgets/realise.cpp
    src/widgets/registries.cpp
    src/widgets/vector.cpp)
set(QEL_TOOLKIT_GTK_WIDGET_TESTS
    tests/keys_test.cpp
    tests/menus_test.cpp
    tests/vector_test.cpp
    tests/widgets_icons_test.cpp)
# Tests that need a display (one executable; files share its application fixture).
set(QEL_TOOLKIT_GTK_WIDGET_DISPLAY_TESTS
    tests/display_widgets_cells.cpp
    tests/display_widgets_containers.cpp
    tests/display_widgets_effects.cpp
    tests/display_widgets_registries.cpp
    tests/display_widgets_pickers.cpp)
