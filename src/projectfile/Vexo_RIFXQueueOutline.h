// The outline of a project file's render queue: its items in queue order,
// each with its status and the output path of each of its output modules,
// as the render-queue section holds them. What tells one project from
// another where only the render queue can be read.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct Vexo_RIFXQueueOutline {
  struct Item {
    int32_t status = 0;
    std::vector<std::string> outputPaths;  // as the records hold them
  };
  std::vector<Item> items;
};

// Reads the outline of the project file at path ("/proc/self/fd/<n>" for a
// file the caller opened). hostVersion 7: 652-byte output-module records,
// above 7: 708-byte ones; a file whose records have the other release's
// size (saved by another release of the host) is read with that size.
// Throws RIFF::Exception when the file cannot be read, holds no
// render-queue section, or its section is malformed or ends early.
Vexo_RIFXQueueOutline Vexo_ReadRIFXQueueOutline(const char* path, int hostVersion);

// Whether the host's outline (output paths in the host's HFS form, as its
// interface gives them) and a file's (paths as its records hold them)
// agree: the same number of items, and for each item the same status, the
// same number of output modules and the same output paths. *why names the
// first difference.
bool Vexo_SameRIFXQueueOutline(const Vexo_RIFXQueueOutline& host, const Vexo_RIFXQueueOutline& file,
                               std::string* why);
