// lsanSuppressions.cpp: built into spacefold only under the sanitizers.
// libeditorconfig 0.12 loses its section buffer (about 500 bytes) when it
// stops at a malformed .editorconfig after reading another: a leak of the
// library's, once per malformed file, that spacefold cannot free. It is
// passed over without a word, so that standard error stays as tested.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_options();

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libeditorconfig.so\n";
}

extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}
