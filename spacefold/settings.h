// A file's own settings, from the .editorconfig files of its project, read
// through the library made for them.
#pragma once

#include "spacefold/fold.h"

#include <string>

struct Settings {
    int spacing = 0;        // the tab spacing to convert it at
    bool spaces = false;    // indent_style = space: its indentation is spaces, left as it is
    std::string error = {}; // why the settings could not be read, empty when they could
};

// The settings of the file name (it need not exist: an editor's buffer may
// be named so): with spacingGiven, spacing is -n's and only indent_style is
// read; otherwise its tab_width, else a numeric indent_size, else spacing.
// A malformed .editorconfig on the way gives error, naming it and its line;
// so does one that is no regular file or cannot be read, naming it.
Settings settingsFor(const char *name, int spacing, bool spacingGiven);

// How files are converted: the tab spacing (and whether -n gave it), the
// converter's options, and whether each file's .editorconfig rules.
struct Conversion {
    int spacing;
    bool spacingGiven;
    FoldOptions options;
    bool editorconfig;
};

// The settings to convert the file name with: settingsFor's with
// --editorconfig, else the spacing alone.
Settings settingsOf(const Conversion &c, const char *name);
