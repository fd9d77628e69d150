# The navigation module: the sidebar's row model, the split view, page stacks, the navigation menu and the document
# tab view. Its sources join the qel_pieces library; its tests run as one executable of their own.
target_sources(qel_pieces PRIVATE
    src/nav/context.cpp
    src/nav/document_tabs.cpp
    src/nav/menu.cpp
    src/nav/menu_value.cpp
    src/nav/presentation.cpp
    src/nav/row_model.cpp
    src/nav/row_readers.cpp
    src/nav/row_translations.cpp
    src/nav/scoped_builds.cpp
    src/nav/settings_assembly.cpp
    src/nav/sidebar_rows.cpp
    src/nav/single.cpp
    src/nav/split.cpp
    src/nav/split_sidebar.cpp
    src/nav/stack.cpp
    src/nav/stack_plan.cpp
    src/nav/tab_view.cpp
    src/nav/window_with_node.cpp
    src/nav/wrappers.cpp)

qel_add_tests(qel_pieces_nav_tests
    SOURCES
        tests/nav_row_model_test.cpp
        tests/nav_presentation_test.cpp
        tests/nav_document_tabs_test.cpp
        tests/nav_stack_plan_test.cpp
        tests/nav_row_readers_test.cpp
        tests/nav_menu_test.cpp
        tests/nav_stack_test.cpp
        tests/nav_split_test.cpp
        tests/nav_single_test.cpp
        tests/nav_settings_assembly_test.cpp
        tests/nav_scoped_builds_test.cpp
        tests/nav_row_translations_test.cpp
        tests/nav_split_content_test.cpp
        tests/nav_wrappers_test.cpp
        tests/nav_window_with_node_test.cpp
    LIBS qel_pieces qel_core_testing)
