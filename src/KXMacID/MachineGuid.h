// The machine identifier carried by every report.
#pragma once

#include <string>

namespace KXMacID {

// 32 lower-case hex characters; computed once for all running instances of this program file.
std::string MachineGuid();

}  // namespace KXMacID
