// The precomposition proxy job: while the user is idle it renders a
// composition marked for precomposition proxies ahead, exactly as the
// speculative render job does (same stages, threads and replies, the
// composition's "PROXY" folder and proxy settings), and then attaches the
// result to the composition's project item as its proxy and switches the
// proxy on, so that the host draws the rendered frames instead of rendering
// the composition again.
//
// Where the speculative render job ends with results that are up to date,
// this job goes on to the revalidation step, which confirms the results and
// attaches the proxy when the composition has none. Cached frames that are
// missing or changed while a proxy is in use switch that proxy off (its
// file is deleted unless the frames are the user's own image sequence) and
// end the job with a request for a new evaluation.
#pragma once

#include "TarkuSpeculativeRenderJob.h"

class Tarku2_SpecProxyJob : public TarkuSpeculativeRenderJob {
 public:
  // compId: the item id of the composition to render (the foreground's
  // last proxied composition). The job owns controller.
  Tarku2_SpecProxyJob(ETarkuActivityEnum activity, int compId, TarkuSpecRenderController* controller = nullptr);

  int setup() override;
  int getDesiredCompID() override { return m_compId; }
  const char* name() override { return "TarkuSpeculativeProxyJob"; }
  // Main thread, through the revalidation step's event.
  void setResultsValid(bool valid, bool* out) override;
  // Kick-off thread.
  void actOnResultsUpToDateInPISS() override;
  int analyzeSetupCriteria() override;
  const char* getToolTipName() override { return "Precomp Proxy"; }
  int getJobType() override { return 9; }
  // Kick-off thread; waits for the main thread. 1 when a proxy in use was
  // switched off.
  int notifyFilesMissing() override;
  E_TARKU_SPECRENDER_TYPE getSpecRenderType() override { return TARKU_SPECRENDER_TYPE_PRECOMP_PROXY; }

  // Main thread. Whether the composition uses a proxy (false after a
  // failed host call).
  bool hasProxy();
  // Main thread. Imports the rendered result and makes it the
  // composition's proxy in use; false at the first failure (logged).
  bool setProxy();

 private:
  int m_compId;
};

// The path of one frame of an image-sequence pattern: the characters
// between the first "[" and the last "]" are replaced by the frame number,
// zero-padded to their count (a longer number keeps its leading digits),
// and the brackets are dropped. A pattern without both brackets comes out
// unchanged. out holds at most size - 2 characters.
void convertOutputPath(const char* pattern, long frame, char* out, int size);
