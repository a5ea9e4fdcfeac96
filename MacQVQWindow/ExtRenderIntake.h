// The queue window's share of adding external render jobs: the renderer
// types and their icons loaded once at start, a dropped or picked scene
// file matched to its renderer, and the job sheet opened for it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ExtRenderSettings.h"
#include "ExtRenderTypes.h"
#include "QuevaneViews.h"

class ExternalRenderIntake {
 public:
  using AlertRunner = std::function<int(const QuevaneAlert&)>;
  // title, prompt -> chosen path; false when cancelled.
  using OpenPanelRunner = std::function<bool(const std::string&, const std::string&, std::string*)>;

  ExternalRenderIntake(AlertRunner alerts, ExtRenderSettingsWindowController* sheet);

  // Loads the overrides, the valid renderer types of folder (in listing
  // order) and their icons; folder defaults to the store's Renderers folder.
  void setupExternalRenderTypes(const std::string& folder = std::string());
  RenderType* renderTypeForFileExtension(const std::string& extension) const;
  // Opens the sheet for the file; false (after an alert) when no renderer
  // takes it.
  bool addExternalRenderJobForPath(const std::string& path);
  void addFilesToQueue(const std::vector<std::string>& paths);
  // The add-job command: an open panel for one file.
  void addExternalRenderJob(const OpenPanelRunner& openPanel);

  const std::vector<std::unique_ptr<RenderType>>& renderTypes() const { return m_renderTypes; }
  // The icon picture file of a renderer whose icon could be read; empty
  // when it has none.
  std::string iconPathForRenderer(const std::string& name) const;

 private:
  AlertRunner m_alerts;
  ExtRenderSettingsWindowController* m_sheet;
  std::vector<std::unique_ptr<RenderType>> m_renderTypes;
  std::map<std::string, std::string> m_icons;
};

// The extension of a path's last component (after its last "."); empty
// when it has none.
std::string ExternalRenderExtensionOf(const std::string& path);
