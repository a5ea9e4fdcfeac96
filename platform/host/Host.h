// One run of the compositing host: its options, suites, hooks, menus,
// preferences, main loop and plug-ins. The suites reach it through
// Host::current(); one Host exists at a time.
#pragma once

#include <pthread.h>
#include <stdio.h>

#include <memory>
#include <mutex>
#include <string>

#include "Commands.h"
#include "EffectHost.h"
#include "FrameCache.h"
#include "HostApi.h"
#include "HostOptions.h"
#include "HostUi.h"
#include "Hooks.h"
#include "IoModules.h"
#include "MainLoop.h"
#include "MemoryHandles.h"
#include "Menus.h"
#include "Pixels.h"
#include "PluginLoader.h"
#include "Preferences.h"
#include "Projects.h"
#include "RenderQueue.h"
#include "RenderService.h"
#include "SuiteRegistry.h"
#include "TimeStamps.h"
#include "UiAnswers.h"

namespace comphost {

class ScriptSource;

class Host {
 public:
  explicit Host(const HostOptions& options);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The host of this process (nullptr when none exists).
  static Host* current();

  // Everything but the plug-ins: suites of the release, preferences,
  // dialog answers, the environment for instances started later. Call on
  // the main thread; the calling thread becomes the host's main thread.
  bool start(std::string* error);
  // The user interface (not owned); NoUi until set.
  void setUi(HostUi* ui);
  // Where script results and reported texts go (default: standard output).
  void setOutput(FILE* out) { out_ = out; }

  // Loads the plug-ins of the plug-ins folder; returns how many loaded.
  int loadPlugins();
  // Runs the main loop, taking script lines between rounds, until quit or
  // the end of the script; then shuts down. Returns the exit status: 0, or
  // 2 when a script action failed.
  int run(ScriptSource* script);
  // Death hooks, then (foreground only) the preferences. Runs once.
  void shutdown();

  const HostOptions& options() const { return options_; }
  const ReleaseInfo& release() const { return releaseInfo(options_.release); }
  bool hasUi() const { return !options_.noUi; }
  std::string pluginsFolder() const { return pluginsFolder_; }
  const SPBasicSuite* basicSuite() const;

  SuiteRegistry& suites() { return suites_; }
  MainLoop& loop() { return *loop_; }
  Hooks& hooks() { return hooks_; }
  Commands& commands() { return commands_; }
  Menus& menus() { return menus_; }
  Preferences& prefs() { return prefs_; }
  MemoryHandles& memory() { return memory_; }
  PluginLoader& plugins() { return plugins_; }
  UiAnswers& answers() { return answers_; }
  Projects& projects() { return projects_; }
  HostUi& ui() { return *ui_; }
  Worlds& worlds() { return worlds_; }
  TimeStamps& stamps() { return stamps_; }
  IoHosting& io() { return io_; }
  EffectHost& effects() { return effects_; }
  RenderService& rendering() { return rendering_; }
  FrameCache& cache() { return cache_; }
  RenderQueueRunner& renderQueue() { return renderQueue_; }

  bool onMainThread() const;

  // Runs the update-menu hooks (before the menu is shown or queried).
  void updateMenus();
  // An information text of a plug-in: an alert with a UI (the text also
  // goes to the output), the log without one or under quiet errors.
  void reportInfo(AEGP_PluginID id, const std::string& text);
  void startQuietErrors() { quietErrors_ = true; }
  bool quietErrors() const { return quietErrors_; }

  // One line on the output, flushed at once. Thread-safe.
  void printLine(const std::string& line);

  // Marks a call into a plug-in; the main loop runs no hooks meanwhile.
  class CallbackScope {
   public:
    explicit CallbackScope(Host& host) : host_(host) { ++host_.callbackDepth_; }
    ~CallbackScope() { --host_.callbackDepth_; }

   private:
    Host& host_;
  };
  int callbackDepth() const { return callbackDepth_; }

  // The open project was replaced: caches, stamps and module options follow.
  void projectReplaced();

  // The plug-ins folder of an installed host: <outermost .app>/Contents/Plug-ins
  // above the executable, else "Plug-ins" beside it.
  static std::string defaultPluginsFolder(const std::string& executable);

 private:
  HostOptions options_;
  pthread_t mainThread_;
  bool started_ = false;
  bool shutDown_ = false;
  bool quietErrors_ = false;
  int callbackDepth_ = 0;
  std::string pluginsFolder_;
  FILE* out_ = stdout;
  std::mutex outMutex_;

  SuiteRegistry suites_;
  std::unique_ptr<MainLoop> loop_;
  Hooks hooks_;
  Commands commands_;
  Menus menus_;
  Preferences prefs_;
  MemoryHandles memory_;
  PluginLoader plugins_;
  UiAnswers answers_;
  // Pixel memory, time stamps and module hosting outlive the project,
  // whose footage tells its modules when it goes away.
  Worlds worlds_;
  TimeStamps stamps_;
  IoHosting io_;
  EffectHost effects_;
  Projects projects_;
  RenderService rendering_;
  FrameCache cache_;
  RenderQueueRunner renderQueue_;
  NoUi noUi_;
  HostUi* ui_ = &noUi_;
};

// For suite functions: A_Err_WRONG_THREAD (logged) off the main thread,
// A_Err_GENERIC without a host, else A_Err_NONE.
A_Err checkMainThread(const char* function);

// Installs the host's suites for a release (Suites.cpp).
void installHostSuites(SuiteRegistry& registry, const ReleaseInfo& release);
// The project suites: Proj, Item, Comp, Layer, Footage, Collection, Effect
// (SuitesProject.cpp); the render-queue suites: Render Queue, Render Queue
// Item, Output Module, Render Options (SuitesRenderQueue.cpp).
void installProjectSuites(SuiteRegistry& registry, const ReleaseInfo& release);
void installRenderQueueSuites(SuiteRegistry& registry, const ReleaseInfo& release);
// The basic suite handed to plug-ins (Suites.cpp).
const SPBasicSuite* hostBasicSuite();

}  // namespace comphost
