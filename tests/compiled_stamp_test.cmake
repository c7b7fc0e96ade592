# spacefold's compile-time line is in UTC whatever the local time zone, and
# at SOURCE_DATE_EPOCH when that is set: the zone XYZ-9 is a day ahead of
# UTC at that moment, and the day keeps its leading zero.
# Usage: cmake -DSCRIPT=spacefold/compiledStamp.cmake -DOUTPUT=scratch.h -P compiled_stamp_test.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1699050000 TZ=XYZ-9
                        ${CMAKE_COMMAND} -DOUTPUT=${OUTPUT} -P ${SCRIPT}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${SCRIPT} failed: ${result}")
endif()
file(STRINGS ${OUTPUT} line REGEX "^#define COMPILED_DATE_TIME ")
set(expected "#define COMPILED_DATE_TIME \"Compiled Nov 03 2023 at 22:20:00 UTC\"")
if(NOT line STREQUAL expected)
    message(FATAL_ERROR "got:      ${line}\nexpected: ${expected}")
endif()
