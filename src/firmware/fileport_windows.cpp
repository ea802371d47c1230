// Opening the HEX file on Windows. _stat64() first, so that a folder is
// never opened; the C runtime does not know device names ("CON", "NUL",
// also with a folder or an extension before them) and fails on them, so
// then the open itself tells. The opened file is checked with _fstat64(),
// whose kind comes from the handle's file type (a pipe, a character
// device), before anything is read from it: opening the console does not
// wait, reading it would.
#include "firmware/fileport.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

int kindOf(unsigned short mode)
{
    switch (mode & _S_IFMT) {
    case _S_IFREG:
        return FileOpened;
    case _S_IFDIR:
        return FileIsFolder;
    case _S_IFCHR:
        return FileIsDevice;
    case _S_IFIFO:
        return FileIsPipe;
    default:
        return FileIsOther;
    }
}

}  // namespace

int fileOpenRegular(const char *path, std::FILE **file, std::int64_t *size, int *error)
{
    *file = nullptr;
    *size = 0;
    *error = 0;
    struct _stat64 before;
    if (_stat64(path, &before) == 0 && kindOf(before.st_mode) != FileOpened)
        return kindOf(before.st_mode);

    const int fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        *error = errno;
        return FileOpenFailed;
    }
    struct _stat64 opened;
    if (_fstat64(fd, &opened) != 0) {
        *error = errno;
        _close(fd);
        return FileOpenFailed;
    }
    if (kindOf(opened.st_mode) != FileOpened) {
        _close(fd);
        return kindOf(opened.st_mode);
    }
    *file = _fdopen(fd, "rb");
    if (!*file) {
        *error = errno;
        _close(fd);
        return FileOpenFailed;
    }
    *size = static_cast<std::int64_t>(opened.st_size);
    return FileOpened;
}
