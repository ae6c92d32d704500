// A stand-in for the display program, built for Windows: appends its arguments as the
// C runtime split them, each in brackets and in UTF-8, and a line feed, to the file
// that DISPLAY_LOG names.
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

extern "C" int wmain(int argc, wchar_t** argv) {
    const wchar_t* log = _wgetenv(L"DISPLAY_LOG");
    if (!log) return 1;
    FILE* out = _wfopen(log, L"ab");
    if (!out) return 1;
    for (int k = 0; k < argc; ++k) {
        char text[4096];
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[k], -1, text, sizeof text, nullptr, nullptr);
        fprintf(out, "[%s]", n > 0 ? text : "?");
    }
    fputc('\n', out);
    fclose(out);
    return 0;
}
