// usage.cpp: the help text, the refusals and the end of standard output,
// shared by every mode.
#include "spacefold/usage.h"

#include "common/closeStream.h"
#include "common/error.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Ends the program for command-line errors, help requests and failed output. Error paths print
// through writeMessage and exit with the status held here, which a mode can change before it
// refuses anything. Help on another stream goes through the close of standard output first, so
// exit status 0 is reached only once that close has succeeded.
static int usageStatus = 1;

// The arguments after the help text must keep the order of its placeholders: progName four times,
// the default spacing for %d, then progName for the -v line.
void usage(FILE *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    writeMessage(stream, format, ap);
    va_end(ap);
    std::fprintf(
        stream,
        "%s - replace runs of space characters with tab characters.\n"
        "Usage: %s [-n[ ]NUM] [infile [outfile]]\n"
        "       %s -i|--in-place [-p|--preserve-dates] [-V|--verbose]\n"
        "                              file [...]\n"
        "       %s [-h|-v]\n"
        "Options -\n"
        "  infile  - name of a text file to read from\n"
        "  outfile - name of an file to write to\n"
        "  -nNUM is a tab spacing (it defaults to -n%d), e.g., \"-n4\" or \"-n 8\".\n"
        "  -i process in-place all files named on the command line\n"
        "  -p preserve the original file's modified and accessed times\n"
        "  -V print each file's name as it is processed\n"
        "  -h shows this help message\n"
        "  -v shows %s's version, date, author and compile date/time\n"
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
        "  --stdin-filename=NAME  read standard input as the file NAME, for an editor\n",
        progName, progName, progName, progName, defaultSpacing, progName);
    // The stream alone picks the exit status: the same help text is an error on stderr and a
    // success elsewhere.
    if (stream == stderr)
        std::exit(usageStatus);
    closeStandardOutput();
    std::exit(0);
}

void refuse(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    writeMessage(stderr, format, ap);
    va_end(ap);
    std::exit(usageStatus);
}

// Affects only exits that come later, so a mode must call it before its first possible refusal.
void setUsageStatus(int status)
{
    usageStatus = status;
}

// Returns the reason alone, without printing or exiting, so the caller decides how to report it.
std::string ownNameRefusal()
{
    return std::string("a temporary file or list of an in-place run: run ") + progName +
           " --recover to put its files back";
}

void closeStandardOutput(int status)
{
    // Buffered text may fail to be written only when it is flushed here, so this must follow the
    // last output. The status must not be 0, since error then returns, as walkDirectory relies on,
    // and usage would go on to exit 0.
    if (closeStream(stdout) != 0)
        error(status, errno, "Error closing output file \"%s\"", "<standard output>");
}
