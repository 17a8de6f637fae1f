// dzcli's commands, each run with the tool and its arguments after the
// command's name; its exit code, or a UsageError.
#pragma once

#include "cli/tool.h"

namespace dz::cli {

int RunRead(Tool& tool, const Args& a);
int RunWrite(Tool& tool, const Args& a);
int RunGet(Tool& tool, const Args& a);
int RunSet(Tool& tool, const Args& a);
int RunState(Tool& tool, const Args& a);
int RunSetState(Tool& tool, const Args& a);
int RunCommand(Tool& tool, const Args& a);
int RunBrowse(Tool& tool, const Args& a);
// watch.cpp: a table of names or addresses read every interval.
int RunWatch(Tool& tool, const Args& all);

}  // namespace dz::cli
