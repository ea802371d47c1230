// The firmware image (dataBuffer, startAddress, endAddress in app/globals.h)
// and the Intel HEX reader that fills it.
#pragma once

#include <cstdio>

class QWidget;

// Empties the image: every byte of dataBuffer 0xFF, startAddress imageSize
// (0x10100), endAddress 0.
void resetImage();

// Reads exactly `count` characters (2 or 4) from `file`, whatever they are,
// and converts them as base-16 text the way strtol does: leading blanks, a
// sign, an optional 0x, digits of either case up to the first non-digit; no
// digit gives 0. Fewer characters at the end of the file convert as far as
// they go.
long parseHex(std::FILE *file, int count);

// Loads the Intel HEX file at `path` (local 8-bit encoding) into dataBuffer,
// lowering startAddress and raising endAddress over every data record. Boxes
// go to `owner`: a "Warning" per record with a bad checksum (its data kept),
// an "Error" when the file cannot be opened or holds data above 64 KiB.
// Returns 0 when the file was read to its end, 1 when it could not be opened,
// 2 when it holds an extended address other than 0 (image left empty).
int parseIntelHex(QWidget *owner, const char *path);
