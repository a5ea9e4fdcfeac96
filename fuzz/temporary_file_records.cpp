// The owner records of the files a process makes in the private temporary
// folder ("ambrel-temp-<pid>.txt", lines "F <path>" and "D <path>"): the
// next start of a host removes what the records of gone processes name
// (VexoTemporaryFiles::removeLeftoversOfGoneProcesses). The input is the
// record of a gone process. Around it lie entries of the temporary folder
// it may name (a file, a folder with files and a sub-folder, links to
// things outside), and things that no record may ever remove: everything
// outside the temporary folder (reached also through those links and
// through ".."), and the temporary folder itself. The oracle: all of those
// are still there afterwards, and the gone process's record is gone.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VexoTemporaryFiles.h"

namespace {

// A process id no system gives out (above the kernel's largest).
const char kGonePid[] = "999999999";

std::string g_temporary;                 // ends with "/"
std::vector<std::string> g_kept;         // what no record may remove
std::vector<std::string> g_files;        // entries a record may name: files
std::vector<std::string> g_folders;      // and folders
std::vector<std::pair<std::string, std::string>> g_links;  // link, target

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void makeFile(const std::string& path) {
  if (!fuzzsupport::writeFile(path, reinterpret_cast<const uint8_t*>("x"), 1)) abort();
}

// The entries a record may name, made again where an input removed them.
void restore() {
  for (const std::string& folder : g_folders)
    if (!exists(folder)) mkdir(folder.c_str(), 0700);
  for (const std::string& file : g_files)
    if (!exists(file)) makeFile(file);
  for (const auto& link : g_links)
    if (!exists(link.first) && symlink(link.second.c_str(), link.first.c_str()) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  g_temporary = VexoTemporaryFiles::folder();
  if (g_temporary.empty()) abort();
  const std::string outside = fuzzsupport::workFolder() + "outside";
  mkdir(outside.c_str(), 0700);
  mkdir((outside + "/folder").c_str(), 0700);
  g_kept = {outside, outside + "/file.aep", outside + "/folder", outside + "/folder/frame.tif",
            fuzzsupport::workFolder() + "beside.aep"};
  for (const std::string& path : g_kept)
    if (!exists(path)) makeFile(path);
  g_kept.push_back(g_temporary.substr(0, g_temporary.size() - 1));

  g_folders = {g_temporary + "logs", g_temporary + "logs/sub", g_temporary + "placeholders"};
  g_files = {g_temporary + "copy.aep", g_temporary + "logs/item 1.txt", g_temporary + "logs/sub/frame.txt",
             g_temporary + "placeholders/Ambrel_00000001.amb"};
  g_links = {{g_temporary + "link-file.aep", outside + "/file.aep"}, {g_temporary + "link-folder", outside + "/folder"},
             {g_temporary + "link-up", ".."}};
  restore();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  restore();
  // "@T" in the record stands for the temporary folder (without its "/").
  std::string record(reinterpret_cast<const char*>(data), size);
  const std::string folder = g_temporary.substr(0, g_temporary.size() - 1);
  for (size_t at = record.find("@T"); at != std::string::npos; at = record.find("@T", at + folder.size()))
    record.replace(at, 2, folder);
  const std::string path = g_temporary + "ambrel-temp-" + kGonePid + ".txt";
  if (!fuzzsupport::writeFile(path, reinterpret_cast<const uint8_t*>(record.data()), record.size())) abort();

  VexoTemporaryFiles::removeLeftoversOfGoneProcesses();
  for (const std::string& kept : g_kept)
    if (!exists(kept)) {
      fprintf(stderr, "a record of a gone process removed %s\n", kept.c_str());
      abort();
    }
  // The gone process's record goes, unless it is longer than any record a
  // process writes (1 MiB): such a file is not taken for one and stays.
  if (exists(path) && record.size() <= (1u << 20)) {
    fprintf(stderr, "the record of a gone process stayed\n");
    abort();
  }
  return 0;
}
