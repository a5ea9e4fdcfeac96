// Quevane's logic as a real child of a test parent: QuevaneMain with a
// window stand-in that appends one line per call to the file named by
// QVQ_TEST_RECORD, a main thread of its own and the wake-up watcher.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "AppController.h"
#include "QuevaneMain.h"
#include "QuevaneStartup.h"
#include "VexoIfMac.h"

namespace {

void record(const std::string& line) {
  const char* path = getenv("QVQ_TEST_RECORD");
  if (!path) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
  close(fd);
}

class BlockingMainThread : public QuevaneMainThread {
 public:
  void post(std::function<void()> work) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_work.push_back(std::move(work));
    m_changed.notify_one();
  }
  [[noreturn]] void run() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] { return !m_work.empty(); });
        work = std::move(m_work.front());
        m_work.pop_front();
      }
      work();
    }
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_work;
};

void mainThreadPost(std::function<void()> work);
// Runs f on the main thread once the store work asked for so far has been
// done and its results handed to the main thread (they are posted first).
void afterStoreWork(std::function<void()> f);

class RecordingWindow : public QueueView {
 public:
  RQItemsDataSource* queueSource = nullptr;
  RQHistoryRows* historySource = nullptr;
  void hideApplication() override { record("hide"); }
  void unhideApplication() override { record("unhide"); }
  std::function<void()> afterFirstDisplay;
  // The window is shown at once; the line says what it lists once the
  // reloads asked for before it have landed.
  void displayQVQWindow() override {
    std::function<void()> after = std::move(afterFirstDisplay);
    afterFirstDisplay = nullptr;
    afterStoreWork([this, after] {
      record("display queued=" + std::to_string(queueSource->getNumberOfRQItems()) +
             " history=" + std::to_string(historySource->numberOfChildrenOfItem(nullptr)));
      if (after) mainThreadPost(after);
    });
  }
  void raiseWindow() override { record("raise"); }
  int runAlert(const QuevaneAlert& alert) override {
    record("alert " + alert.title);
    // What the user reads about a file Quevane could not read or empty.
    if (alert.title == "The Quevane history cannot be shown." || alert.title == "The Quevane queue could not be cleared.")
      record("alert text " + alert.message);
    // With QVQ_TEST_CLEAR the user answers Clear's question with "Yes".
    if (getenv("QVQ_TEST_CLEAR") && alert.title == "Permanently delete ALL Quevane Queue items?") return 1;
    return 0;
  }
  void adjustWindowComponents() override {}
  void showPauseFace(bool pause) override {}
  void showStopFace(bool stop) override { record(stop ? "face Stop" : "face Render"); }
  void reloadQueueOutline() override {}
  long queueOutlineRowCount() override { return queueSource->getNumberOfRQItems(); }
  void deselectAllQueueRows() override {}
  void setQueueBarTitle(const std::string&) override {}
  bool isHistoryDrawerClosed() override { return false; }
  void reloadHistoryOutline() override {}
  long selectedHistoryRow() override { return 0; }
  void setDetailItem(const RQItemNode*) override {}
  void setStatusWithRQItemNode(const RQItemNode*) override {}
  void redrawStatusArea() override {}
  void setTimeLabel(const std::string&) override {}
  void setFrameLabel(const std::string& text) override { record("frame " + text); }
  void setProgress(double, double, double) override {}
  bool isProgressAnimating() override { return false; }
  void startProcessingAnimation() override {}
  void stopProcessingAnimation() override {}
  void updateDockIconWithProgress(int, int, int, int) override {}
  void resetDockIcon() override {}
  void revealInFileManager(const std::string&) override {}
  void openWithDefaultApplication(const std::string&) override {}
};

BlockingMainThread* g_mainThread = nullptr;
QuevaneStoreThread* g_store = nullptr;
void mainThreadPost(std::function<void()> work) { g_mainThread->post(std::move(work)); }
void afterStoreWork(std::function<void()> f) {
  std::thread([f] {
    g_store->drainSteps();
    g_mainThread->post(f);
  }).detach();
}

class TestProgram : public QuevaneProgram {
 public:
  void showStartAlert(const QuevaneAlert& alert) override { record("start alert " + alert.title); }
  int runApplication(VexoIfMac* vexoIf) override {
    // Never destroyed: the store queue's thread may still run a job, and
    // hand its result to the main thread, when the process ends.
    static BlockingMainThread& mainThread = *new BlockingMainThread;
    static RecordingWindow& window = *new RecordingWindow;
    static QuevaneStoreThread* store = new QuevaneStoreThread(&mainThread);
    static AppController& controller = *new AppController(&window, &mainThread, vexoIf, store);
    g_mainThread = &mainThread;
    g_store = store;
    // On demand, the copy-back of the first history row once the lists are
    // filled.
    if (getenv("QVQ_TEST_COPY_BACK")) window.afterFirstDisplay = [] { controller.sendToAfterEffects(); };
    // On demand, the user's Clear once the lists are filled.
    if (getenv("QVQ_TEST_CLEAR"))
      window.afterFirstDisplay = [] {
        controller.clearQueue();
        afterStoreWork([] { record("cleared"); });
      };
    window.queueSource = &controller.queueDataSource();
    window.historySource = &controller.historyDataSource();
    controller.awakeFromNib(QuevaneWakeUpFilePath());
    // A wake-up written from here on shows the window; the parent waits
    // for this line before it writes one.
    record("watching");
    mainThread.run();
  }
};

}  // namespace

int main(int argc, char** argv) {
  TestProgram program;
  return QuevaneMain(argc, argv, &program);
}
