/*
 * Holds at most one job from a successful start() until endJob(), and takes over each job passed
 * in, deleting those it refuses.
 */
#include "VexoJob.h"

#include "PlatformUtilities.h"
#include "Vexo_Logging.h"

VexoJobRunner::~VexoJobRunner() { endJob(); }

int VexoJobRunner::start(VexoJob* job) {
  if (!job) return -1;
  if (m_job) {
    delete job;
    return -1;
  }
  int rc = job->process();
  if (rc == 0)
    m_job = job;
  else
    delete job;
  return rc;
}

bool VexoJobRunner::isEnding(int result) {
  // Unknown codes count as ending too, so a job answering 9 is not stepped forever.
  return result != VexoJob::IDLE_CONTINUE && result != VexoJob::IDLE_YIELD &&
         result != VexoJob::IDLE_YIELD_ALT;
}

int VexoJobRunner::runSlice(int sliceMs) {
  if (!m_job) return VexoJob::IDLE_DONE;
  const int64_t startTick = PlatformUtilities::getTickValue();
  int rc;
  // The step comes before the clock check, so a sliceMs of 0 still gives one step.
  do {
    rc = m_job->processNextIdleActivity();
  } while (rc == VexoJob::IDLE_CONTINUE && PlatformUtilities::getTickValue() - startTick < sliceMs);
  if (rc < VexoJob::IDLE_DONE || rc > VexoJob::IDLE_YIELD_ALT) vexo_logError("Unknown IdleActivity state. rc=%d", rc);
  return rc;
}

void VexoJobRunner::endJob() {
  if (!m_job) return;
  VexoJob* job = m_job;
  // Cleared before cleanup(), so a nested endJob() finds nothing to delete twice.
  m_job = nullptr;
  job->cleanup();
  delete job;
}
