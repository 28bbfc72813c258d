#include "KXMacID/ProfileRules.h"

#include <windows.h>

#include "minilib/HexText.h"

namespace KXMacID {

namespace {

int NonEmpty(const std::string& a, const std::string& b, const std::string& c) {
  return !a.empty() + !b.empty() + !c.empty();
}

}  // namespace

ProfileVerdict JudgeProfile(const StoredProfile& stored, const HardwareHashes& current) {
  ProfileVerdict verdict;
  if (stored.config1.size() != 32) return verdict;

  const bool hashesMatch = minilib::EqualsIgnoringAsciiCase(stored.config4, current.cpuHex) &&
                           (minilib::EqualsIgnoringAsciiCase(stored.config2, current.macHex) ||
                            minilib::EqualsIgnoringAsciiCase(stored.config3, current.diskHex));
  const int available = NonEmpty(current.macHex, current.diskHex, current.cpuHex);
  const int storedCount = NonEmpty(stored.config2, stored.config3, stored.config4);

  // A profile from software that left the processor out while address or disk was missing: the
  // new identifier takes the processor brand in.
  if (stored.config5 == 0 && !current.cpuHex.empty() &&
      !(!stored.config2.empty() && !stored.config3.empty()) && available != 3 &&
      available >= storedCount) {
    verdict.includeProcessor = true;
    return verdict;
  }

  if (hashesMatch && available <= storedCount) {
    // A "config1" that is not hex cannot give an identifier; such a profile is rewritten.
    verdict.accepted = ParseHexBytes(stored.config1, verdict.id.data(), verdict.id.size());
  }
  return verdict;
}

std::string IdentifierInput(const AdapterAddress& address, const std::optional<DiskIdentity>& disk,
                            const std::string& processorBrand, bool includeProcessor) {
  std::string input = ToLowerHex(address.data(), address.size());
  if (disk) input += disk->serial + disk->model + disk->firmware;
  if (includeProcessor) input += processorBrand;
  return input;
}

std::string ProfileText(const MachineId& id, const HardwareHashes& hashes) {
  return "[Profile]\r\n"
         "config1=" + ToLowerHex(id) + "\r\n"
         "config2=" + hashes.macHex + "\r\n"
         "config3=" + hashes.diskHex + "\r\n"
         "config4=" + hashes.cpuHex + "\r\n"
         "config5=1\r\n";
}

}  // namespace KXMacID
