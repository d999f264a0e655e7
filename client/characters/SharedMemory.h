// The number of live connections of every running client process.
//
// All client processes of the user map one small named block (foundation's shared counter
// under the name FileMappingName). A connection thread adds one when its receive loop starts
// and takes one away when the loop ends; a new connection is refused once the count has
// reached the configured maximum. A process that crashes or is killed stops counting at once,
// so its connections never stay counted. A second process that maps the block joins the
// count; it does not reset it.
#pragma once

#include "foundation/Constants.h"
#include "foundation/SharedCounter.h"

#include <boost/scoped_ptr.hpp>

#include <string>

namespace Qor {

class classSharedMemory : public classSharedCounter {
public:
    // Maps the counter of `name` (the client's own by default), creating it when no other
    // process holds it. Throws Exception when the block cannot be created or mapped.
    explicit classSharedMemory(const std::string& name = FileMappingName);
    ~classSharedMemory() override;

    // Count() is the number of live connections of every process; Increment and Decrement
    // change this process's share by one, atomically.
};

// The process's counter: made at start-up after the settings, the window positions and the
// skin images, freed at exit. Empty until then.
extern boost::scoped_ptr<classSharedMemory> SharedMemory;

} // namespace Qor
