# The leaf, input, menu, cover and dialog kinds: their sources join the qel_pieces library, their tests run as one
# executable of their own.
target_sources(qel_pieces PRIVATE
    src/kinds/canvas.cpp
    src/kinds/cover.cpp
    src/kinds/dialog_tasks.cpp
    src/kinds/divider.cpp
    src/kinds/flagged_content.cpp
    src/kinds/nav_page.cpp
    src/kinds/nav_search.cpp
    src/kinds/nav_scope.cpp
    src/kinds/picker.cpp
    src/kinds/popup_menu.cpp
    src/kinds/progress.cpp
    src/kinds/sidebar_effects.cpp
    src/kinds/single_child_layouts.cpp
    src/kinds/slider.cpp
    src/kinds/toggle.cpp)

qel_add_tests(qel_pieces_leaf_tests
    SOURCES
        tests/leaves_test.cpp
        tests/inputs_test.cpp
        tests/single_child_layouts_test.cpp
        tests/covers_test.cpp
        tests/dialogs_test.cpp
        tests/menu_labels_test.cpp
        tests/popup_menu_test.cpp
        tests/canvas_test.cpp
        tests/sidebar_effects_test.cpp
        tests/nav_search_test.cpp
        tests/sidebar_toggle_test.cpp
    LIBS qel_pieces qel_core_testing)
