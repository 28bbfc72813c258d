/*
 * Reads the processor brand string from CPUID leaves 0x80000002 through 0x80000004.
 */
#include "KXMacID/ProcessorBrand.h"

#include <cpuid.h>

#include <cstring>

namespace KXMacID {

std::string ProcessorBrand() {
  unsigned int regs[4] = {};
  // Leaf 0x80000000 reports the highest extended leaf; below 0x80000004 the brand leaves are
  // absent.
  if (__get_cpuid(0x80000000u, &regs[0], &regs[1], &regs[2], &regs[3]) == 0 || regs[0] < 0x80000004u) {
    return {};
  }
  // The 49th byte keeps a terminator after the 48 brand bytes.
  char brand[49] = {};
  for (unsigned int leaf = 0; leaf < 3; ++leaf) {
    __cpuid(0x80000002u + leaf, regs[0], regs[1], regs[2], regs[3]);
    std::memcpy(brand + leaf * 16, regs, 16);
  }
  return std::string(brand);  // up to the first zero byte
}

}  // namespace KXMacID
