// fresh_process.h — work run in a new process of the test program, so that program-wide state
// begins as it does at a real start. One file per platform: fresh_process_posix.cpp,
// fresh_process_windows.cpp.
#pragma once

#include <functional>
#include <optional>
#include <string>

// The bytes work returns, computed in a fresh process; throws std::runtime_error when that
// process fails. Empty (nullopt) only inside a Windows child for the calls it is not there for:
// the caller then goes on with an empty result.
std::optional<std::string> in_fresh_process(const std::function<std::string()> &work);
