/* A host linked against the installed library: prints the driver's version text. */
#include <stdio.h>
#include <zppa/zppa.h>

int main(void) {
  static const char kDriver[] = "ZPPA_PLANET_10";
  zppa_char name[sizeof kDriver];
  zppa_bstr request, output = NULL, error = NULL;
  uint32_t i, n;
  /* The ASCII driver name is widened to 16-bit code units. Only sizeof kDriver - 1 units are
     copied and that length is passed, so no terminator is needed. */
  for (i = 0; i < sizeof kDriver - 1; ++i)
    name[i] = (zppa_char)kDriver[i];
  request = SysAllocStringLen(name, (uint32_t)(sizeof kDriver - 1));
  if (VERSION(request, &output, &error) != 0 || output == NULL) return 1;
  n = SysStringLen(output);
  /* Each code unit is written as one byte, so any non-ASCII unit prints as '?'. */
  for (i = 0; i < n; ++i)
    putchar(output[i] < 128 ? (int)output[i] : '?');
  putchar('\n');
  SysFreeString(output);
  SysFreeString(error);
  SysFreeString(request);
  return 0;
}
