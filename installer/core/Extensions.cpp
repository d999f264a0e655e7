/*
 * Runs an extension module in a separate helper process. Load spawns the given program with one
 * end of a socket pair on descriptor 3 and an environment variable naming it. In the child,
 * RunExtensionHelperIfAsked sees that variable and enters Serve, which loads the module and
 * resolves its entry, then answers each call request with the entry's result. Each message is a
 * u32 length followed by a body of 8-byte little-endian integers and texts. Load must succeed
 * before Call; Close ends the session and reaps the child.
 */
#include "installer/core/Extensions.h"

#include "installer/core/InstallerState.h"
#include "installer/core/Paths.h"
#include "platform/Cp932.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Installer {

namespace {

using Entry = int (*)(unsigned long, int, const char*, const char*, const char*, const char*, int*, int);

// ---- framing: u32 length + bytes; integers as 8-byte little-endian values ----

bool WriteAll(int fd, const void* data, std::size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // MSG_NOSIGNAL makes a vanished peer come back as an error instead of a SIGPIPE. EINTR is
        // retried, and a zero or negative count gives false.
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool ReadAll(int fd, void* data, std::size_t n)
{
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        // A count of 0 means the peer closed the socket, so the partial message is dropped.
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

class Message {
public:
    void Int(std::int64_t v)
    {
        // The bytes go lowest first, so 258 becomes 02 01 00 00 00 00 00 00.
        for (int i = 0; i < 8; ++i)
            bytes_ += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
    }
    void Text(const char* t)
    {
        // A presence flag comes before the length, so the receiver can tell a null text (flag 0,
        // length 0) from an empty one (flag 1, length 0).
        Int(t ? 1 : 0);
        const std::string s = t ? t : "";
        Int(static_cast<std::int64_t>(s.size()));
        bytes_ += s;
    }
    bool Send(int fd) const
    {
        // The length prefix is sent in host byte order, which is enough because both ends share
        // the machine.
        std::uint32_t n = static_cast<std::uint32_t>(bytes_.size());
        return WriteAll(fd, &n, sizeof n) && WriteAll(fd, bytes_.data(), bytes_.size());
    }
    static std::optional<Message> Receive(int fd)
    {
        std::uint32_t n = 0;
        // A body over 16 MiB is refused like a broken read, which ends the session.
        if (!ReadAll(fd, &n, sizeof n) || n > (16u << 20))
            return std::nullopt;
        Message m;
        m.bytes_.resize(n);
        if (n > 0 && !ReadAll(fd, m.bytes_.data(), n))
            return std::nullopt;
        return m;
    }
    std::int64_t TakeInt()
    {
        std::uint64_t v = 0;
        // Reading stops at the end of the body, so missing high bytes read as 0 and a missing
        // integer reads as 0.
        for (int i = 0; i < 8 && pos_ < bytes_.size(); ++i, ++pos_)
            v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[pos_])) << (8 * i);
        return static_cast<std::int64_t>(v);
    }
    std::optional<std::string> TakeText()
    {
        const bool present = TakeInt() != 0;
        const auto len = static_cast<std::size_t>(TakeInt());
        // The substring is clamped at the end of the body, but pos_ still moves by the declared
        // length, so later reads return 0 or empty.
        std::string s = bytes_.substr(std::min(pos_, bytes_.size()), len);
        pos_ += len;
        return present ? std::optional<std::string>(s) : std::nullopt;
    }

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

enum Request : int { RequestLoad = 1, RequestCall = 2 };

int Serve(int fd)
{
    void* module = nullptr;
    Entry entry = nullptr;
    for (;;) {
        auto req = Message::Receive(fd);
        // Receive fails once the parent closes its end, and the helper returns 0.
        if (!req)
            return 0;
        Message reply;
        const auto kind = req->TakeInt();
        if (kind == RequestLoad) {
            const std::string path = req->TakeText().value_or("");
            const std::string name = req->TakeText().value_or("");
            const std::string folder = req->TakeText().value_or("");
            int code = 0;
            std::string text;
            // The folder change comes before dlopen. A failed change sets only the text, and the
            // code still comes from the load.
            if (!folder.empty()) {
                const auto native = NativePath(folder);
                if (!native || chdir(native->c_str()) != 0)
                    text = "cannot change to the folder";
            }
            const auto nativeModule = NativePath(path);
            module = nativeModule ? dlopen(nativeModule->c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
            if (!module) {
                code = ExtensionAnswer::NotLoaded;
                const char* e = dlerror();
                text = e ? e : "module path has no native form";
            } else {
                // Clearing dlerror first means the dlerror after dlsym reports only a dlsym
                // failure.
                dlerror();
                entry = reinterpret_cast<Entry>(dlsym(module, name.c_str()));
                if (!entry) {
                    code = ExtensionAnswer::NoEntry;
                    const char* e = dlerror();
                    text = e ? e : "entry not found";
                }
            }
            reply.Int(code);
            reply.Text(text.c_str());
        } else if (kind == RequestCall && entry) {
            const auto owner = static_cast<unsigned long>(req->TakeInt());
            const auto event = static_cast<int>(req->TakeInt());
            std::optional<std::string> texts[4];
            for (auto& t : texts)
                t = req->TakeText();
            // The first status slot starts at 0. The second holds the request's last integer,
            // which Call sets from State().InstalledVersionFound.
            int status[2] = {0, static_cast<int>(req->TakeInt())};
            int answer = 0;
            // An entry answering Again is called again with the same arguments until it gives any
            // other answer.
            do {
                answer = entry(owner, event, texts[0] ? texts[0]->c_str() : nullptr,
                               texts[1] ? texts[1]->c_str() : nullptr, texts[2] ? texts[2]->c_str() : nullptr,
                               texts[3] ? texts[3]->c_str() : nullptr, status, 0);
            } while (answer == ExtensionAnswer::Again);
            reply.Int(answer);
            // The null text keeps the reply in the same layout as a load reply.
            reply.Text(nullptr);
        } else {
            // A call that comes before a successful load, or a request of unknown kind, answers
            // Fault.
            reply.Int(ExtensionAnswer::Fault);
            reply.Text("no module loaded");
        }
        if (!reply.Send(fd))
            return 0;
    }
}

} // namespace

int RunExtensionHelperIfAsked()
{
    // -1 tells the caller this process is not a helper. Any other value is the helper's result.
    const char* v = std::getenv(HelperVariable);
    if (!v || !*v)
        return -1;
    char* end = nullptr;
    const long fd = std::strtol(v, &end, 10);
    // Removing the variable keeps programs the module starts from acting as helpers.
    unsetenv(HelperVariable);
    // The value must be a complete decimal number from 0 to 1024; anything else answers 2.
    if (end == v || *end != '\0' || fd < 0 || fd > 1024)
        return 2;
    // The helper gets SIGKILL if its parent dies.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    return Serve(static_cast<int>(fd));
}

ExtensionHelper::~ExtensionHelper()
{
    Close();
}

void ExtensionHelper::Close()
{
    // The socket is closed before the wait so the helper's Receive fails and it exits. Waiting
    // first could block forever.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

int ExtensionHelper::Load(const std::string& program, const std::string& modulePath, const std::string& entryName,
                          const std::string& folder, std::string* errorText)
{
    Close();
    const auto nativeProgram = NativePath(program);
    if (!nativeProgram)
        return ExtensionAnswer::Fault;
    int pair[2];
    // SOCK_CLOEXEC keeps both ends out of the spawned program. The dup2 copy on descriptor 3 does
    // not carry that flag, so the child inherits only that one.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return ExtensionAnswer::Fault;
    constexpr int ChildFd = 3;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], ChildFd);
    std::vector<std::string> env;
    // Variables starting with the helper variable's name are dropped before the new value is
    // added.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, HelperVariable, std::strlen(HelperVariable)) != 0)
            env.emplace_back(*e);
    env.push_back(std::string(HelperVariable) + "=" + std::to_string(ChildFd));
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg0 = *nativeProgram;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, nativeProgram->c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (rc != 0) {
        ::close(pair[0]);
        if (errorText)
            *errorText = std::strerror(rc);
        return ExtensionAnswer::Fault;
    }
    pid_ = pid;
    fd_ = pair[0];

    Message req;
    req.Int(RequestLoad);
    req.Text(modulePath.c_str());
    req.Text(entryName.c_str());
    req.Text(folder.c_str());
    std::optional<Message> reply;
    if (req.Send(fd_))
        reply = Message::Receive(fd_);
    if (!reply) {
        Close();
        return ExtensionAnswer::Fault;
    }
    const int code = static_cast<int>(reply->TakeInt());
    const auto text = reply->TakeText();
    if (errorText)
        *errorText = text.value_or("");
    // A non-zero code closes the helper, so later Calls answer Fault.
    if (code != 0)
        Close();
    return code;
}

int ExtensionHelper::Call(int event, const char* text1, const char* text2, const char* text3, const char* text4)
{
    if (fd_ < 0)
        return ExtensionAnswer::Fault;
    Message req;
    req.Int(RequestCall);
    req.Int(0);  // owner: no window of ours is known to the module's process
    req.Int(event);
    req.Text(text1);
    req.Text(text2);
    req.Text(text3);
    req.Text(text4);
    req.Int(State().InstalledVersionFound ? 1 : 0);
    std::optional<Message> reply;
    if (req.Send(fd_))
        reply = Message::Receive(fd_);
    // A lost reply closes the helper, so each later Call answers Fault without sending.
    if (!reply) {
        Close();
        return ExtensionAnswer::Fault;
    }
    return static_cast<int>(reply->TakeInt());
}

namespace {

int CallOnce(const std::string& modulePath, const std::string& entryName, const std::string& folder, int event,
             std::string* errorText)
{
    // The helper is destroyed when this function returns, which closes the socket and reaps the
    // child. Each one-shot call therefore gets a fresh process.
    ExtensionHelper helper;
    const int loaded = helper.Load(State().ProgramPath, modulePath, entryName, folder, errorText);
    if (loaded != 0)
        return loaded;
    // The folder goes to the entry as its first text.
    return helper.Call(event, folder.c_str(), nullptr, nullptr, nullptr);
}

} // namespace

int CallInstallExtension(WindowHandle, const std::string& modulePath, const std::string& entryName,
                         const std::string& folder, int event, std::string* errorText)
{
    // The window handle is not used; install and uninstall calls take the same one-shot path.
    return CallOnce(modulePath, entryName, folder, event, errorText);
}

int CallUninstallExtension(const std::string& modulePath, const std::string& entryName, const std::string& folder,
                           int event, std::string* errorText)
{
    return CallOnce(modulePath, entryName, folder, event, errorText);
}

bool IsBareModuleName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == '/')
            return false;
        // A backslash is accepted only as the second byte of a CP932 double-byte character. A
        // standalone backslash acts as a path separator, like '/'.
        if (c == '\\' && Platform::Cp932::KindAt(name, i) != Platform::Cp932::ByteKind::Trail)
            return false;
    }
    return true;
}

} // namespace Installer
