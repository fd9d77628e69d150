# Helpers shared by every package folder.

# Test files compile in unity batches: GoogleTest's headers and the packages' own are then parsed and instantiated
# once per batch instead of once per file, which is most of what a test file costs. Names at file scope in test files
# must therefore be distinct within one executable (put the file's subject in them, or share one helper through the
# package's test header), and a file-scope `using namespace` reaches the files after it: qualify names that two used
# namespaces both have. 0 compiles every file on its own.
set(QEL_TEST_UNITY_BATCH 6 CACHE STRING "Test files per unity unit (0: one unit per file)")

# Libraries, the program and benchmarks compile in unity batches too (QEL_UNITY_BATCH, 8 by default; 0 turns it off):
# a package's source file mostly parses the headers it shares with its neighbours, and a batch parses them once (the
# piece kinds compiled in under a third of the CPU time). The same rules then hold for their file-scope names; sources that still clash are
# listed in QEL_UNITY_SKIP at the top level.
set(QEL_UNITY_BATCH 8 CACHE STRING "Source files per unity unit of libraries, program and benchmarks (0: one unit per file)")
if(QEL_UNITY_BATCH GREATER 0)
    set(CMAKE_UNITY_BUILD ON)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QEL_UNITY_BATCH})
endif()

# How long one test may run before it is stopped and failed, whether CTest runs it or its program run whole does (the
# test programs' `main`, qel-base/testing; QEL_TEST_TIME_LIMIT in the environment sets it there): far above what the
# slowest display test takes on a loaded machine, so that it ends hangs, not slow tests.
set(QEL_TEST_TIME_LIMIT 600 CACHE STRING "Seconds one test may run before it is stopped and failed")

# qel_add_tests(<name> SOURCES <files…> LIBS <targets…> [LABELS <labels…>] [ENVIRONMENT <VAR=value…>] [SERIAL])
# One GoogleTest executable, its cases discovered by CTest; run whole, it runs each case in a process of its own. SERIAL cases run alone, after every other test: for a test
# that needs the machine to itself. The whole browser's display tests do not; they wait for what they check.
function(qel_add_tests name)
    cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock qel_base_test_main)
    target_link_options(${name} PRIVATE ${QEL_TEST_LINK_OPTIONS})
    # Test code is checked, not timed: -Og, -O1 without the passes that cost most to compile, compiles the test units
    # a sixth faster than -O1 (which was a fifth faster than -O2), with none of -O0's bulk for the linker. The
    # libraries it links keep the build type's level, and benchmarks are built as the libraries are.
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
    # Sections of their own serve the program's link (the top CMakeLists.txt); a test executable links with neither
    # --gc-sections nor an order, and its own files compile a thirtieth faster into smaller objects without them.
    get_target_property(options ${name} COMPILE_OPTIONS)
    list(REMOVE_ITEM options -ffunction-sections -fdata-sections)
    set_target_properties(${name} PROPERTIES COMPILE_OPTIONS "${options}")
    if(QEL_TEST_UNITY_BATCH GREATER 0)
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QEL_TEST_UNITY_BATCH})
    else()
        set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
    endif()
    set(props TIMEOUT ${QEL_TEST_TIME_LIMIT})
    if(ARG_SERIAL)
        # scripts/run-tests runs these after every other test, alone. One label each ("display-serial" still matches
        # `-L display`): the discovered tests' properties reach CTest as a flat list, which splits a list of labels.
        if(ARG_LABELS)
            list(TRANSFORM ARG_LABELS APPEND -serial)
        else()
            set(ARG_LABELS serial)
        endif()
        list(APPEND props RUN_SERIAL TRUE)
    endif()
    if(ARG_LABELS)
        list(APPEND props LABELS "${ARG_LABELS}")
    endif()
    if(ARG_ENVIRONMENT)
        list(APPEND props ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props}
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# qel_add_window_manager_tests(<executable> <test> [ENVIRONMENT <var=value…>]): the executable's display test
# <test> runs again on an X server of its own under a window manager, once alone and once with a compositor beside it
# (scripts/under-window-manager); skipped where they are not installed.
function(qel_add_window_manager_tests executable test)
    cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
    foreach(under openbox openbox_and_picom)
        set(option "")
        if(under STREQUAL openbox_and_picom)
            set(option --compositing)
        endif()
        add_test(NAME ${test}/under_${under}
            COMMAND ${PROJECT_SOURCE_DIR}/scripts/under-window-manager ${option} $<TARGET_FILE:${executable}>
                    --gtest_filter=${test}
            WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
        set_tests_properties(${test}/under_${under} PROPERTIES LABELS display SKIP_RETURN_CODE 77
            TIMEOUT ${QEL_TEST_TIME_LIMIT})
        if(ARG_ENVIRONMENT)
            set_tests_properties(${test}/under_${under} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
        endif()
    endforeach()
endfunction()

# qel_add_bench(<name> SOURCES <files…> LIBS <targets…>): a benchmark executable, built by default and never run by the tests.
function(qel_add_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} qel_bench)
endfunction()
