// inplace.cpp: converting named files in place.
#include "spacefold/inplace.h"

#include "common/error.h"

int convertInPlace(char *[], int, int, bool, bool)
{
    error(1, 0, "in-place conversion is not available in this build");
    return 1;
}
