#pragma once

#include <string>
#include <vector>

namespace Platform {

// Starts a program detached from the caller: a double fork with its own session, so that init
// reaps it and it outlives us. `program` is a path (no PATH search); `arguments` follow it in
// argv. `environment` holds "NAME=value" entries that replace or extend the inherited ones.
// True once the program runs; false when it could not be forked or executed (the exec failure
// is reported back through a close-on-exec pipe).
bool StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {});

} // namespace Platform
