# The leaf, input, menu, cover and dialog kinds: their sources join the qel_pieces library, their tests run as one
# executable of their own.
target_sources(qel_pieces PRIVATE
    src/kinds/divider.cpp
    src/kinds/picker.cpp
    src/kinds/progress.cpp
    src/kinds/single_child_layouts.cpp
    src/kinds/slider.cpp
    src/kinds/toggle.cpp)

qel_add_tests(qel_pieces_leaf_tests
    SOURCES
        tests/leaves_test.cpp
        tests/inputs_test.cpp
        tests/single_child_layouts_test.cpp
    LIBS qel_pieces qel_core_testing)
