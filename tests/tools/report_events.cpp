// Sends chosen report events through the program's own reporting chain:
//   qvx_report_events <library path or -> <buildid> <supplyid> <sourceid> <language> <event>...
// An event is "step:<n>[:<v5>[:<v6>[:<v7>[:<v8>]]]]" (values may be negative 32-bit numbers) or
// "click:<id>". With a usable library the events go through the manager into it; otherwise over the
// signed HTTPS post. Prints "guid <machine guid>" and "via library|https", then "sent" as soon as
// the report calls have returned (they only queue the sends), and waits for a line (or end of
// input) on standard input before it drains the report queue as the program's shut-down does.
// With "--ids-after" the ids are handed over after the events, as the configuration start-up
// does after a step 3.
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "KXReportMgr/CReportManager.h"
#include "QVXDownloader/DataReport.h"
#include "QVXDownloader/ReportLibraryFile.h"
#include "QVXDownloader/ReportVocabulary.h"
#include "minilib/TextConv.h"
#include "minilib/WorkerPool.h"

namespace {

uint64_t ParseValue(const std::wstring& text) {
  long long value = std::stoll(text);
  return value < 0 ? SignExtend(static_cast<int32_t>(value)) : static_cast<uint64_t>(value);
}

std::vector<std::wstring> Split(const std::wstring& text) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (size_t colon; (colon = text.find(L':', start)) != std::wstring::npos; start = colon + 1) {
    parts.push_back(text.substr(start, colon - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 6) {
    std::fwprintf(stderr, L"usage: qvx_report_events <library|-> <buildid> <supplyid> <sourceid> <language> <event>...\n");
    return 2;
  }
  bool idsAfter = std::wstring(argv[1]) == L"--ids-after";
  if (idsAfter) {
    --argc;
    ++argv;
    if (argc < 6) return 2;
  }
  std::wstring library = argv[1];
  uint64_t buildId = std::stoull(argv[2]);
  uint32_t supplyId = static_cast<uint32_t>(std::stoul(argv[3]));

  DataReport& report = DataReport::Instance();
  KXReportMgr::CReportManager& manager = KXReportMgr::CReportManager::Instance();
  bool loaded = library != L"-" && manager.Init(library);
  BindReportSinks(loaded);

  // What the configuration start-up hands over.
  auto handOver = [&] {
    report.SetClientVersion(buildId);
    report.SetSupplyId(supplyId);
    report.SetStrCommon0(minilib::WideToUtf8(argv[4]));
    report.SetLanguage(argv[5]);
    manager.SetBuildId(buildId);
    manager.SetSupplyId(supplyId);
    HandGuidOverOnQueue(report, manager, ReportQueue());
  };
  if (!idsAfter) handOver();

  std::printf("guid %s\nvia %s\n", report.guid().c_str(), loaded ? "library" : "https");
  std::fflush(stdout);
  for (int i = 6; i < argc; ++i) {
    std::vector<std::wstring> parts = Split(argv[i]);
    if (parts[0] == L"click" && parts.size() == 2) {
      report.ReportClick(static_cast<int32_t>(std::stol(parts[1])));
    } else if (parts[0] == L"step" && parts.size() >= 2 && parts.size() <= 6) {
      uint64_t values[4] = {};
      for (size_t v = 2; v < parts.size(); ++v) values[v - 2] = ParseValue(parts[v]);
      report.ReportStep(static_cast<int32_t>(std::stol(parts[1])), values[0], values[1], values[2], values[3]);
    } else {
      std::fwprintf(stderr, L"bad event %ls\n", argv[i]);
      return 2;
    }
  }
  if (idsAfter) handOver();
  std::printf("sent\n");
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);

  ReportQueue().Drain(kReportDrainBound);
  ReportQueue().Stop();
  minilib::WorkerPool::Instance().Stop();
  manager.UnInit();
  return 0;
}
