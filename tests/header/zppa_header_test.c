/* The public header compiled as C (strict ISO C11) and linked against the library: the
 * declarations are usable from C, the function-pointer types match the functions, and a
 * VERSION call with the library's own strings works (on Windows: the system's strings of
 * oleaut32, whose functions the pointer types must match, calling convention included).
 * Exit status 0 on success. */
#include <zppa/zppa.h>

#ifdef _WIN32
#include <windows.h>
#include <oleauto.h>
#endif

#include <stdio.h>
#include <string.h>

static const zppa_operation_fn kOperations[] = {OPEN,     CLOSE,     PAY,        REPRINT, GETSTATUS,
                                                DAYCLOSE, GETTOTALS, VERIFYTRAN, VERSION};
static const zppa_alloc_string_fn kAlloc = SysAllocStringLen;
static const zppa_string_length_fn kLength = SysStringLen;
static const zppa_free_string_fn kFree = SysFreeString;

_Static_assert(sizeof(zppa_char) == 2, "OLE strings hold 16-bit code units");
_Static_assert(sizeof(zppa_status) == 2, "the status is a 16-bit integer");

int main(void) {
  static const char kDriver[] = "ZPPA_PLANET_10";
  static const char kExpected[] = "Version 1.05 - ";
  zppa_char name[sizeof kDriver];
  zppa_bstr request;
  zppa_bstr output = NULL;
  zppa_bstr error = NULL;
  zppa_status status;
  uint32_t i;
  int failed = 0;

  for (i = 0; i < sizeof kDriver - 1; ++i)
    name[i] = (zppa_char)kDriver[i];
  request = kAlloc(name, (uint32_t)(sizeof kDriver - 1));
  if (request == NULL || kLength(request) != sizeof kDriver - 1) {
    fprintf(stderr, "SysAllocStringLen/SysStringLen failed\n");
    return 1;
  }
  status = kOperations[8](request, &output, &error);
  if (status != 0 || output == NULL || error != NULL) {
    fprintf(stderr, "VERSION: status %d\n", (int)status);
    failed = 1;
  } else {
    for (i = 0; i < sizeof kExpected - 1; ++i)
      if (i >= kLength(output) || output[i] != (zppa_char)kExpected[i]) failed = 1;
    if (failed) fprintf(stderr, "VERSION: unexpected text\n");
  }
  kFree(output);
  kFree(error);
  kFree(request);
  /* GETSTATUS ignores its request and always succeeds. */
  output = NULL;
  status = kOperations[4](NULL, &output, &error);
  if (status != 0 || output == NULL) {
    fprintf(stderr, "GETSTATUS: status %d\n", (int)status);
    failed = 1;
  }
  kFree(output);
  if (!failed) printf("the header works from C\n");
  return failed;
}
