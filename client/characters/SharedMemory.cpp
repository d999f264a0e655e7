/*
 * Defines the process's counter pointer and passes the block's name to classSharedCounter.
 */
#include "client/characters/SharedMemory.h"

namespace Qor {

boost::scoped_ptr<classSharedMemory> SharedMemory;

classSharedMemory::classSharedMemory(const std::string& name) : classSharedCounter(name) {}

classSharedMemory::~classSharedMemory() = default;

} // namespace Qor
