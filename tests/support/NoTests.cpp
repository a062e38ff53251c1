// The body of the executables that only host the test binaries' precompiled
// headers (tests/CMakeLists.txt); they are built, never run.
int main()
{
    return 0;
}
