// The firmware image and the Intel HEX reader that fills it.
#pragma once

#include <cstdio>

class QWidget;

// The firmware image, indexed by flash address: 64 KiB plus 256 bytes, so
// that a record starting near the top of the 16-bit range still fits. Its
// owner (a front end, a test) keeps it where a large object may live: in
// static storage, not in a thread's stack.
constexpr int imageSize = 65536 + 256;
struct FirmwareImage {
    unsigned char bytes[imageSize];
    // Lowest record address loaded, and one past the highest byte loaded.
    // An empty image has start == imageSize and end == 0.
    int start = imageSize;
    int end = 0;
};

// parseIntelHex reads the file in blocks of this many bytes.
constexpr int hexReadBlockSize = 16384;

// parseIntelHex reads only regular files of at most this many bytes: far
// more than the Intel HEX text of any 64 KiB image (about 180 KB).
constexpr long long hexFileSizeLimit = 16LL * 1024 * 1024;

// Results of parseIntelHex, 0 for a file that was loaded.
enum HexResult : int {
    HexLoaded = 0,       // read to its end, held data
    HexUnreadable = 1,   // could not be opened or read
    HexAbove64k = 2,     // holds an extended address other than 0
    HexNoData = 3,       // holds no data byte
    HexDamaged = 4,      // a record is not made of whole hexadecimal digits
    HexBadChecksum = 5,  // has checksum errors, and the caller refuses them
    HexNotAFile = 6,     // a folder, a device, a pipe: not a regular file
    HexTooLarge = 7,     // larger than hexFileSizeLimit
};

// What parseIntelHex does with a data record whose checksum is wrong. Either
// way each such record gets its "Warning" box.
enum HexChecksumPolicy : int {
    HexWarnBadChecksums = 0,    // its data is kept and the load goes on
    HexRefuseBadChecksums = 1,  // the file is refused (HexBadChecksum) once read
};

// Empties `image`: every byte 0xFF, start imageSize (0x10100), end 0.
void resetImage(FirmwareImage *image);

// Reads exactly `count` characters (2 or 4; more is taken as 4) from `file`,
// whatever they are, fewer only at the end of the file. Returns their value
// as a base-16 number (digits of either case) when every one of them is a
// hexadecimal digit, and -1 otherwise (a blank, a sign, an "0x", a line end,
// a ":" or the end of the file among them).
long parseHex(std::FILE *file, int count);

// Loads the Intel HEX file at `path` (the bytes of the name on POSIX, UTF-8
// on Windows) into `image`, lowering its start and raising its end over every data record (a
// record of n bytes at address a covers a..a+n, n = 0 included). The caller
// resets the image first; bytes no record wrote are left as they were.
// Only a regular file (or a symlink to one) of at most hexFileSizeLimit
// bytes is read: a folder, a device, a named pipe is refused without
// anything being read from it and without waiting for a writer.
// The file is read in binary mode, character by character, to its physical
// end: anything between records is passed over (line ends of any kind,
// text after a record's checksum, a Ctrl-Z byte, on every platform), and
// every record is read whole: count, address, type, the count's data bytes
// and the checksum, each byte two hexadecimal digits of either case. A
// record where anything else stands (a line end, a ":", a blank, a sign,
// the end of the file) is damaged, and the whole file is refused. Types 02
// and 04 are read for their value: with the value 0 they are skipped,
// otherwise the file is refused; the end-of-file record and every other
// type but 00 are skipped, and reading goes on after them. Only data
// records' checksums are checked.
// Boxes go to `owner`: a "Warning" per data record with a bad checksum
// (with HexWarnBadChecksums its data is kept and reading goes on; with
// HexRefuseBadChecksums too, and the file is refused at the end, with no
// box of its own: the caller who refuses it says so); an "Error" when the
// file cannot be opened or read, is not a regular file, is too large, holds
// a damaged record or a type 02 or 04 record that is not 0 (both naming its
// line), or holds no data byte at all (naming the file).
// Returns a HexResult: HexLoaded when the file was read to its end and held
// data; HexUnreadable when it could not be opened (image untouched) or a read
// failed; HexNotAFile, HexTooLarge, HexDamaged, HexAbove64k, HexNoData, and
// HexBadChecksum (only with HexRefuseBadChecksums, and only when nothing
// else refused it) as above. Every result but HexLoaded and a failed open
// leaves the image reset to empty.
int parseIntelHex(QWidget *owner, const char *path, FirmwareImage *image,
                  int checksumPolicy = HexWarnBadChecksums);
