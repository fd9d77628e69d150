// Conformance tests of the whole browser, registered only in the program's test build: a run_tests step sent over
// the automation protocol runs them against the live interface on the fixture web.
#pragma once

namespace qelapp::browser {

// Registers the tests on the calling (interface) thread.
void register_program_conformance_tests();

} // namespace qelapp::browser
