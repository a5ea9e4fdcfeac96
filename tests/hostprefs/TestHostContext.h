// A stand-in for the plug-in's singleton as the host-preference code and the
// CPU check see it: real settings file (VexoConfig in the test's private
// Preferences folder), captured event-history rows and pop-up notices, and
// figures the test sets.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "PlatformUtilities.h"
#include "VexoConfig.h"

// Answers the host interface from public fields that a test sets before running the code under
// test, and records what that code sends back. Settings calls pass through to the config object,
// so they exercise real file storage, while history rows and popups are only appended to vectors
// for later inspection. The failure switches are read at each call, so a test can flip them
// midway. Nothing resets the recorded rows, popups or write count, so they accumulate for the life
// of the object.
class TestHostContext : public PlatformUtilities::HostContext {
 public:
  struct Row {
    int kind;
    // Held as a string copy, so a row stays readable after the caller's buffer is gone.
    std::string title;
    std::string text;
  };
  struct Popup {
    int kind;
    std::string text;
    std::string link;
    int showClose;
  };

  // Reads (or makes) the settings file of the current Preferences folder.
  TestHostContext() : config(new VexoConfig(nullptr, VEXO_CONFIG_FILE_NAME)) {}

  bool hasRelease8Capability() const override { return release8; }
  bool isForeground() const override { return foreground; }
  int getHostLanguage() const override { return language; }
  void setHostLanguage(int value) override { language = value; }
  int getPathToAfterFXdotCOM(char* buffer, int size) override {
    // The size must cover the terminating zero: a 10-character path needs 11 bytes, and 10 gives 0
    // with the buffer untouched. Testing size below 1 first keeps a negative size from turning
    // huge in the cast.
    if (hostExecutable.empty() || !buffer || size < 1 ||
        hostExecutable.size() + 1 > static_cast<size_t>(size))
      return 0;
    memcpy(buffer, hostExecutable.c_str(), hostExecutable.size() + 1);
    return 1;
  }
  bool getShowPerformanceWarning() const override { return showPerformanceWarning; }

  bool getConfigValue(const char* key, int* value) override {
    // A key listed as missing short-circuits the read, so the caller's value is left as it was.
    return missingSettings.count(key) == 0 && config->getValue(key, value);
  }
  bool setConfigValue(const char* key, const char* value) override { return config->setValue(key, value); }
  int writeConfigToDisk() override {
    // Counted before the write, so failed attempts are included.
    ++configWrites;
    return config->writeToDisk();
  }

  int getNumberOfBackgroundProcesses() override { return processes; }

  void addEventHistory(int kind, const char* title, const char* text) override {
    if (hasHistory) rows.push_back({kind, title ? title : "", text ? text : ""});
  }
  // The string comes from strdup, so the caller must release it with free.
  char* getEventHistoryURL() override { return hasHistory ? strdup(historyURL.c_str()) : nullptr; }
  void enqueueGenericPopup(int kind, const char* text, const char* link, int showClose) override {
    popups.push_back({kind, text ? text : "", link ? link : "", showClose});
  }

  bool hasApplicationPreferences() override { return applicationPreferences; }
  bool getApplicationFpPreference(const char* section, const char* key, double defaultValue,
                                  double* value) override {
    // A failed read leaves the output unwritten, whereas an absent key below still succeeds and
    // yields the default.
    if (failPreferenceRead) return false;
    auto found = fpPreferences.find(std::string(section) + "/" + key);
    *value = found == fpPreferences.end() ? defaultValue : found->second;
    return true;
  }

  unsigned getTotalRAM() override { return totalRAM; }
  int getAvailableRAM() override { return availableRAM; }

  // Asks the config directly, so it still sees a setting that missingSettings hides from
  // getConfigValue.
  std::string setting(const char* key) {
    char value[VEXO_CONFIG_VALUE_SIZE];
    memset(value, 0, sizeof value);
    return config->getValue(key, value) ? std::string(value) : std::string("<none>");
  }

  std::unique_ptr<VexoConfig> config;
  std::set<std::string> missingSettings;  // settings that cannot be read
  bool release8 = false;
  bool foreground = true;
  int language = 0;
  std::string hostExecutable;
  bool showPerformanceWarning = false;
  int processes = 4;
  // When false, new rows are dropped and the history URL is null.
  bool hasHistory = true;
  std::string historyURL = "file:///private/AmbrelEventHistory.html";
  bool applicationPreferences = true;
  bool failPreferenceRead = false;
  std::map<std::string, double> fpPreferences;  // "section/key" -> value
  unsigned totalRAM = 2048;
  int availableRAM = 1000;
  int configWrites = 0;
  std::vector<Row> rows;
  std::vector<Popup> popups;
};
