// replaceTests.h: what the replace tests share: a scratch directory that
// is the current directory, and the calls that start, finish and abort a
// replacement.
#pragma once

#include "replace/faults.h"
#include "replace/replace.h"
#include "testing/files.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

// The text of a result, "(null)" for none.
std::string str(const char *text);
void setTimes(const std::string &path, time_t atime, time_t mtime, long nsec);

// A scratch directory that is also the current directory while it lives,
// since the temporary files of a replacement go there. Each test starts
// with the faults disarmed, and ends with no replacement open.
class Scratch : public ::testing::Test
{
  protected:
    std::optional<ScratchDir> scratch;
    std::string home;
    void SetUp() override;
    void TearDown() override;
};

// What the replaced files hold before a test writes them.
extern const std::string original;

// Starts, writes text, and returns the result of the start.
std::string startAndWrite(const char *name, const std::string &text, int preserve = 0,
                          const char *mode = "w");
void removeLists();
std::string finish();
std::string abortReplacement();
