// The channel tool's commands, apart from its console: each takes the command line's arguments and
// returns the exit code, with what goes to standard output and standard error.
#pragma once

#include <string>
#include <vector>

enum ChannelExitCode : int {
  kChannelOk = 0,       // done (warnings may have been written)
  kChannelRefused = 1,  // append: nothing written; show: the file has problems or cannot be read
  kChannelUsage = 2,    // the command line is not one of the usage lines
};

struct ChannelOutput {
  std::string out;
  std::string err;
};

// All arguments after the program's name.
int RunChannelTool(const std::vector<std::wstring>& args, ChannelOutput& output);
