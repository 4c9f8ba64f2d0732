// A tiny loadable module for the library transport's tests: exported functions with C
// names, and a load count that tells whether the module is mapped afresh.
#ifdef _WIN32
#define ZPPA_TEST_EXPORT __declspec(dllexport)
#else
#define ZPPA_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

ZPPA_TEST_EXPORT int zppa_test_add(int a, int b) {
  return a + b;
}

static int gCalls = 0;

// How often this mapping of the module was called; starts at 1 after every fresh load.
ZPPA_TEST_EXPORT int zppa_test_calls() {
  return ++gCalls;
}
}
