// The names of the instrument's programs, in the order of their numbers (the numbers of the select-
// program request in VendorRequest.h).
#pragma once

#include "instrument/VendorRequest.h"

namespace instrument {

constexpr const char* kProgramNames[kProgramCount] = {"Baglama", "Electric Baglama"};

}  // namespace instrument
