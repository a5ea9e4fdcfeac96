// The host's own actions for its File commands (open, save as, revert,
// import, increment and save, close, collect files), the template editors
// and Save RAM Preview. Commands that need a file ask through the user
// interface's file panels; a window-less host has none, so there they end
// with "no file chosen".
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <utility>
#include <vector>

#include "Commands.h"
#include "Host.h"
#include "HostLog.h"
#include "RenderTemplates.h"
#include "StagedFiles.h"

namespace comphost {

namespace {

std::string baseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool pathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// "Film.aep" -> "Film 2.aep", "Film 2.aep" -> "Film 3.aep": the next name
// of an increment-and-save, skipping names whose files exist.
std::string incrementedPath(const std::string& path) {
  const std::string folder = folderNameOf(path);
  std::string name = baseNameOf(path);
  std::string ext;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    ext = name.substr(dot);
    name = name.substr(0, dot);
  }
  size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  long n = 1;
  if (digits < name.size() && digits > 0 && name[digits - 1] == ' ' && name.size() - digits <= 9) {
    n = strtol(name.c_str() + digits, nullptr, 10);
    name = name.substr(0, digits - 1);
  }
  for (;;) {
    std::string candidate = folder + "/" + name + " " + std::to_string(++n) + ext;
    if (!pathExists(candidate)) return candidate;
  }
}

// Copies a regular file; the copy is made beside its place and renamed in.
bool copyFile(const std::string& from, const std::string& to, std::string* error) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) {
    *error = "cannot read " + from + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    *error = from + " is not a regular file";
    return false;
  }
  // The copy is made in a private staging folder beside its place, so that
  // no fixed temporary name stands in its way or leads elsewhere.
  StagedFile out;
  StagedFile::Options options;
  options.kind = "copy";
  options.followLink = false;
  options.keepModeAndGroup = false;
  options.newMode = 0644;
  options.durable = false;
  if (!out.begin(to, options, error)) {
    close(in);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      if (!ok) *error = "cannot read " + from + ": " + strerror(errno);
      break;
    }
    if (!out.write(buf, size_t(n), error)) {
      ok = false;
      break;
    }
  }
  close(in);
  if (!ok || !out.commit(error)) {
    out.abandon();
    return false;
  }
  return true;
}

}  // namespace

A_Err Commands::projectAction(AEGP_Command command, const char* name, std::string* what) {
  Projects& projects = host_.projects();
  std::string path, error;
  const std::string label = name;
  switch (command) {
    case 3:  // Open Project...
      if (!choosePath("open-panel", "Open Project", &path)) {
        *what = label + ": no file chosen";
        return A_Err_NOT_NOW;
      }
      if (!projects.open(path, &error)) break;
      host_.ui().projectChanged();
      *what = label + ": " + path + ", " + projects.summary();
      return A_Err_NONE;
    case 6:  // Save As...
      if (!choosePath("save-panel", "Save Project As", &path)) {
        *what = label + ": no file chosen";
        return A_Err_NOT_NOW;
      }
      if (!projects.saveAs(path, &error)) break;
      host_.ui().projectChanged();
      *what = label + ": " + path;
      return A_Err_NONE;
    case 7:  // Revert: the project as it was last saved
    case 3088: {  // Increment and Save
      const std::string own = projects.current().path;
      if (own.empty()) {
        *what = label + ": the project has never been saved";
        return A_Err_NOT_NOW;
      }
      if (command == 7) {
        if (!projects.open(own, &error)) break;
        *what = label + ": " + own + ", " + projects.summary();
      } else {
        path = incrementedPath(own);
        if (!projects.saveAs(path, &error)) break;
        *what = label + ": " + path;
      }
      host_.ui().projectChanged();
      return A_Err_NONE;
    }
    case 3154:  // Close Project: an untitled project takes its place
      projects.newProject();
      host_.ui().projectChanged();
      *what = label + ": an untitled project";
      return A_Err_NONE;
    case 2166: {  // Import File...: a footage item in the root folder
      if (!host_.ui().choosePath("open-panel", "Import File", &path)) {
        *what = label + ": no file chosen";
        return A_Err_NOT_NOW;
      }
      std::string hfs;
      if (path.empty() || path[0] != '/' || !hostPosixToHfs(path, &hfs)) {
        *what = label + ": \"" + path + "\" is not an absolute path";
        return A_Err_PARAMETER;
      }
      const SPBasicSuite* basic = host_.basicSuite();
      const AEGP_FootageSuite7* footage = nullptr;
      if (basic->AcquireSuite(kAEGPFootageSuite, kAEGPFootageSuiteVersion7,
                              reinterpret_cast<const void**>(&footage)) != A_Err_NONE) {
        *what = label + ": no footage suite";
        return A_Err_GENERIC;
      }
      AEGP_FootageH f = nullptr;
      AEGP_ItemH item = nullptr;
      A_Err err = footage->AEGP_NewFootage(0, hfs.c_str(), nullptr, nullptr, 0, nullptr, &f);
      if (!err) err = footage->AEGP_AddFootageToProject(f, nullptr, &item);
      basic->ReleaseSuite(kAEGPFootageSuite, kAEGPFootageSuiteVersion7);
      if (err) {
        *what = label + ": " + path + " cannot be imported (error " + std::to_string(err) + ")";
        return err;
      }
      host_.ui().projectChanged();
      *what = label + ": " + path + ", " + projects.summary();
      return A_Err_NONE;
    }
  }
  *what = label + ": " + error;
  return A_Err_GENERIC;
}

A_Err Commands::showTemplates(AEGP_Command command, const char* name, std::string* what) {
  TemplateSet set;
  std::string error;
  if (!readTemplates(host_.prefs(), host_.options().release, &set, &error)) {
    set = defaultTemplates(host_.options().language);
  }
  std::string list;
  if (command == 2149) {
    for (const RenderSettingsTemplate& t : set.renderSettings) list += (list.empty() ? "" : ", ") + t.name;
  } else {
    for (const OutputModuleTemplate& t : set.outputModules) list += (list.empty() ? "" : ", ") + t.name;
  }
  *what = std::string(name) + ": " + list;
  // The editor shows the templates; the host's templates change only through
  // project descriptions and the plug-ins' suites.
  if (host_.hasUi()) host_.ui().informationAlert(*what);
  return A_Err_NONE;
}

A_Err Commands::saveRamPreview(const char* name, std::string* what) {
  const std::string label = name;
  Project& project = host_.projects().current();
  Item* active = project.activeItem;
  if (!active || !active->comp) {
    *what = label + ": no active composition";
    return A_Err_NOT_NOW;
  }
  std::string path;
  if (!host_.ui().choosePath("save-panel", "Save RAM Preview", &path)) {
    *what = label + ": no file chosen";
    return A_Err_NOT_NOW;
  }
  std::string hfs;
  if (!hostPosixToHfs(path, &hfs) || hfs.size() > kMaxHfsPathLength) {
    *what = label + ": \"" + path + "\" cannot be an output path";
    return A_Err_PARAMETER;
  }
  // The work area of the active composition goes to the render queue, then
  // the queue is rendered through the Render command, hooks and all.
  const SPBasicSuite* basic = host_.basicSuite();
  const AEGP_RenderQueueSuite1* rq = nullptr;
  if (basic->AcquireSuite(kAEGPRenderQueueSuite, kAEGPRenderQueueSuiteVersion1,
                          reinterpret_cast<const void**>(&rq)) != A_Err_NONE) {
    *what = label + ": no render-queue suite";
    return A_Err_GENERIC;
  }
  A_Err err = rq->AEGP_AddCompToRenderQueue(reinterpret_cast<AEGP_CompH>(active->comp.get()), hfs.c_str());
  basic->ReleaseSuite(kAEGPRenderQueueSuite, kAEGPRenderQueueSuiteVersion1);
  if (err) {
    *what = label + ": \"" + active->name + "\" cannot be queued (error " + std::to_string(err) + ")";
    return err;
  }
  Outcome render;
  err = dispatch(2221, &render);
  *what = label + ": \"" + active->name + "\" queued to " + path + "; " +
          (render.handledByHook ? std::string("command 2221 handled by a plug-in") : render.hostAction);
  return err;
}

A_Err Commands::collectFiles(const char* name, std::string* what) {
  const std::string label = name;
  Projects& projects = host_.projects();
  const std::string own = projects.current().path;
  if (own.empty()) {
    *what = label + ": the project has never been saved";
    return A_Err_NOT_NOW;
  }
  std::string folder;
  if (!host_.ui().choosePath("save-panel", "Collect Files", &folder)) {
    *what = label + ": no folder chosen";
    return A_Err_NOT_NOW;
  }
  if (pathExists(folder)) {
    *what = label + ": " + folder + " exists already";
    return A_Err_PARAMETER;
  }
  if (mkdir(folder.c_str(), 0755) != 0 || mkdir((folder + "/(Footage)").c_str(), 0755) != 0) {
    *what = label + ": cannot make " + folder + ": " + strerror(errno);
    return A_Err_GENERIC;
  }
  // Every footage file the project uses (main and proxy footage, sequences
  // frame by frame) is copied into "(Footage)"; files that are missing are
  // named. The collected project points at the copies.
  int copied = 0;
  std::vector<std::string> missing;
  std::string error;
  std::map<std::string, std::string> sourceOf;  // collected name -> its source path or pattern
  std::vector<std::pair<Footage*, std::string>> retargeted;  // footage and its own path
  for (Item* item : projects.current().walk()) {
    for (Footage* f : {item->footage, item->proxy}) {
      if (!f || f->path.empty() || (f->kind != FootageKind::File && f->kind != FootageKind::Sequence)) continue;
      // One collected name per source; a second source of the same name
      // gets a number in front.
      std::string name = baseNameOf(f->path);
      for (int n = 2; sourceOf.count(name) && sourceOf[name] != f->path; ++n) {
        name = std::to_string(n) + " " + baseNameOf(f->path);
      }
      const bool first = !sourceOf.count(name);
      sourceOf[name] = f->path;
      const std::string target = folder + "/(Footage)/" + name;
      retargeted.push_back({f, f->path});
      if (!first) continue;
      std::vector<std::pair<std::string, std::string>> files;  // from, to
      if (f->kind == FootageKind::Sequence) {
        for (long i = 0; i < f->numFiles(); ++i) {
          std::string from, to;
          if (f->filePath(A_long(i), &from) && expandFrameField(target, int64_t(f->seqStart) + i, &to)) {
            files.push_back({from, to});
          }
        }
      } else {
        files.push_back({f->path, target});
      }
      for (const auto& file : files) {
        if (!isFile(file.first)) {
          missing.push_back(file.first);
          continue;
        }
        if (!copyFile(file.first, file.second, &error)) {
          *what = label + ": " + error;
          return A_Err_GENERIC;
        }
        ++copied;
      }
    }
  }
  for (auto& r : retargeted) {
    for (const auto& kv : sourceOf) {
      if (kv.second == r.second) r.first->path = folder + "/(Footage)/" + kv.first;
    }
  }
  const std::string copy = folder + "/" + baseNameOf(own);
  bool saved = projects.saveCopy(copy, &error);
  // The open project keeps its own files.
  for (auto& r : retargeted) r.first->path = r.second;
  if (!saved) {
    *what = label + ": " + error;
    return A_Err_GENERIC;
  }
  *what = label + ": " + copy + " and " + std::to_string(copied) + (copied == 1 ? " file" : " files");
  if (!missing.empty()) *what += "; missing: " + std::to_string(missing.size()) + " (first " + missing.front() + ")";
  return A_Err_NONE;
}

}  // namespace comphost
