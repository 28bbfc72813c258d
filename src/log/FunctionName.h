#pragma once

#include <string>
#include <string_view>

// Turns the compiler's pretty function text ("void minilib::WorkerPool::Stop()") into the name a log
// line shows: "Class::method" without namespaces, or a free function's bare name. A lambda logs as
// the function that encloses it. A name given explicitly ("GlobalConfig::InitParamsFromSelf", see
// LOG_INFO_AS) comes back unchanged.
std::string LogFunctionName(std::string_view prettyFunction);
