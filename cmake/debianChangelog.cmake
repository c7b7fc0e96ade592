# Writes NEWS as a Debian changelog. Each heading "PACKAGE VERSION (DATE)"
# opens an entry, the text under it is indented by two blanks, and the
# entry ends with the maintainer's line, dated midnight UTC of DATE.
# Usage: cmake -DNEWS=NEWS -DOUTPUT=changelog -DPACKAGE=name
#              "-DMAINTAINER=Name <address>" -P debianChangelog.cmake
file(READ "${NEWS}" text)
# Semicolons would split the list of lines; they travel as a placeholder.
string(REPLACE ";" "@semicolon@" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

# "Www, dd Mmm yyyy": the day of the week by Zeller's congruence.
function(debianDate year month day result)
    set(names Sat Sun Mon Tue Wed Thu Fri)
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    string(REGEX REPLACE "^0" "" month "${month}")
    string(REGEX REPLACE "^0" "" day "${day}")
    set(m ${month})
    set(y ${year})
    if(m LESS 3)
        math(EXPR m "${m} + 12")
        math(EXPR y "${y} - 1")
    endif()
    math(EXPR h "(${day} + 13 * (${m} + 1) / 5 + ${y} % 100 + ${y} % 100 / 4 + ${y} / 400
                 + 5 * (${y} / 100)) % 7")
    list(GET names ${h} weekday)
    math(EXPR monthIndex "${month} - 1")
    list(GET months ${monthIndex} monthName)
    set(${result} "${weekday}, ${day} ${monthName} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

set(out "")
set(entry "")   # the open entry's text, blank lines at its ends left off
set(trailer "") # the line that ends it
foreach(line IN LISTS lines)
    if(line MATCHES "^${PACKAGE} ([^ ]+) \\(([0-9]+)-([0-9]+)-([0-9]+)\\)$")
        if(NOT trailer STREQUAL "")
            string(STRIP "${entry}" entry)
            string(APPEND out "  ${entry}\n\n${trailer}\n\n")
        endif()
        string(APPEND out "${PACKAGE} (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
        debianDate(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} date)
        set(trailer " -- ${MAINTAINER}  ${date}")
        set(entry "")
    elseif(line MATCHES "^=+$")
    elseif(line STREQUAL "")
        string(APPEND entry "\n")
    else()
        string(APPEND entry "  ${line}\n")
    endif()
endforeach()
if(trailer STREQUAL "")
    message(FATAL_ERROR "${NEWS}: no heading \"${PACKAGE} VERSION (YYYY-MM-DD)\"")
endif()
string(STRIP "${entry}" entry)
string(APPEND out "  ${entry}\n\n${trailer}\n")
string(REPLACE "@semicolon@" ";" out "${out}")
file(WRITE "${OUTPUT}" "${out}")
