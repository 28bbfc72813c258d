// Prints the machine identifier as this program file's instances share it.
//   qvx_guid_probe                     MachineGuid()
//   qvx_guid_probe --slow-ms N         computes through the shared block, N ms slower; prints
//                                      "computing" when it computes and how it got the identifier
//   qvx_guid_probe --hold STOPFILE     marks the block as being computed and never finishes, like
//                                      an instance that hangs mid-computation, until STOPFILE exists
#include <windows.h>

#include <cstdio>
#include <string>

#include "KXMacID/MachineGuid.h"
#include "KXMacID/SeqIDGenerator.h"
#include "KXMacID/SharedGuidBlock.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

const char* SourceName(KXMacID::GuidSource source) {
  switch (source) {
    case KXMacID::GuidSource::Computed: return "computed";
    case KXMacID::GuidSource::Waited: return "waited";
    case KXMacID::GuidSource::TookOver: return "took-over";
  }
  return "?";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace KXMacID;
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode.empty()) {
    Say("guid=" + MachineGuid());
    return 0;
  }
  if (mode == L"--slow-ms" && argc > 2) {
    const DWORD delay = static_cast<DWORD>(_wtoi(argv[2]));
    MachineId id{};
    GuidSource source = ObtainSharedGuid(ProcessSharedGuidBlock(), id, [delay] {
      Say("computing");
      ::Sleep(delay);
      return CSeqIDGenerator::ComputeIdentifier();
    });
    Say("guid=" + ToLowerHex(id) + " source=" + SourceName(source));
    return 0;
  }
  if (mode == L"--hold" && argc > 2) {
    SharedGuidBlock& block = ProcessSharedGuidBlock();
    if (::InterlockedCompareExchange(&block.state, SharedGuidBlock::kComputing, SharedGuidBlock::kNotComputed) !=
        SharedGuidBlock::kNotComputed) {
      Say("busy");
      return 2;
    }
    Say("holding");
    for (int i = 0; i < 1200 && ::GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(100);
    return 0;
  }
  Say("usage: qvx_guid_probe [--slow-ms N | --hold STOPFILE]");
  return 1;
}
