#include "foundation/FileMappingBase.h"

#include "platform/Cp932.h"
#include "platform/Exception.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string& CreateErrorText()
{
    static const std::string text =
        Platform::Cp932::FromUtf8OrThrow("classFileMappingBase Error：共有メモリが作成できませんでした");
    return text;
}

const std::string& MapErrorText()
{
    static const std::string text =
        Platform::Cp932::FromUtf8OrThrow("classFileMappingBase Error：共有メモリがマップできませんでした");
    return text;
}

struct flock OneByte(short type, off_t offset)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = 1;
    fl.l_pid = 0;  // required for open-file-description locks
    return fl;
}

// Sets a lock, waiting when `wait`; EINTR is retried.
int SetLock(int fd, short type, off_t offset, bool wait)
{
    struct flock fl = OneByte(type, offset);
    int rc;
    do {
        rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

} // namespace

std::string classFileMappingBase::SystemName(const std::string& name)
{
    // Bytes outside a small safe set are written as %XX, so that different names never
    // meet and no name can leave the shared-memory folder.
    std::string out = "/";
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
            c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    out += "-" + std::to_string(static_cast<unsigned long>(geteuid()));
    return out;
}

classFileMappingBase::classFileMappingBase(const std::string& name, int size, int pageProtect)
    : Name(name), Size(size), PageProtect(pageProtect), Mapping(-1), View(nullptr), CreatedNew(false)
{
    const std::string systemName = SystemName(Name);
    Mapping = shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (Mapping < 0 || Size <= 0)
        Fail(CreateErrorText());

    // Another user's object under our name is never used; our own gets mode 0600 whatever
    // the umask or an earlier program made of it.
    struct stat st;
    if (fstat(Mapping, &st) != 0 || st.st_uid != geteuid() || !S_ISREG(st.st_mode))
        Fail(CreateErrorText());
    if ((st.st_mode & 07777) != 0600 && fchmod(Mapping, 0600) != 0)
        Fail(CreateErrorText());

    if (SetLock(Mapping, F_WRLCK, 0, false) == 0) {
        // Nobody holds the block: start it afresh.
        CreatedNew = true;
        if (ftruncate(Mapping, 0) != 0 || ftruncate(Mapping, Size) != 0)
            Fail(CreateErrorText());
    } else if (errno == EAGAIN || errno == EACCES) {
        // Held by others; a creator that is still initialising holds it exclusively and
        // this waits until it has finished.
        if (SetLock(Mapping, F_RDLCK, 0, true) != 0)
            Fail(CreateErrorText());
        if (fstat(Mapping, &st) != 0)
            Fail(CreateErrorText());
        if (st.st_size < Size && ftruncate(Mapping, Size) != 0)
            Fail(CreateErrorText());
    } else {
        Fail(CreateErrorText());
    }

    const int prot = ReadOnly() ? PROT_READ : PROT_READ | PROT_WRITE;
    void* view = mmap(nullptr, static_cast<size_t>(Size), prot, MAP_SHARED, Mapping, 0);
    if (view == MAP_FAILED)
        Fail(MapErrorText());
    View = view;

    if (CreatedNew) {
        Initialize();
        // From exclusive to shared in one step: no other opener can slip in between.
        if (SetLock(Mapping, F_RDLCK, 0, true) != 0)
            Fail(CreateErrorText());
    }
}

classFileMappingBase::~classFileMappingBase()
{
    Release();
}

void classFileMappingBase::Initialize()
{
    if (View && !ReadOnly())
        std::memset(View, 0, static_cast<size_t>(Size));
}

void classFileMappingBase::Fail(const std::string& message)
{
    Release();
    throw Exception(message);
}

void classFileMappingBase::Release()
{
    if (View) {
        munmap(View, static_cast<size_t>(Size));
        View = nullptr;
    }
    if (Mapping >= 0) {
        close(Mapping);  // drops this holder's locks
        Mapping = -1;
    }
}

bool classFileMappingBase::TryLockByte(off_t offset)
{
    return Mapping >= 0 && SetLock(Mapping, F_WRLCK, offset, false) == 0;
}

bool classFileMappingBase::IsLockedElsewhere(off_t offset) const
{
    if (Mapping < 0)
        return false;
    struct flock fl = OneByte(F_WRLCK, offset);
    if (fcntl(Mapping, F_OFD_GETLK, &fl) != 0)
        return false;
    return fl.l_type != F_UNLCK;
}
