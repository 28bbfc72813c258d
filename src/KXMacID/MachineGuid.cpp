/*
 * Returns the shared 16-byte machine identifier as lower-case hex text.
 */
#include "KXMacID/MachineGuid.h"

#include "KXMacID/SeqIDGenerator.h"

namespace KXMacID {

std::string MachineGuid() {
  MachineId id{};
  CSeqIDGenerator generator;
  generator.Identifier(id);
  return ToLowerHex(id);
}

}  // namespace KXMacID
