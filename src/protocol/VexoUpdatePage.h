// Where the update check asks and where the user is sent for an update.
//
// The update server is the maker's web server. Tests, and only tests, point
// the check at a server of their own with the environment variable
// AMBREL_TEST_UPDATE_HOST ("name" or "name:port"), the way the COMPHOST_*
// variables steer the host; it is no setting of the settings file.
//
// The update page lies on that server: the status icon's "Get Latest
// Updates" item and the link of the update notice open the same page, over
// HTTPS.
#pragma once

#include <stdlib.h>

#include <string>

inline std::string vexoUpdateServerHost() {
  const char* test = getenv("AMBREL_TEST_UPDATE_HOST");
  return test && *test ? std::string(test) : std::string("www.halcyra.com");
}

inline std::string vexoUpdatePageURL() { return "https://" + vexoUpdateServerHost() + "/ambrelpro2/update.html"; }
