// A stand-in for the client program in the tests of Datrova's Get: started without arguments,
// it waits a little (a client takes a while to come up), then serves one macro on the socket of
// its program folder (its own folder, or the one KARVEL_ROOT names, as the client's), answers
// '1' and writes the bytes it got to "<socket folder>/received".
#include "foundation/MacroSocket.h"
#include "platform/Fs.h"
#include "platform/LocalAddress.h"
#include "platform/MacroSender.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

int main()
{
    ::alarm(20);   // never outlives a test that gave up on it
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!std::getenv("XDG_RUNTIME_DIR"))
        return 1;
    std::string folder = Platform::Macro::SocketFolder();
    folder.pop_back();
    ::mkdir(folder.c_str(), 0700);
    const std::string path = MacroSocket::SocketPath(Platform::Fs::ProgramFolder());
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const Platform::LocalAddress address(path);
    ::unlink(path.c_str());
    if (!address.Valid() || ::bind(server, address.Get(), address.Size()) != 0 || ::listen(server, 4) != 0)
        return 1;
    const int peer = ::accept(server, nullptr, nullptr);
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(peer, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    std::ofstream(folder + "/received", std::ios::binary) << bytes;
    (void)!::write(peer, "1", 1);
    ::close(peer);
    ::close(server);
    ::unlink(path.c_str());
    return 0;
}
