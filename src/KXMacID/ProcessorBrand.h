// The processor brand string from the extended CPUID leaves.
#pragma once

#include <string>

namespace KXMacID {

// Up to the first zero byte of the 48 brand bytes; empty when the processor has no brand leaves.
std::string ProcessorBrand();

}  // namespace KXMacID
