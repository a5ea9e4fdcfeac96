// comphost: the compositing host stand-in. See usageText() for its options
// and script actions.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <QApplication>
#include <memory>

#include "Host.h"
#include "HostLog.h"
#include "QtFrontend.h"
#include "Script.h"

namespace {

comphost::MainLoop* gSignalLoop = nullptr;

void onQuitSignal(int) {
  if (gSignalLoop) gSignalLoop->requestQuit();
}

void installSignals() {
  // A dead child's pipe must not kill the host.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onQuitSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace comphost;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  HostOptions options;
  std::string error;
  bool help = false;
  if (!parseHostOptions(argc, argv, &options, &error, &help)) {
    fprintf(stderr, "comphost: %s\n%s", error.c_str(), usageText().c_str());
    return 1;
  }
  if (help) {
    fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (!openHostLog(options.logPath, &error)) {
    fprintf(stderr, "comphost: %s\n", error.c_str());
    return 1;
  }
  installSignals();

  QApplication* app = options.noUi ? nullptr : QtFrontend::makeApplication();

  // The host lives until the process ends: plug-in threads may still call
  // the idle trigger while the process exits.
  Host* host = new Host(options);
  gSignalLoop = &host->loop();
  if (!host->start(&error)) {
    fprintf(stderr, "comphost: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<QtFrontend> frontend;
  if (app) {
    frontend.reset(new QtFrontend(*host));
    frontend->create();
    host->setUi(frontend.get());
    host->loop().setWaiter(frontend.get());
  }

  std::unique_ptr<ScriptSource> script;
  if (!options.scriptPath.empty()) {
    script = ScriptSource::fromFile(options.scriptPath, &error);
    if (!script) {
      fprintf(stderr, "comphost: %s\n", error.c_str());
      return 1;
    }
  } else if (!options.backgroundInstance) {
    script = ScriptSource::fromStandardInput(*host);
  }

  host->loadPlugins();
  int status = host->run(script.get());

  if (frontend) {
    host->loop().setWaiter(nullptr);
    host->setUi(nullptr);
    frontend.reset();
  }
  delete app;
  fflush(stdout);
  fflush(stderr);
  // Standard input may still be read by the script thread; end here.
  _exit(status);
}
