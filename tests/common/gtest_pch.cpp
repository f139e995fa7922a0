// The owner of the test programs' precompiled header (cmake/vez.cmake, vez_gtest_pch): GCC
// compiles the header for this program and every test program reuses it. It runs nothing.
int main()
{
    return 0;
}
