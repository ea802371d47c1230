// The HEX loader's platform seam: opening the user's file for reading, but
// only when it is a regular file, and the program's arguments in the
// encoding of the names it opens. One implementation per platform
// (fileport_posix.cpp, fileport_windows.cpp), chosen by CMake.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What fileOpenRegular found.
enum FileOpenResult : int {
    FileOpened = 0,
    FileOpenFailed = 1,  // the system's error number in *error
    FileIsFolder = 2,
    FileIsDevice = 3,
    FileIsPipe = 4,      // a named pipe (FIFO)
    FileIsSocket = 5,
    FileIsOther = 6,     // none of the above and not a regular file
};

// Opens `path` (the bytes of the name on POSIX, UTF-8 on Windows, of any
// length) for reading in binary mode, when it is a regular file, or a
// symlink to one. Whatever else it is is told without
// being opened, or, if it was swapped for something else meanwhile, once
// opened and before anything is read from it; nothing here waits for a
// writer. On FileOpened, *file is the open stream and *size its size in
// bytes; otherwise *file is null. *error is the system's error number for
// FileOpenFailed, 0 otherwise.
int fileOpenRegular(const char *path, std::FILE **file, std::int64_t *size, int *error);

// The program's arguments, argv[0] first, in the encoding fileOpenRegular
// takes: on Windows UTF-8, read from the wide command line whatever the code
// page (the C runtime's argv has lost the characters outside it already); on
// POSIX `argv` as it is.
std::vector<std::string> fileProgramArguments(int argc, char **argv);
