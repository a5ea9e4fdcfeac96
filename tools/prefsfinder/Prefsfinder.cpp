// Prefsfinder: prints the machine-wide Preferences folder as one line.
// On this platform that is the first folder of $XDG_CONFIG_DIRS, else
// /etc/xdg; when it cannot be found (missing, or a path longer than 1022
// bytes), /etc/xdg is printed. Arguments are ignored; the status is 0.
#include <stdio.h>

#include "MacFolders.h"

int main(int, char**) {
  char path[1023];
  if (MacFindFolder(kMacLocalPreferencesFolder, false, path, sizeof path) == kMacNoErr)
    puts(path);
  else
    puts("/etc/xdg");
  return 0;
}
