# Writes the licence as a Debian copyright file in the machine-readable
# form: the holders from LICENSE's "Copyright (c) YEAR, HOLDERS" line, and
# its text from "Redistribution and use" on, each line indented by one
# blank, an empty line as " .".
# Usage: cmake -DLICENSE=LICENSE -DOUTPUT=copyright -DPACKAGE=name
#              "-DCONTACT=Name <address>" -P debianCopyright.cmake
file(READ "${LICENSE}" licence)
string(REGEX MATCH "Copyright \\(c\\) ([0-9]+), ([^\n]+)" notice "${licence}")
set(copyrightHolders "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
string(FIND "${licence}" "Redistribution and use" start)
string(SUBSTRING "${licence}" ${start} -1 licenceText)
string(STRIP "${licenceText}" licenceText)
string(REPLACE "\n\n" "\n.\n" licenceText "${licenceText}")
string(REPLACE "\n" "\n " licenceText " ${licenceText}")
file(WRITE "${OUTPUT}"
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${PACKAGE}\n"
     "Upstream-Contact: ${CONTACT}\n"
     "\n"
     "Files: *\n"
     "Copyright: ${copyrightHolders}\n"
     "License: BSD-2-Clause\n"
     "${licenceText}\n")
