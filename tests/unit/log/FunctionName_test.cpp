/*
 * Checks that LogFunctionName cuts a compiler's function text (as __PRETTY_FUNCTION__ gives it)
 * down to a short name. Return type, parameters, template arguments, a "[with ...]" tail, a lambda
 * suffix and some leading qualifiers are dropped, leaving Class::Method or a bare function name.
 * The first test feeds fixed samples. The second feeds what this compiler really produces, for a
 * member function and for a lambda inside one.
 */
#include "log/FunctionName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* pretty;
  const char* expected;
};

TEST(LogFunctionName, DerivesClassAndMethodFromCompilerText) {
  const Case cases[] = {
      {"int wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)", "wWinMain"},
      {"void GlobalConfig::InitParamsFromSelf()", "GlobalConfig::InitParamsFromSelf"},
      {"GlobalConfig::GlobalConfig()", "GlobalConfig::GlobalConfig"},
      {"std::__cxx11::basic_string<wchar_t> utils::GetFileHexMd5(const std::__cxx11::basic_string<wchar_t>&)",
       "GetFileHexMd5"},
      {"void minilib::WorkerPool::Stop()", "WorkerPool::Stop"},
      {"static bool KXReportMgr::CReportManager::Init(const std::string&)", "CReportManager::Init"},
      {"const char* CMainWnd::Name() const", "CMainWnd::Name"},
      {"void minilib::Binder<F>::Invoke(minilib::BinderBase*) [with F = int]", "Binder::Invoke"},
      {"CMainWnd::DoInstallComponent()::<lambda()>", "CMainWnd::DoInstallComponent"},
      {"void {anonymous}::Helper(int)", "Helper"},
      // Names given explicitly by a log call (LOG_INFO_AS) stay as they are.
      {"GlobalConfig::InitParamsFromSelf", "GlobalConfig::InitParamsFromSelf"},
      {"utils::GetFileHexMd5", "GetFileHexMd5"},
  };
  // Streaming the input text names which sample failed, since the loop runs all cases in one test.
  for (const auto& c : cases) EXPECT_EQ(LogFunctionName(c.pretty), c.expected) << c.pretty;
}

class Widget {
 public:
  std::string Method() { return LogFunctionName(__PRETTY_FUNCTION__); }
  std::string FromLambda() {
    // Inside the lambda, __PRETTY_FUNCTION__ names the lambda's call operator within FromLambda,
    // and the result must still be the enclosing method.
    auto inner = [] { return LogFunctionName(__PRETTY_FUNCTION__); };
    return inner();
  }
};

TEST(LogFunctionName, MatchesWhatThisCompilerProduces) {
  Widget w;
  EXPECT_EQ(w.Method(), "Widget::Method");
  EXPECT_EQ(w.FromLambda(), "Widget::FromLambda");
}

}  // namespace
