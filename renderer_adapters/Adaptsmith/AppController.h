// Adaptsmith's controller: finds the installed plug-in copies at start,
// installs the adapter, the LightWave description and its icon on
// "update", and records where ScreamerNet lies from the ScreamerNet
// window's actions. The windows, alerts and the open panel are behind
// AdaptsmithView, so the controller runs without a display in tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "LightwaveUpdater.h"

class AdaptsmithView {
 public:
  virtual ~AdaptsmithView() = default;
  virtual void centreMainWindow() = 0;
  // Centres the ScreamerNet window, brings it forward and runs it until
  // stopScreamerPanel or terminate ends it; true when stopScreamerPanel did
  // (false also when nobody answered it in a scripted run).
  virtual bool runScreamerPanel() = 0;
  // Hides the ScreamerNet window and ends its modal session.
  virtual void stopScreamerPanel() = 0;
  // An alert: the index of the pressed button.
  virtual int alert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                    int defaultIndex) = 0;
  // An open panel for one file; false when cancelled.
  virtual bool chooseFile(const std::string& title, const std::string& startFolder, std::string* path) = 0;
  // Ends the application with status code once the current event is done.
  virtual void terminate(int code) = 0;
};

// Where Adaptsmith looks for installed plug-in copies.
struct AdaptsmithSources {
  // Host applications (bundles). Hosts keep their plug-ins inside their
  // bundle on this platform, so each bundle is searched.
  std::vector<std::string> hostApplications;
  // Folders given on the command line: each is searched itself.
  std::vector<std::string> folders;
};

class AppController {
 public:
  // The alert that ends an update in which no plug-in copy received the
  // adapter (instead of the success alert); the application then ends
  // with status 1.
  static constexpr const char* kNoCopyUpdatedTitle = "No plug-in copy was updated";

  // resourceFolder: where "scenerelay", "lightwave.xml" and "lightwave.png"
  // lie (the bundle's Contents/Resources).
  AppController(AdaptsmithView* view, std::string resourceFolder, AdaptsmithSources sources,
                std::string applicationsFolder);
  ~AppController();

  // Start-up: false (after the error alert and terminate) when the
  // renderer folder cannot be had.
  bool awakeFromNib(const std::string& rendererFolder = std::string());
  void locateAfterEffects();
  void findAmbrelDirectory(const char* applicationPath);

  // Actions.
  void update();
  void browseForScreamerNet();
  void discoverScreamerNet();
  void cancelScreamerNet();

  LightwaveUpdater* updater() const { return m_lwUpdater.get(); }
  bool terminated() const { return m_terminated; }

 private:
  void showError(const char* message);
  bool setScreamerNet(const std::string& path);
  void terminate(int code);

  AdaptsmithView* m_view;
  std::string m_resources;
  AdaptsmithSources m_sources;
  std::string m_applicationsFolder;
  std::unique_ptr<LightwaveUpdater> m_lwUpdater;
  // Folders given that do not open as folders, in the order given.
  std::vector<std::string> m_missingFolders;
  bool m_terminated = false;
};

// The resource of that name in the folder; empty when it is not there.
std::string AdaptsmithResource(const std::string& folder, const std::string& name);
