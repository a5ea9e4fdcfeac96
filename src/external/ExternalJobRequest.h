// The texts of an AddToQVQ request as the queue file stores them, for the
// checks of ExternalJobText.h (the request's sender and its receiver).
#pragma once

#include "ExternalJobText.h"
#include "VexoQuevaneEvents.h"

inline ExternalJobTexts externalJobTextsOf(const TarkuProtocolAddToQVQEvent& request) {
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  ExternalJobTexts t;
  t.projectFile = text(request.PosixPathToProjectFile);
  t.output = text(request.PosixPathToOutput);
  t.renderer = text(request.RenderDefinition);
  t.jobName = text(request.JobName);
  t.commandLine = text(request.CmdLine);
  t.iconFile = text(request.IconFile);
  t.params = request.Params;
  return t;
}
