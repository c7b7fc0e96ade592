// joinPath.h: the library's public header under its former name, for the
// callers that still include it; include "replace/replace.h" instead.
#pragma once

#include "replace/replace.h"
