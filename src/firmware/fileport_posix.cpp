// Opening the HEX file on POSIX systems. stat() first, so that a device, a
// pipe or a folder is never opened (opening a FIFO waits for a writer;
// opening some devices acts on them). The open itself is non-blocking and
// the opened file is checked again with fstat(), so that a path swapped
// between the two for a FIFO cannot block the program either.
#include "firmware/fileport.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileOpened;
    if (S_ISDIR(mode))
        return FileIsFolder;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileIsDevice;
    if (S_ISFIFO(mode))
        return FileIsPipe;
    if (S_ISSOCK(mode))
        return FileIsSocket;
    return FileIsOther;
}

}  // namespace

int fileOpenRegular(const char *path, std::FILE **file, std::int64_t *size, int *error)
{
    *file = nullptr;
    *size = 0;
    *error = 0;
    struct stat before;
    if (stat(path, &before) != 0) {
        *error = errno;
        return FileOpenFailed;
    }
    if (kindOf(before.st_mode) != FileOpened)
        return kindOf(before.st_mode);

    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return FileOpenFailed;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
        *error = errno;
        close(fd);
        return FileOpenFailed;
    }
    if (kindOf(opened.st_mode) != FileOpened) {
        close(fd);
        return kindOf(opened.st_mode);
    }
    // A regular file reads the same blocking or not; the flag goes so that
    // the stream is an ordinary one.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *file = fdopen(fd, "rb");
    if (!*file) {
        *error = errno;
        close(fd);
        return FileOpenFailed;
    }
    *size = static_cast<std::int64_t>(opened.st_size);
    return FileOpened;
}

std::vector<std::string> fileProgramArguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}
