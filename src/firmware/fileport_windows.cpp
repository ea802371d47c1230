// Opening the HEX file on Windows, by its UTF-16 name: the path comes in as
// UTF-8 (the window's field, the command line's arguments), so a name with
// any characters opens whatever the system's code page ("ANSI", UTF-8 only
// from Windows 10 1903 on, and only with the manifest's setting). A path of
// MAX_PATH (260) characters or more is made absolute and opened with the
// "\\?\" prefix, which Windows honours without the LongPathsEnabled setting
// (the manifest's longPathAware needs it); the C runtime's _wstat64 refuses
// such a name (it takes the "?" for a wildcard), so the file system's own
// calls do the work here.
//
// The attributes first, so that a folder is never opened. Device names
// ("CON", "NUL", also with a folder or an extension before them) open the
// device, whose handle's file type then tells, before anything is read from
// it: opening the console does not wait, reading it would.
#include <windows.h>

#include <shellapi.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

#include "firmware/fileport.h"

namespace {

constexpr wchar_t longPrefix[] = L"\\\\?\\";
constexpr wchar_t longUncPrefix[] = L"\\\\?\\UNC\\";
constexpr wchar_t devicePrefix[] = L"\\\\.\\";
constexpr wchar_t uncPrefix[] = L"\\\\";

bool startsWith(const std::wstring &text, const wchar_t *prefix)
{
    return text.compare(0, std::wstring(prefix).size(), prefix) == 0;
}

// `utf8` as UTF-16; false when it is not UTF-8.
bool toUtf16(const char *utf8, std::wstring *wide)
{
    wide->clear();
    if (!*utf8)
        return true;
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (units <= 0)
        return false;
    wide->resize(size_t(units));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &(*wide)[0], units);
    wide->resize(size_t(units) - 1);
    return true;
}

// The name the system's calls get for `path`: the path itself when it is
// shorter than MAX_PATH, otherwise its absolute form behind "\\?\" (or
// "\\?\UNC\" for a share), unless it has a prefix of its own already.
std::wstring systemName(const std::wstring &path)
{
    if (path.size() < MAX_PATH || startsWith(path, longPrefix) || startsWith(path, devicePrefix))
        return path;
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
    if (written == 0 || written >= needed)
        return path;
    full.resize(written);
    if (startsWith(full, longPrefix) || startsWith(full, devicePrefix))
        return full;
    if (startsWith(full, uncPrefix))
        return longUncPrefix + full.substr(std::wstring(uncPrefix).size());
    return longPrefix + full;
}

// A Windows error as the C runtime's error number (as its own _open
// reports them), for the message that names it.
int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_NOT_READY:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EINVAL;
    }
}

}  // namespace

int fileOpenRegular(const char *path, std::FILE **file, std::int64_t *size, int *error)
{
    *file = nullptr;
    *size = 0;
    *error = 0;
    std::wstring wide;
    if (!toUtf16(path, &wide)) {
        *error = EINVAL;
        return FileOpenFailed;
    }
    const std::wstring name = systemName(wide);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return FileIsFolder;

    // Not inherited by the programs this one starts; others may read,
    // write, rename or delete the file meanwhile, as with the C runtime.
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = errnoOf(GetLastError());
        return FileOpenFailed;
    }
    int kind = FileOpened;
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_CHAR:
        kind = FileIsDevice;
        break;
    case FILE_TYPE_PIPE:
        kind = FileIsPipe;
        break;
    default:
        kind = FileIsOther;
        break;
    }
    BY_HANDLE_FILE_INFORMATION information;
    LARGE_INTEGER bytes;
    if (kind == FileOpened) {
        if (!GetFileInformationByHandle(handle, &information) || !GetFileSizeEx(handle, &bytes)) {
            *error = errnoOf(GetLastError());
            CloseHandle(handle);
            return FileOpenFailed;
        }
        if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            kind = FileIsFolder;
    }
    if (kind != FileOpened) {
        CloseHandle(handle);
        return kind;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        *error = errno;
        CloseHandle(handle);
        return FileOpenFailed;
    }
    *file = _fdopen(fd, "rb");
    if (!*file) {
        *error = errno;
        _close(fd);
        return FileOpenFailed;
    }
    *size = static_cast<std::int64_t>(bytes.QuadPart);
    return FileOpened;
}

std::vector<std::string> fileProgramArguments(int argc, char **argv)
{
    // The C runtime's argv is in the code page, where a path with other
    // characters has lost them already.
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size_t(bytes > 0 ? bytes : 1), '\0');
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &text[0], bytes, nullptr, nullptr);
        text.resize(text.size() - 1);
        arguments.push_back(text);
    }
    LocalFree(wide);
    return arguments;
}
