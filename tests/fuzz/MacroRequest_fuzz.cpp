// The macro socket as a companion program reaches it: any bytes sent on one connection, read
// by the server, split into the macro's lines and carried out. Only what fits the size limit
// is taken and answered; its lines join back into what was sent; an item of "Get" reaches the
// world as exactly one command line; a character name the client registers stays a folder of
// the program folder.
#include "client/characters/ListCharacters.h"
#include "client/mainwindow/MacroServer.h"
#include "client/mainwindow/Macros.h"
#include "platform/Fs.h"
#include "platform/LocalAddress.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class RecordingWindow : public Qor::classMacroWindow {
public:
    explicit RecordingWindow(std::string_view input) : input_(input) {}

    void RestoreApplication() override {}
    void AddNewCharacter(const std::vector<std::string>& values) override
    {
        const std::string name = Qor::Macros::Value(values, "DisplayName");
        const auto registration = Qor::Macros::Register(list_, name);
        using TResult = Qor::Macros::TRegistration::TResult;
        if (registration.result != TResult::Added && registration.result != TResult::Known)
            return;
        // The character's folder: "<name>.chara" directly in the program folder.
        const std::string& folder = Fuzz::Environment::Get().Folder();
        std::string native;
        try {
            native = Platform::Fs::Native(Platform::Fs::FromNative(folder) + name + ".chara");
        } catch (const std::runtime_error&) {
            Fuzz::Violated("a registered name without a file-system form", name);
        }
        if (native.compare(0, folder.size(), folder) != 0
            || native.find('/', folder.size()) != std::string::npos || native.size() <= folder.size() + 6)
            Fuzz::Violated("a registered name leaving the program folder", name);
    }
    void SetUpdateAvailable(bool) override {}
    void InitializeGraCache() override {}
    void ClearMainStatusText() override {}
    int SendToActive(const std::string& text) override
    {
        if (text.rfind("get ", 0) != 0 || text.back() != '\n')
            Fuzz::Violated("an item command of another form", text);
        for (std::size_t i = 0; i + 1 < text.size(); ++i)
            if (static_cast<unsigned char>(text[i]) < 0x20)
                Fuzz::Violated("an item command holding a line break or control byte", input_);
        return 0;
    }
    void ReloadConfig() override {}

private:
    std::string_view input_;
    Qor::classListCharacters list_{4, "registered/"};
};

struct Server {
    Server()
    {
        path = Fuzz::Environment::Get().Folder() + "ipc/Karvel.KarvelDdeServer";
        server.SetPeerCheck([](uid_t uid) { return uid == ::geteuid(); });
        if (server.Start(path) != Qor::classMacroServer::TStart::Serving)
            Fuzz::Violated("the macro server does not serve", path);
    }
    std::string path;
    Qor::classMacroServer server;
};

int Connect(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const Platform::LocalAddress address(path);
    if (fd < 0 || !address.Valid() || ::connect(fd, address.Get(), address.Size()) != 0)
        Fuzz::Violated("no connection to the macro server", std::strerror(errno));
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Server* instance = new Server;  // lives as long as the process
    Qor::classMacroServer& server = instance->server;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The sender writes everything and shuts its side; the server reads as it becomes readable.
    const int client = Connect(instance->path);
    std::vector<int> open;
    std::size_t written = 0;
    bool shut = false, ended = false;
    while (!ended) {
        if (!shut) {
            if (written < input.size()) {
                const ssize_t n = ::send(client, input.data() + written, input.size() - written, MSG_NOSIGNAL);
                if (n > 0)
                    written += static_cast<std::size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    shut = true;  // the server dropped the connection
            }
            if (written == input.size() && !shut) {
                ::shutdown(client, SHUT_WR);
                shut = true;
            }
        }
        pollfd listen{server.ListenFd(), POLLIN, 0};
        ::poll(&listen, 1, open.empty() ? 100 : 0);
        for (const int fd : server.OnListenReadable())
            open.push_back(fd);
        for (auto it = open.begin(); it != open.end();) {
            if (server.OnConnectionReadable(*it)) {
                it = open.erase(it);
                ended = true;
            } else {
                ++it;
            }
        }
    }
    char answer = 0;
    pollfd reply{client, POLLIN, 0};
    ::poll(&reply, 1, 1000);
    const ssize_t got = ::recv(client, &answer, 1, 0);
    ::close(client);

    const bool fits = !input.empty() && input.size() <= Qor::classMacroServer::MaxMacroBytes;
    if (fits != server.HasMacro())
        Fuzz::Violated(fits ? "a macro within the limit not taken" : "a macro over the limit or empty taken");
    if (fits != (got == 1 && answer == '1'))
        Fuzz::Violated("the answer does not tell whether the macro was taken");
    if (!fits)
        return 0;

    const std::vector<std::string> lines = server.TakeMacro();
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i)
        joined += (i ? "\r\n" : "") + lines[i];
    if (joined != input && joined + "\r\n" != input)
        Fuzz::Violated("the macro's lines do not join into what was sent", input);
    RecordingWindow window(input);
    Qor::Macros::Execute(lines, window);
    return 0;
}
