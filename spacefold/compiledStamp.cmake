# Writes the header that holds spacefold's compile-time line, such as
# "Compiled Nov 03 2023 at 22:20:00 UTC": the time of the build in UTC, or
# the time SOURCE_DATE_EPOCH gives when it is set, so that two builds of one
# tree can be identical.
# Usage: cmake -DOUTPUT=path/to/compiledStamp.h -P compiledStamp.cmake
string(TIMESTAMP stamp "Compiled %b %d %Y at %H:%M:%S UTC" UTC)
file(WRITE "${OUTPUT}" "// Made at build time by spacefold/compiledStamp.cmake.\n"
                       "#pragma once\n"
                       "#define COMPILED_DATE_TIME \"${stamp}\"\n")
