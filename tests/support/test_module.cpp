// A tiny loadable module for the library transport's tests: exported functions with C
// names, and a load count that tells whether the module is mapped afresh.
extern "C" {

__attribute__((visibility("default"))) int zppa_test_add(int a, int b) {
  return a + b;
}

static int gCalls = 0;

// How often this mapping of the module was called; starts at 1 after every fresh load.
__attribute__((visibility("default"))) int zppa_test_calls() {
  return ++gCalls;
}
}
