// The worker: zelvankor-check started again by itself (first argument kWorkerFlag) to
// load the DLL under test and call its exports, so that an export that ends the process,
// ends its thread, aborts, hangs or faults takes down only the worker. It reports each
// export's answer as it goes; check/isolation/supervisor.h turns what it cannot report into one.
#pragma once

#include <string>
#include <vector>

namespace zk::check {

// Runs a worker on its arguments (see WorkerArguments); the exit code is 0 once every
// export from the first one asked for has its answer.
int RunWorker(const std::vector<std::wstring>& args);

}  // namespace zk::check
