// The firmware image and the Intel HEX reader that fills it.
#pragma once

#include <cstdio>

class QWidget;

// The firmware image, indexed by flash address: 64 KiB plus 256 bytes, so
// that a record starting near the top of the 16-bit range still fits. It is
// program-wide, lives for the whole run and is never freed; only the
// window's thread touches it.
constexpr int imageSize = 65536 + 256;
extern unsigned char dataBuffer[imageSize];
// Lowest record address loaded, and one past the highest byte loaded. An
// empty image has startAddress == imageSize and endAddress == 0.
extern int startAddress;
extern int endAddress;

// parseIntelHex reads the file in blocks of this many bytes.
constexpr int hexReadBlockSize = 16384;

// Results of parseIntelHex, 0 for a file that was loaded.
enum HexResult : int {
    HexLoaded = 0,      // read to its end, held data
    HexUnreadable = 1,  // could not be opened or read
    HexAbove64k = 2,    // holds an extended address other than 0
    HexNoData = 3,      // holds no data byte
};

// Empties the image: every byte of dataBuffer 0xFF, startAddress imageSize
// (0x10100), endAddress 0.
void resetImage();

// Reads exactly `count` characters (2 or 4; more is taken as 4) from `file`,
// whatever they are, line ends and ":" included, and converts them as
// base-16 text the way strtol does in the C locale: leading blanks, a sign,
// an optional 0x, digits of either case up to the first non-digit; no digit
// gives 0. Fewer characters at the end of the file convert as far as they go.
// So 2 characters give -0xF..0xFF and 4 give -0xFFF..0xFFFF.
long parseHex(std::FILE *file, int count);

// Loads the Intel HEX file at `path` (local 8-bit encoding) into dataBuffer,
// lowering startAddress and raising endAddress over every data record (a
// record of n bytes at address a covers a..a+n, n = 0 included; one cut
// short by a ":", below, only the bytes it kept). The caller
// resets the image first; bytes no record wrote are left as they were.
// The file is read in binary mode, character by character, to its physical
// end: anything between records is passed over (CR before LF and a Ctrl-Z
// byte too, on every platform), the end-of-file record and every type other
// than 00 are skipped. A record's fields are fixed numbers of characters,
// whatever they are, line ends included, but a ":" inside a record ends it
// as cut short, and the search for the next record goes on at that ":", so
// the record it starts is read. A record cut within its count, address or
// type is passed over whole. A data record cut in its data or checksum
// keeps the bytes read whole before it (the byte field the ":"
// cuts is dropped), the range covers those bytes only, and the missing
// checksum counts as 0, so as a rule one "Warning" follows (it names the
// record's whole range, address..address+n). A data record cut short by the
// end of the file instead converts its fields from the characters that are
// there, a field with none giving 0: all n bytes are stored and covered, and
// the missing checksum counts as 0. A type 02 or 04 record is read for its
// value, its data field, which also ends early at a ":"; with the value 0 it
// is skipped and the search for the next ":" goes on after its type field. A
// data record whose address reads negative (written with "-") is skipped
// like a non-data record; a negative count is taken as 0 bytes. No byte
// outside dataBuffer is ever written.
// Boxes go to `owner`: a "Warning" per data record with a bad checksum (its
// data kept, reading goes on); an "Error" when the file cannot be opened or
// read, holds a type 02 or 04 record that is not 0 (naming its line), or
// holds no data byte at all (naming the file).
// Returns a HexResult: HexLoaded when the file was read to its end and held
// data; HexUnreadable when it could not be opened (image untouched) or a read
// failed (image reset to empty); HexAbove64k when it holds an extended
// address other than 0, HexNoData when it holds no data (both: image reset
// to empty).
int parseIntelHex(QWidget *owner, const char *path);
