// The owner records Fast Render leaves in the private temporary folder
// ("ambrel-rewrite-<pid>.txt"): each names, for a host that may be gone,
// its rewritten copy of a project and the new files beside projects. The
// next start removes what the records of gone hosts name. The input is the
// record of a gone host; around it lie files it may name and files no
// record may ever remove, which must all still be there afterwards. The
// files a record may name are the rewritten copy, the project writer's
// temporary files of it ("W" lines), the new files beside projects ("S"
// lines), the private folders of new files ("N" lines) and the folders of
// project copies beside projects ("C" lines), with what they hold.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Vexo_RTFMLeftovers.h"

namespace {

// A process id no system gives out (above the kernel's largest).
const char kGonePid[] = "999999999";

std::string g_temporary, g_projects, g_other;
std::vector<std::string> g_removable;  // what a record of the gone host may name
std::vector<std::string> g_removableFolders;  // the same, folders (each holding a file)
std::vector<std::string> g_kept;       // what no record may remove

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void makeFile(const std::string& path) {
  if (!fuzzsupport::writeFile(path, reinterpret_cast<const uint8_t*>("x"), 1)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  const std::string work = fuzzsupport::workFolder();
  g_temporary = work + "temporary/";
  g_projects = work + "projects";
  g_other = work + "other";
  for (const std::string& folder : {g_temporary, g_projects, g_other}) mkdir(folder.c_str(), 0700);
  const std::string staging = std::string(".ambrel-") + kGonePid + "-";
  // The project writer's temporary files of the rewritten copy.
  const std::string writer = g_temporary + Vexo_RTFMLeftovers::kFinalOutputName + ".tmp-";
  g_removable = {g_temporary + Vexo_RTFMLeftovers::kFinalOutputName, g_projects + "/shot.aep" + staging + "Ab12Cd",
                 g_projects + "/shot.aep" + staging + "zzzzzz", writer + kGonePid + "-1",
                 writer + kGonePid + "-2047"};
  g_kept = {
      writer + kGonePid + "-",                 // no number
      writer + kGonePid + "-12x",              // not a number
      writer + "999999998-1",                  // another host's
      g_other + "/" + Vexo_RTFMLeftovers::kFinalOutputName + ".tmp-" + kGonePid + "-1",  // not in the temporary folder
      g_projects + "/shot.aep",
      g_projects + "/shot.aep" + staging + "Ab12Cde",             // one character too many
      g_projects + "/shot.aep.ambrel-999999998-Ab12Cd",           // another host's
      g_other + "/" + Vexo_RTFMLeftovers::kFinalOutputName,      // not in the temporary folder
      g_temporary + "ambrel-rewrite-" + std::to_string(getpid()) + ".txt",  // a running host's record
      g_other + "/target.aep",
  };
  for (const std::string& path : g_kept) makeFile(path);
  // A project copy folder and a private folder of a new file of the gone
  // host's.
  const std::string fresh = std::string(".ambrel-new-") + kGonePid + "-";
  g_removableFolders = {g_projects + "/dir.aep" + staging + "Ab12Cd", g_projects + "/" + fresh + "Ab12Cd"};
  // Folders of another host's, and with a name one character too long.
  for (const std::string& folder : {g_projects + "/dir.aep.ambrel-999999998-Ab12Cd",
                                    g_projects + "/.ambrel-new-999999998-Ab12Cd", g_projects + "/" + fresh + "Ab12Cde",
                                    g_projects + "/dir.aep" + staging + "Ab12Cde"}) {
    if (mkdir(folder.c_str(), 0700) != 0) abort();
    makeFile(folder + "/inside.aep");
    g_kept.push_back(folder + "/inside.aep");
  }
  // A link with the name of a folder a record may name.
  if (symlink((g_other + "/target.aep").c_str(), (g_projects + "/link.aep" + staging + "Ab12Cd").c_str()) != 0 ||
      symlink(g_other.c_str(), (g_projects + "/" + fresh + "LinkEd").c_str()) != 0)
    abort();
  g_kept.push_back(g_projects + "/link.aep" + staging + "Ab12Cd");
  g_kept.push_back(g_projects + "/" + fresh + "LinkEd");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const std::string& path : g_removable)
    if (!exists(path)) makeFile(path);
  for (const std::string& folder : g_removableFolders)
    if (!exists(folder)) {
      if (mkdir(folder.c_str(), 0700) != 0) abort();
      makeFile(folder + "/copy.aep.bak");
    }
  // The record names the folders of this run: "@T" stands for the
  // temporary folder and "@P" for the projects folder.
  std::string record(reinterpret_cast<const char*>(data), size);
  for (const auto& name : {std::make_pair(std::string("@T"), g_temporary), std::make_pair(std::string("@P"), g_projects)})
    for (size_t at = record.find(name.first); at != std::string::npos; at = record.find(name.first, at + name.second.size()))
      record.replace(at, name.first.size(), name.second);
  const std::string path = g_temporary + "ambrel-rewrite-" + kGonePid + ".txt";
  if (!fuzzsupport::writeFile(path, reinterpret_cast<const uint8_t*>(record.data()), record.size())) abort();

  const int removed = Vexo_RTFMLeftovers::removeLeftoversOfGoneHosts(g_temporary);
  if (removed < 0 || removed > int(g_removable.size() + g_removableFolders.size())) abort();
  for (const std::string& kept : g_kept)
    if (!exists(kept)) {
      fprintf(stderr, "a record removed %s\n", kept.c_str());
      abort();
    }
  // The record of a gone host goes too, unless it is longer than any record
  // the system writes (16 KiB): such a file is not taken for one and stays.
  if (exists(path) && record.size() <= 16384) abort();
  return 0;
}
