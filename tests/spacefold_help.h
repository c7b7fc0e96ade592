// What spacefold's command-line tests share: its help text, as every usage
// error and -h show it, and the environment of a run at the default
// spacing.
#pragma once

#include "tests/run.h"

#include <optional>
#include <string>

// SPACEFOLD_SPACING unset, whatever the caller's environment says.
inline const Env noSpacing = {{"SPACEFOLD_SPACING", std::nullopt}};

// The in-place tests append this whole string to the message they expect on standard error, so its
// wording, column spacing and single final line feed must change together with what the program
// prints. It starts with no line feed of its own, because what separates it from the message
// differs by error and belongs to the expected message: an unknown option ends in one line feed
// before the help, while a TAB met during -i ends in two, which gives a blank line between them.
// The adjacent literals join into one string with nothing added, so each needs its own \n.
inline const std::string help =
    "spacefold - replace runs of space characters with tab characters.\n"
    "Usage: spacefold [-n[ ]NUM] [infile [outfile]]\n"
    "       spacefold -i|--in-place [-p|--preserve-dates] [-V|--verbose]\n"
    "                              file [...]\n"
    "       spacefold [-h|-v]\n"
    "Options -\n"
    "  infile  - name of a text file to read from\n"
    "  outfile - name of an file to write to\n"
    "  -nNUM is a tab spacing (it defaults to -n4), e.g., \"-n4\" or \"-n 8\".\n"
    "  -i process in-place all files named on the command line\n"
    "  -p preserve the original file's modified and accessed times\n"
    "  -V print each file's name as it is processed\n"
    "  -h shows this help message\n"
    "  -v shows spacefold's version, date, author and compile date/time\n"
    "Environment variable 'SPACEFOLD_SPACING' may be set to adjust the tab spacing;\n"
    "no literal \"-n\" is allowed in the environment variable's value.  A tab setting\n"
    "of less than 1 is not permitted in any case.\n"
    "An infile or outfile named - means standard input or output; ./- is a file.\n"
    "  --recover puts back the files of an in-place run that a crash cut off;\n"
    "            run it alone, in the directory that run was started in\n"
    "  -c, --check   convert each file in memory only, and list the files that would\n"
    "                change (status 1; 2 when a file could not be checked)\n"
    "  -l, --leading convert only the spaces of each line's indentation\n"
    "  -T, --tabs    take tabs in the text as tab stops rather than stopping at them\n"
    "  --diff        show how each file would change, as a unified diff for patch -p0\n"
    "                (the status of --check)\n"
    "  A directory given to -i, -c or --diff stands for the text files below it,\n"
    "  in sorted order, past version control, binary files, YAML and links:\n"
    "  --exclude=PATTERN  pass over the paths or names that match it as well\n"
    "  --editorconfig     convert each file at its .editorconfig tab_width unless -n\n"
    "                     is given; leave files whose indent_style is space\n"
    "  --stdin-filename=NAME  read standard input as the file NAME, for an editor\n";
