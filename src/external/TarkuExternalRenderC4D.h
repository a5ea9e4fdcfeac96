// A Cinema 4D renderer with a fixed command line: the Cinema 4D program
// (by default the store setting "AppLocationOfC4D") renders the item's
// scene without its window,
//
//   -nogui -render "<scene>" -frame <first> <last> -oimage "<output>"
//
// and its console lines ("Rendering frame <n>", "Rendering successful",
// "Error: <reason>") become progress, completion and failure for the
// listeners. Every item of the queue is rendered through a description's
// controller instead; nothing in the system constructs this renderer.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "TarkuExternalRenderer.h"

class TarkuExternalRenderProcess;

class TarkuExternalRenderC4D : public TarkuExternalRenderer, public TarkuExternalRenderProcessFeedbackHandler {
 public:
  // program: the Cinema 4D executable; null takes "AppLocationOfC4D".
  explicit TarkuExternalRenderC4D(const char* program = nullptr);
  ~TarkuExternalRenderC4D() override;

  // TarkuExternalRenderer
  bool reset() override;
  bool startRender() override;
  bool stopRender() override;
  bool resumeRender() override { return true; }
  bool pauseRender() override { return true; }
  bool restartRender() override { return true; }
  const char* name() override { return "Cinema 4D Renderer"; }

  // TarkuExternalRenderProcessFeedbackHandler
  void onExternalRenderFeedback(char* line) override;
  void onExternalProcessEnded(bool showError, const char* text) override;

  const std::string& program() const { return m_program; }
  // The fixed command line for the current item; false (and nothing
  // started) without an item, a scene or an output, or when a path holds a
  // double quote, which would end its quoted field.
  bool commandLine(std::string* text) const;

 private:
  void finish(bool success);
  void deleteProcess();

  std::string m_program;
  TarkuExternalRenderProcess* m_process = nullptr;
  std::mutex m_processLock;
  std::mutex m_completionLock;
  std::atomic<bool> m_finished{false};
};
