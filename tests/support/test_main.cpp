// The main of every Wine-hosted test program: one single-threaded
// apartment for the whole run, and the type library registered.
#include <gtest/gtest.h>

#include "tests/support/sync_module.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    const HRESULT hr = dzt::RegisterTypeLibraryForTests();
    if (FAILED(hr)) std::fprintf(stderr, "type library not registered: 0x%08lX\n", hr);
    const int rc = RUN_ALL_TESTS();
    CoUninitialize();
    return rc;
}
