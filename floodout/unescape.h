// Decoding of backslash escapes in a phrase typed on the command line.
#pragma once

// Decodes the escapes of text in place and returns text (null for null).
// Never fails and never makes the text longer; an escape it does not know
// stays as typed. A decoded NUL byte ends the text for C-string callers.
char *unescape(char *text);
