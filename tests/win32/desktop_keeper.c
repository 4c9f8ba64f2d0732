/* Keeps Wine's desktop process (explorer.exe) running for a whole test run: it exits a
   few seconds after the last process that uses the desktop, and the next one would start
   it again with its own standard streams (see wine_prefix.sh).  Ended by wine_stop. */
#include <windows.h>

int main(void) {
  GetDesktopWindow();
  Sleep(INFINITE);
  return 0;
}
