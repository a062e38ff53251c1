/* SQLCipher's static archive as a shared library, for the test trees
 * (cmake/Dependencies.cmake). The archive is compiled for programs: it reads
 * the C library's stdout and stderr as data of its own, which a shared library
 * cannot. The link renames those two references to the copies below
 * (--wrap), set from the C library's when the library is loaded. */
#include <stdio.h>

extern FILE* __real_stdout;
extern FILE* __real_stderr;

__attribute__((visibility("hidden"))) FILE* __wrap_stdout;
__attribute__((visibility("hidden"))) FILE* __wrap_stderr;

__attribute__((constructor)) static void cq_sqlcipher_take_streams(void)
{
    __wrap_stdout = __real_stdout;
    __wrap_stderr = __real_stderr;
}
