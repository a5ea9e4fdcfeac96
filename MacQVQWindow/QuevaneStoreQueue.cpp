#include "QuevaneStoreQueue.h"

#include <algorithm>

#include "QuevaneViews.h"
#include "TarkuPISSFileIO.h"
#include "TarkuPISSRenderQueue.h"
#include "Vexo_Logging.h"

std::string QuevaneStoreQueue::lockHeldByAnother(const TarkuPISSRenderQueue& file) {
  // A lock not taken with no system error: the wait ran out.
  if (!file.getLockNotTaken().empty() && file.getLockError() == 0) return file.getLockNotTaken();
  return std::string();
}

// --- on a thread of its own ---------------------------------------------------

QuevaneStoreThread::QuevaneStoreThread(QuevaneMainThread* mainThread)
    : m_mainThread(mainThread), m_alive(std::make_shared<std::atomic<bool>>(true)) {
  m_thread = std::thread([this] { run(); });
}

QuevaneStoreThread::~QuevaneStoreThread() {
  m_alive->store(false);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
    m_hold = false;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void QuevaneStoreThread::post(Kind kind, const std::string& key, Step step, Landed landed) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!key.empty()) {
      // A job of the key that has not read yet reads for this one too.
      if (m_current && m_current->key == key && m_currentWaiting) return;
      for (const Job& job : m_jobs)
        if (job.key == key) return;
    }
    m_jobs.push_back(Job{kind, key, std::move(step), std::move(landed)});
    ++*m_unlanded;
  }
  m_changed.notify_all();
}

bool QuevaneStoreThread::settling() {
  std::lock_guard<std::mutex> guard(m_lock);
  return *m_unlanded > 0 && !m_currentWaiting;
}

void QuevaneStoreThread::setWaitListener(WaitListener listener) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_listener = std::make_shared<WaitListener>(std::move(listener));
}

void QuevaneStoreThread::hold(bool on) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_hold = on;
  }
  m_changed.notify_all();
}

void QuevaneStoreThread::waitUntilHeld() {
  std::unique_lock<std::mutex> guard(m_lock);
  m_changed.wait(guard, [this] { return m_held || m_stop; });
}

int QuevaneStoreThread::jobsQueued() {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<int>(m_jobs.size());
}

void QuevaneStoreThread::drainSteps() {
  std::unique_lock<std::mutex> guard(m_lock);
  m_changed.wait(guard, [this] { return (m_jobs.empty() && !m_current) || m_stop; });
}

void QuevaneStoreThread::tellWait(const std::string& lock) {
  if (lock == m_toldLock) return;
  m_toldLock = lock;
  std::shared_ptr<WaitListener> listener;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    listener = m_listener;
  }
  if (!listener || !*listener) return;
  if (!lock.empty()) vexo_log("Quevane waits for the lock \"%s\": another program holds it", lock.c_str());
  auto alive = m_alive;
  m_mainThread->post([alive, listener, lock] {
    if (alive->load()) (*listener)(lock);
  });
}

void QuevaneStoreThread::run() {
  // Each try waits for a lock a short while, and not at all once the
  // queue ends; a wait that runs out is this queue's to tell.
  PISSLockWaitScope waits(&m_stop, kTryWaitMs, true);
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(m_lock);
      m_held = m_hold;
      if (m_held) m_changed.notify_all();
      m_changed.wait(guard, [this] {
        const bool held = m_hold && !m_stop;
        if (held != m_held) {
          m_held = held;
          m_changed.notify_all();
        }
        return m_stop || (!m_hold && !m_jobs.empty());
      });
      m_held = false;
      if (m_stop) {
        m_jobs.clear();
        m_current.reset();
        m_changed.notify_all();
        return;
      }
      m_current = std::make_unique<Job>(std::move(m_jobs.front()));
      m_jobs.pop_front();
      m_currentWaiting = false;
    }
    Try outcome;
    for (;;) {
      outcome = m_current->step();
      if (outcome.done || m_stop) break;
      tellWait(outcome.busyLock);
      std::unique_lock<std::mutex> guard(m_lock);
      // Between tries the job has not read: a job of its key joins it.
      m_currentWaiting = true;
      m_changed.wait_for(guard, std::chrono::milliseconds(20), [this] { return m_stop.load(); });
      guard.unlock();
      tryReadsBehind();
      guard.lock();
      while (m_hold && !m_stop) {
        if (!m_held) {
          m_held = true;
          m_changed.notify_all();
        }
        m_changed.wait(guard);
      }
      m_held = false;
      m_currentWaiting = false;
      if (m_stop) break;
    }
    if (outcome.done) {
      tellWait(std::string());
      land(*m_current);
    }
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_current.reset();
    }
    m_changed.notify_all();
  }
}

void QuevaneStoreThread::land(Job& job) {
  ++m_jobsRun;
  auto unlanded = m_unlanded;
  if (!job.landed) {
    --*unlanded;
    return;
  }
  auto alive = m_alive;
  Landed landed = std::move(job.landed);
  m_mainThread->post([alive, landed, unlanded] {
    if (alive->load()) landed();
    --*unlanded;
  });
}

void QuevaneStoreThread::tryReadsBehind() {
  // Each read queued now is tried once; it is taken out of the queue while
  // it runs, so that nothing joins it then, and put back where it stood
  // when it meets a held lock.
  {
    // A job of the current one's key queued during its try joins it: the
    // current one has not read yet.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_current && !m_current->key.empty()) {
      for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if (it->key == m_current->key) {
          it = m_jobs.erase(it);
          --*m_unlanded;
        } else {
          ++it;
        }
      }
    }
  }
  for (size_t index = 0;; ++index) {
    Job job;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      while (index < m_jobs.size() && m_jobs[index].kind != kRead) ++index;
      if (index >= m_jobs.size() || m_stop || m_hold) return;
      job = std::move(m_jobs[index]);
      m_jobs.erase(m_jobs.begin() + static_cast<long>(index));
    }
    const Try outcome = job.step();
    if (outcome.done) {
      land(job);
      --index;
      std::lock_guard<std::mutex> guard(m_lock);
      m_changed.notify_all();
      continue;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Back in its place; a job of its key posted meanwhile joins it.
    for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it)
      if (!job.key.empty() && it->key == job.key) {
        m_jobs.erase(it);
        --*m_unlanded;
        break;
      }
    m_jobs.insert(m_jobs.begin() + static_cast<long>(std::min(index, m_jobs.size())), std::move(job));
  }
}

// --- at once, on the calling thread --------------------------------------------

void QuevaneStoreInline::post(Kind, const std::string&, Step step, Landed landed) {
  PISSLockWaitScope waits(nullptr, kTryWaitMs, true);
  std::string told;
  for (;;) {
    const Try outcome = step();
    if (outcome.done) break;
    if (outcome.busyLock != told && m_listener) m_listener(told = outcome.busyLock);
  }
  if (!told.empty() && m_listener) m_listener(std::string());
  if (landed) landed();
}
