// messages.h: the library's numbered texts, each written once: the move's,
// whose message parts the copy back and the recovery report as their own
// too, and the replacement's. Internal to the library.
#pragma once

#include "replace/replace.h"

// The number of a numbered text, read at compile time: it ties each text
// to the constant that callers test.
constexpr int numberOf(const char *text)
{
    int number = 0;
    for (const char *p = text + 1; *p >= '0' && *p <= '9'; p++)
        number = number * 10 + (*p - '0');
    return number;
}

namespace moveText
{
inline constexpr char noStatus[] = "(1) Cannot get the file status of the file to move";
inline constexpr char directory[] = "(2) Cannot move entire directories";
inline constexpr char noDirectoryWrite[] = "(3) No write permission for destination directory";
inline constexpr char noNameMemory[] = "(4) Cannot get memory for  directory + file name";
inline constexpr char noRead[] = "(5) The input file is marked as no read";
inline constexpr char noWrite[] = "(6) Cannot remove the old file; nothing done";
inline constexpr char noBuffer[] = "(7) Cannot get memory for move buffer";
inline constexpr char openingInput[] = "(8) Cannot open the input file for reading";
inline constexpr char openingOutput[] = "(9) Cannot open the output file for writing";
inline constexpr char reading[] = "(10) Error while reading the input file";
inline constexpr char writing[] = "(11) Error while writing the output file";
inline constexpr char closingOutput[] = "(12) Error while closing the output file";
inline constexpr char closingInput[] = "(14) Error while closing the input file";
inline constexpr char removing[] = "(15) Cannot remove the input file after copying it";
inline constexpr char settingDates[] = "(16) Cannot set destination_name's 'modified' date";
inline constexpr char sameFile[] = "(17) Source and destination are the same file; nothing done";
// Only the copy back meets this one: its temporary file is the source.
inline constexpr char temporaryNotIntact[] =
    "(18) The temporary file was removed, replaced or cut short";
} // namespace moveText

namespace replaceText
{
// A start refused: the reason, or why the file cannot be written.
inline constexpr char refused[] = "(1) %s";
// One of the reasons: the system's text for the error number.
inline constexpr char notWritable[] = "Cannot open [open()] the file for writing: %s";
inline constexpr char noMemory[] = "(2) Insufficient memory";
inline constexpr char noTemporary[] = "(3) Cannot open a temporary file for read/write access";
inline constexpr char noStream[] = "(4) Cannot fdopen() temporary file's file descriptor";
// The temporary file's name, the file's name, the move text's message
// part and the system's text for the error number.
inline constexpr char moveFailed[] = "(5) Error while moving a temporary file \"%s\"to file name "
                                     "\"%s\": %s: %s: original file may be damaged or lost";
inline constexpr char datesNotSet[] = "(6) Cannot set original file date";
inline constexpr char setIdBitsNotSet[] =
    "(26) Cannot set the original file's set-user-ID or set-group-ID bit again";
inline constexpr char anotherOpen[] = "(7) Another file replacement is already open";
inline constexpr char noneOpen[] = "(8) No file replacement is open";
// The system's text for the error number.
inline constexpr char temporaryFailed[] =
    "(9) Error while writing the temporary file: %s: original file unchanged";
inline constexpr char changed[] = "(10) File changed while being converted: not replaced";
// The temporary file's name, in this one and the next two.
inline constexpr char changedDuringCopy[] =
    "(11) File changed by someone else during the copy back: the converted text is in \"%s\"";
inline constexpr char temporaryCutShort[] =
    "(14) Temporary file \"%s\" cut short by someone else during the copy back: original file "
    "may be damaged or lost";
inline constexpr char renamedDuringCopy[] =
    "(15) File replaced during the copy back: the converted text is in \"%s\"";
inline constexpr char alreadyInBatch[] = "(12) The file is already in this batch";
inline constexpr char tooManyFiles[] = "(13) Too many open files";
inline constexpr char batchFull[] = "(19) The batch is full: finish it, then start again";

// What a recovery leaves for the user. Each names where the new text is,
// the temporary file that it keeps: the reason the file cannot be had, and
// the temporary file's name, in the first; its name in the others.
inline constexpr char recoverRefused[] = "(16) %s: the new text is in \"%s\"";
inline constexpr char recoverElsewhere[] =
    "(17) The name leads to another file now: left as it is; the new text is in \"%s\"";
inline constexpr char recoverMadeAnew[] =
    "(18) The file was removed and made anew since: left as it is; the new text is in \"%s\"";
inline constexpr char recoverWrittenSince[] =
    "(20) The file was written since the run was cut off: left as it is; the new text is in "
    "\"%s\"";
inline constexpr char recoverNotWhole[] =
    "(21) The temporary file \"%s\" does not hold the whole new text: the file is left as it is";
// The temporary file's name and why it is not trusted.
inline constexpr char recoverUntrustedTemporary[] =
    "(22) The temporary file \"%s\" is not the one the run made (%s): the file is left as it is";
// Why the list is not trusted.
inline constexpr char recoverUntrustedList[] =
    "(23) Not a list of this user's runs (%s): left as it is, with the temporary files here";
// "list" or "temporary file", and the system's text for the error number:
// one that recovery settled but could not remove.
inline constexpr char recoverNotRemoved[] = "(24) Cannot remove [unlink()] the %s: %s";
// The temporary file's name.
inline constexpr char recoverTextLost[] =
    "(25) The temporary file \"%s\" is gone, and the file is not as the run found it but shorter "
    "than its new text: unless it was written since, the new text is lost; left as it is";
// The temporary file's name.
inline constexpr char recoverUnlisted[] =
    "(28) The temporary file \"%s\" holds a text, and no list here names it: left as it is";
// The temporary file's name.
inline constexpr char recoverGoneWrittenSince[] =
    "(27) The temporary file \"%s\" is gone, and the file was written since the run was cut off: "
    "left as it is";
} // namespace replaceText

static_assert(numberOf(replaceText::moveFailed) == replaceMoveFailed);
static_assert(numberOf(replaceText::temporaryFailed) == replaceTemporaryFailed);
static_assert(numberOf(replaceText::changed) == replaceChanged);
static_assert(numberOf(replaceText::changedDuringCopy) == replaceChangedDuringCopy);
static_assert(numberOf(replaceText::alreadyInBatch) == replaceAlreadyInBatch);
static_assert(numberOf(replaceText::tooManyFiles) == replaceTooManyFiles);
static_assert(numberOf(replaceText::temporaryCutShort) == replaceTemporaryCutShort);
static_assert(numberOf(replaceText::renamedDuringCopy) == replaceRenamedDuringCopy);
static_assert(numberOf(replaceText::recoverRefused) == replaceRecoverRefused);
static_assert(numberOf(replaceText::recoverElsewhere) == replaceRecoverElsewhere);
static_assert(numberOf(replaceText::recoverMadeAnew) == replaceRecoverMadeAnew);
static_assert(numberOf(replaceText::recoverWrittenSince) == replaceRecoverWrittenSince);
static_assert(numberOf(replaceText::recoverNotWhole) == replaceRecoverNotWhole);
static_assert(numberOf(replaceText::recoverUntrustedTemporary) == replaceRecoverUntrustedTemporary);
static_assert(numberOf(replaceText::recoverUntrustedList) == replaceRecoverUntrustedList);
static_assert(numberOf(replaceText::recoverNotRemoved) == replaceRecoverNotRemoved);
static_assert(numberOf(replaceText::recoverTextLost) == replaceRecoverTextLost);
static_assert(numberOf(replaceText::recoverGoneWrittenSince) == replaceRecoverGoneWrittenSince);
static_assert(numberOf(replaceText::recoverUnlisted) == replaceRecoverUnlisted);
