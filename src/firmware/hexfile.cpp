// Intel HEX image loader: not written yet.
#include "firmware/hexfile.h"

#include <cstring>

#include "app/globals.h"

void resetImage()
{
    std::memset(dataBuffer, 0xFF, sizeof dataBuffer);
    startAddress = imageSize;
    endAddress = 0;
}

long parseHex(std::FILE *, int) { return 0; }

int parseIntelHex(QWidget *, const char *) { return 1; }
