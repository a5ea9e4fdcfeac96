// The owner records Fast Render leaves in the private temporary folder
// ("ambrel-rewrite-<pid>.txt"; the records of files beside the user's,
// "ambrel-beside-<pid>.txt", are read the same way): each names, for a host
// that may be gone, its rewritten copy of a project and the folders it made
// beside projects. The next start removes what the records of gone hosts
// name and can still prove. The input is the record of a gone host; around
// it lie files it may name and files no record may ever remove, which must
// all still be there afterwards. The files a record may name are the
// rewritten copy and the project writer's temporary files of it ("W"
// lines); the folders it may name are the private folders of new files
// ("n" lines) and the project copy folders ("c" lines) whose device and
// inode it gives, and in them only regular files of the names the code
// gives. Names alone ("N", "C" and "S" lines, noted before anything was
// made) remove nothing. "@D0" to "@D3" in the input stand for the device and
// inode of the four folders a record may prove.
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
// Folders a record may prove (by device and inode), with the regular files
// in them that it may name, and entries in them that no record removes.
struct ProvenFolder {
  std::string path;
  std::vector<std::string> files;
  std::vector<std::string> folders;  // each holding a file "inside.aep"
  std::vector<std::string> links;
};
std::vector<ProvenFolder> g_proven;
std::vector<std::string> g_kept;  // what no record may remove

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void makeFile(const std::string& path) {
  if (!fuzzsupport::writeFile(path, reinterpret_cast<const uint8_t*>("x"), 1)) abort();
}

void makeFolderWithFile(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) abort();
  makeFile(path + "/inside.aep");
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
  g_removable = {g_temporary + Vexo_RTFMLeftovers::kFinalOutputName, writer + kGonePid + "-1",
                 writer + kGonePid + "-2047"};
  g_kept = {
      writer + kGonePid + "-",                 // no number
      writer + kGonePid + "-12x",              // not a number
      writer + "999999998-1",                  // another host's
      g_other + "/" + Vexo_RTFMLeftovers::kFinalOutputName + ".tmp-" + kGonePid + "-1",  // not in the temporary folder
      g_projects + "/shot.aep",
      g_projects + "/shot.aep" + staging + "Ab12Cd",              // a file of the gone host's name: no proof
      g_projects + "/shot.aep" + staging + "zzzzzz",
      g_projects + "/shot.aep" + staging + "Ab12Cde",             // one character too many
      g_projects + "/shot.aep.ambrel-999999998-Ab12Cd",           // another host's
      g_other + "/" + Vexo_RTFMLeftovers::kFinalOutputName,      // not in the temporary folder
      g_temporary + "ambrel-rewrite-" + std::to_string(getpid()) + ".txt",  // a running host's record
      g_other + "/target.aep",
  };
  for (const std::string& path : g_kept) makeFile(path);
  const std::string fresh = std::string(".ambrel-new-") + kGonePid + "-";
  // Folders with the gone host's names that no record proves (the user's
  // folders renamed so), folders of another host's, and with a name one
  // character too long.
  for (const std::string& folder :
       {g_projects + "/dir.aep" + staging + "Zz99Yy", g_projects + "/" + fresh + "Zz99Yy",
        g_projects + "/dir.aep.ambrel-999999998-Ab12Cd", g_projects + "/.ambrel-new-999999998-Ab12Cd",
        g_projects + "/" + fresh + "Ab12Cde", g_projects + "/dir.aep" + staging + "Ab12Cde"}) {
    makeFolderWithFile(folder);
    g_kept.push_back(folder + "/inside.aep");
  }
  // A link with the name of a folder a record may name.
  if (symlink((g_other + "/target.aep").c_str(), (g_projects + "/link.aep" + staging + "Ab12Cd").c_str()) != 0 ||
      symlink(g_other.c_str(), (g_projects + "/" + fresh + "LinkEd").c_str()) != 0)
    abort();
  g_kept.push_back(g_projects + "/link.aep" + staging + "Ab12Cd");
  g_kept.push_back(g_projects + "/" + fresh + "LinkEd");
  // The folders of the gone host's a record may prove: a private folder of
  // a new file and a project copy folder, each as it was left and with
  // entries the code never makes (a folder, a link) added.
  g_proven = {
      {g_projects + "/" + fresh + "Ab12Cd", {"shot.aep"}, {}, {}},
      {g_projects + "/dir.aep" + staging + "Ab12Cd", {"dir.aep.bak", "dir.aep.bak.3.aep"}, {}, {}},
      {g_projects + "/" + fresh + "Xx11Yy", {"shot.aep", "notes.txt"}, {"footage"}, {"linked.aep"}},
      {g_projects + "/dir.aep" + staging + "Xx11Yy", {"dir.aep.bak"}, {"dir.aep.bak.4.aep"}, {"dir.aep.bak.5.aep"}},
  };
  for (const ProvenFolder& f : g_proven) {
    if (mkdir(f.path.c_str(), 0700) != 0) abort();
    for (const std::string& folder : f.folders) {
      makeFolderWithFile(f.path + "/" + folder);
      g_kept.push_back(f.path + "/" + folder + "/inside.aep");
    }
    for (const std::string& link : f.links) {
      if (symlink((g_other + "/target.aep").c_str(), (f.path + "/" + link).c_str()) != 0) abort();
      g_kept.push_back(f.path + "/" + link);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const std::string& path : g_removable)
    if (!exists(path)) makeFile(path);
  std::vector<std::pair<std::string, std::string>> names = {{"@T", g_temporary}, {"@P", g_projects}};
  for (size_t i = 0; i < g_proven.size(); ++i) {
    const ProvenFolder& f = g_proven[i];
    if (!exists(f.path) && mkdir(f.path.c_str(), 0700) != 0) abort();
    for (const std::string& file : f.files)
      if (!exists(f.path + "/" + file)) makeFile(f.path + "/" + file);
    struct stat st;
    if (lstat(f.path.c_str(), &st) != 0) abort();
    names.push_back({"@D" + std::to_string(i), std::to_string((unsigned long long)st.st_dev) + " " +
                                                   std::to_string((unsigned long long)st.st_ino)});
  }
  // The record names the folders of this run: "@T" stands for the
  // temporary folder, "@P" for the projects folder and "@D<n>" for the
  // device and inode of a folder it may prove.
  std::string record(reinterpret_cast<const char*>(data), size);
  for (const auto& name : names)
    for (size_t at = record.find(name.first); at != std::string::npos; at = record.find(name.first, at + name.second.size()))
      record.replace(at, name.first.size(), name.second);
  const std::string path = g_temporary + "ambrel-rewrite-" + kGonePid + ".txt";
  if (!fuzzsupport::writeFile(path, reinterpret_cast<const uint8_t*>(record.data()), record.size())) abort();

  const int removed = Vexo_RTFMLeftovers::removeLeftoversOfGoneHosts(g_temporary);
  // At most each file that may go, and each proven folder.
  size_t may = g_removable.size();
  for (const ProvenFolder& f : g_proven) may += f.files.size() + 1;
  if (removed < 0 || size_t(removed) > may) abort();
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
