// The operating system's description of an error number, in the lower-case form used in error
// texts ("permission denied", "address already in use").
#pragma once
#include <string>

namespace text {

std::string errnoText(int err);

}  // namespace text
