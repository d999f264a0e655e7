// Where the client of one program folder serves its companions' macros.
//
// Each installation has its own socket, so the updater, the wizard and the data viewer of a
// program folder reach the client of that folder and no other: the socket lies in the user's
// private folder (Platform::Macro::SocketFolder) and its name carries a digest of the program
// folder's canonical path, "Karvel.KarvelDdeServer.<16 hex digits>". Two clients of one folder
// share the name (the second runs without serving, as before).
#pragma once

#include <string>

namespace MacroSocket {

// The canonical native form of a program folder (code page 932, '\' or '/' separators, "..\"
// parts allowed): absolute, "." and ".." resolved by name first, then every link resolved as far
// as the folder exists, without a separator at the end ("/" stays "/").
std::string CanonicalFolder(const std::string& cp932Folder);

// The socket's file name for the client whose program folder is `cp932Folder`.
std::string SocketName(const std::string& cp932Folder);

// The socket's native path: Platform::Macro::SocketFolder() + SocketName(cp932Folder).
std::string SocketPath(const std::string& cp932Folder);

} // namespace MacroSocket
