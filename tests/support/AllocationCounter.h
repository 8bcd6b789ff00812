// Counts the program's operator new calls while armed: for the whole program (every thread) or for
// the arming thread alone (an audio callback arms and disarms itself). Linking the library
// `mir_test_allocations` replaces the global operator new and delete of the test program.
#pragma once

namespace testsupport {

// Armed for every thread.
void armAllocationCounter(bool on);
// Armed for the calling thread only.
void armAllocationCounterHere(bool on);
long countedAllocations();
void resetAllocationCount();

}  // namespace testsupport
