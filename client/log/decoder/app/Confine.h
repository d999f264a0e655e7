// How KarvelPictureDecoder shuts its doors once its readers are loaded, before it reads the
// first byte of a world's picture. From then on code that a hostile file runs in it (a fault
// of a picture library) finds a process that can do little but what decoding needs:
//
// - a session and process group of its own (a signal to the client's group never reaches it,
//   nor one to its group the client), and its working folder "/";
// - where the system lets it (a user namespace of its own, or a process that may make mount
//   and network namespaces), no view of the file system (its root an empty read-only file
//   system) and no network (a network namespace of its own, without a device that is up);
//   where the system refuses namespaces it goes on with the rest;
// - Qt's helper threads, started now and kept: no thread or process can start later;
// - a seccomp allow-list, installed for every thread: reading its request, writing its answer,
//   memory (never executable), waiting, the clocks and its own CPU usage, a signal to its own
//   threads, and its end. Every other call fails with EPERM: opening or changing any file by
//   its name, sockets, io_uring, signals to other processes, tracing, new processes and
//   programs, namespaces and limits. A call made through another architecture's numbers (x32,
//   i386) ends the process.
#pragma once

#include <optional>
#include <vector>

#include <linux/filter.h>
#include <sys/types.h>

namespace Qor::DecoderConfine {

enum class TDoors {
    Shut,
    Refused,  // the system refuses the filter (no seccomp, another architecture): it always will
    Failed    // another step that must hold did not (the helpers, the session), perhaps for now
};
// Shuts the doors. Unless they are shut the process must decode nothing. `isolated` tells
// whether the namespaces were had too.
TDoors ShutTheDoors(bool* isolated = nullptr);

// The allow-list as the seccomp program ShutTheDoors installs in process `self` (its threads
// may signal only each other); none where the calls of this architecture are not listed.
std::optional<std::vector<sock_filter>> FilterProgram(pid_t self);

} // namespace Qor::DecoderConfine
