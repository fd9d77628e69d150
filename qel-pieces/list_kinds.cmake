# The list and tree kinds with their keyed row models, dynamic and keyed children and the row, key and record steps:
# their sources join the qel_pieces library, their tests run as one executable of their own, and the list benchmark
# runs over the recording tree.
target_sources(qel_pieces PRIVATE
    src/keyed_children.cpp
    src/row_model_steps.cpp
    src/kinds/dynamic_children.cpp
    src/kinds/list.cpp
    src/kinds/tree.cpp)

qel_add_tests(qel_pieces_list_tests
    SOURCES
        tests/row_model_test.cpp
        tests/row_model_steps_test.cpp
        tests/list_piece_test.cpp
        tests/tree_piece_test.cpp
        tests/keyed_children_test.cpp
    LIBS qel_pieces qel_core_testing)

qel_add_bench(qel_list_bench SOURCES bench/list_bench.cpp LIBS qel_pieces qel_core_testing)
