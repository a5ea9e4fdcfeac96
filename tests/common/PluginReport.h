// For comphost test plug-ins: their output folder and the "key=value"
// reports they write into it for the test to read.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>

#include "Vexo_Logging.h"

namespace testplugin {

// Takes the output folder from the environment variable and logs the
// plug-in (developer lines too) to <folder>/plugin.log. False, and nothing
// started, when the variable is not set.
inline bool openOutput(const char* variable, std::string* folder) {
  const char* value = getenv(variable);
  if (!value) return false;
  *folder = value;
  setLoggingEnabled(true);
  setDevLoggingEnabled(true);
  initializeVexoLogging((*folder + "/plugin.log").c_str());
  return true;
}

// "key=value" lines.
class Report {
 public:
  template <class T>
  void add(const std::string& key, const T& value) {
    text_ << key << "=" << value << "\n";
  }

  bool write(const std::string& path) const {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    std::string s = text_.str();
    bool ok = fwrite(s.data(), 1, s.size(), f) == s.size();
    return fclose(f) == 0 && ok;
  }

  // Writes <folder>/<name>-<n>.txt, n counting this plug-in's reports of
  // that name from 1.
  bool writeNumbered(const std::string& folder, const std::string& name) const {
    static std::map<std::string, int> runs;
    return write(folder + "/" + name + "-" + std::to_string(++runs[name]) + ".txt");
  }

 private:
  std::ostringstream text_;
};

}  // namespace testplugin
