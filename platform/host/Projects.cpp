/*
 * Keeps the one open project and swaps it for another only once the new one is complete.
 * Descriptions and project files both go through build(), which makes a Project beside the open
 * one and passes it to replace() at the end, so a failure before that leaves the open project in
 * place. Opening a file then records its path and the folders it led through, and the save calls
 * hand those folders on when they write over the project's own file. The effect table supplies the
 * keys that descriptions refer to by match name.
 */
#include "Projects.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "Host.h"
#include "HostLog.h"
#include "MacPaths.h"
#include "ProjectFile.h"

namespace comphost {

const std::vector<BuiltinEffect>& builtinEffects() {
  // Built on the first call and kept, so references into it stay valid for callers. The inner
  // braces hold name, minimum, maximum, default and whole: "Passes" runs from 0 to 8, starts at 1
  // and takes whole numbers only. The order of the rows decides the installed keys, so a row put
  // in the middle shifts the keys after it.
  static const std::vector<BuiltinEffect> effects = {
      {"Fill", "comphost Fill", "comphost", 0, {{"Amount", 0.0, 1.0, 1.0, false}}},
      {"Box Blur", "comphost Box Blur", "comphost", 0, {{"Passes", 0.0, 8.0, 1.0, true}}},
      {"Echo", "comphost Echo", "comphost", 0x2, {{"Echo", 0.0, 1.0, 0.5, false}}},
      {"Invert", "comphost Invert", "comphost", 0, {{"Amount", 0.0, 1.0, 1.0, false}}},
  };
  return effects;
}

const std::vector<EffectParam>& effectParams(const std::string& matchName) {
  // Returned by reference for an unknown match name, hence static: a local vector would be gone
  // when the caller reads it.
  static const std::vector<EffectParam> none;
  for (const BuiltinEffect& e : builtinEffects()) {
    if (matchName == e.matchName) return e.params;
  }
  return none;
}

std::vector<double> effectDefaults(const std::string& matchName) {
  std::vector<double> values;
  for (const EffectParam& d : effectParams(matchName)) values.push_back(d.defaultValue);
  return values;
}

bool effectParamsValid(const std::vector<EffectParam>& params, const std::vector<double>& values) {
  if (params.size() != values.size()) return false;
  for (size_t i = 0; i < params.size(); ++i) {
    const double v = values[i];
    // Written as a negated test so that NaN, for which both comparisons are false, is refused too.
    if (!(v >= params[i].min && v <= params[i].max)) return false;
    // The range check has to come first, because converting a double that does not fit int64_t is
    // undefined. A value of 2.5 becomes 2, differs from 2.0 and is refused; 3.0 passes.
    if (params[i].whole && v != double(int64_t(v))) return false;
  }
  return true;
}

bool hostPosixToHfs(const std::string& posix, std::string* hfs) {
  if (posix.empty() || posix[0] != '/') return false;
  return MacPosixToHFS(posix, hfs);
}

bool hostHfsToPosix(const std::string& hfs, std::string* posix) {
  std::string p;
  // Converts into a local string, so *posix keeps its old value on failure. A leading ':' marks a
  // relative HFS path, which is refused before the conversion.
  if (hfs.empty() || hfs[0] == ':' || !MacHFSToPosix(hfs, &p) || p.empty() || p[0] != '/') return false;
  *posix = p;
  return true;
}

std::string recordPathToPosix(const std::string& path) {
  // "Disk:Out:a.mov" is converted, while "/tmp/a:b.mov" holds a '/' and is returned as it is. A
  // path whose conversion fails also comes back unchanged.
  if (path.find('/') == std::string::npos && path.find(':') != std::string::npos) {
    std::string posix;
    if (hostHfsToPosix(path, &posix)) return posix;
  }
  return path;
}

namespace {

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  // Without a working directory the path stays relative, and checkProjectPath() then refuses it
  // for open and save.
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/p/q.x" gives "/p"; for "/q.x" the slash is at 0 and an empty substring would result, so the
  // root is returned explicitly.
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Runs a reader of a file: one that runs out of memory (or meets any other
// exception) fails that action only, with an error naming the file, and the
// open project stays.
template <class Reader>
bool guardedRead(const std::string& path, std::string* error, Reader&& read) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    *error = path + ": not enough memory to read it";
  } catch (const std::exception& e) {
    *error = path + ": " + e.what();
  }
  return false;
}

bool readText(const std::string& path, std::string* text, std::string* error) {
  // The size argument is 64 * 2^20 = 67108864 bytes.
  return readRegularFile(path, size_t(64) << 20, "a project description", text, error);
}

}  // namespace

// An empty project is made here because current() dereferences project_ without a check.
Projects::Projects(Host& host) : host_(host), project_(new Project) {}
Projects::~Projects() = default;

size_t Projects::moduleRecordSize() const {
  return host_.options().release == Release::R8 ? rec::kModuleSizeV8 : rec::kModuleSize;
}

// Destroys the previous project, so references obtained from current() before this call dangle
// afterwards. The recorded folders belong to the old path and are cleared before the listener
// runs; the listener already sees the new project through current().
void Projects::replace(std::unique_ptr<Project> project) {
  project_ = std::move(project);
  pathFolders_.clear();
  if (replaced_) replaced_();
}

std::string Projects::summary() const {
  return std::to_string(project_->walk().size()) + " items, " + std::to_string(project_->renderQueue().size()) +
         " render items";
}

void Projects::newProject() {
  replace(std::unique_ptr<Project>(new Project));
  hostLog("new untitled project");
}

void Projects::reset() { replace(std::unique_ptr<Project>(new Project)); }

DescriptionContext Projects::context(const std::string& baseFolder) {
  DescriptionContext ctx;
  ctx.baseFolder = baseFolder;
  ctx.moduleRecordSize = moduleRecordSize();
  // Both callbacks capture this, so the context must not outlive this object. An unknown match
  // name yields key 0.
  ctx.effectKey = [this](const std::string& match) { return effectKey(match); };
  ctx.moduleFormat = [this](const std::string& fourcc) { return host_.io().outputModuleFor(fourcc) != nullptr; };
  std::string error;
  // Templates that cannot be read are not an error for the caller: the defaults for the host's
  // language take their place and the message is dropped.
  if (!readTemplates(host_.prefs(), host_.options().release, &ctx.templates, &error)) {
    ctx.templates = defaultTemplates(host_.options().language);
  }
  return ctx;
}

bool Projects::build(const std::string& text, const std::string& baseFolder, bool fromFile,
                     const ProjectFileContents* file, std::string* error) {
  DescriptionContext ctx = context(baseFolder);
  ctx.fromFile = fromFile;
  BuildResult result;
  if (!buildProject(text, ctx, &result, error)) return false;
  Project& p = *result.project;
  if (file) {
    // The records, "Roou" and "Ropt" are the file's: a project copy carries
    // what the plug-in wrote into them.
    auto& rq = p.renderQueue();
    // The model built from the description and the records in the file are matched purely by
    // position, so the counts must agree before the copying below indexes both lists.
    if (rq.size() != file->renderQueue.size()) {
      *error = "the render queue holds " + std::to_string(file->renderQueue.size()) +
               " items, the host's model " + std::to_string(rq.size());
      return false;
    }
    for (size_t i = 0; i < rq.size(); ++i) {
      const auto& fi = file->renderQueue[i];
      RQItem& item = *rq[i];
      if (item.modules.size() != fi.modules.size()) {
        *error = "render item " + std::to_string(i) + " has " + std::to_string(fi.modules.size()) +
                 " output modules, the host's model " + std::to_string(item.modules.size());
        return false;
      }
      std::copy(fi.record.begin(), fi.record.end(), item.record.begin());
      for (size_t j = 0; j < fi.modules.size(); ++j) {
        OutputModule& m = *item.modules[j];
        m.record = fi.modules[j].record;
        // Brings the record to the size this host's release uses: a shorter one is padded with
        // zeros, a longer one is cut. This has to precede the path being written back into the
        // record.
        m.record.resize(moduleRecordSize(), 0);
        m.outputInfo = fi.modules[j].outputInfo;
        m.formatOptions = fi.modules[j].formatOptions;
        // Output paths are kept in POSIX form.
        std::string path = recordPathToPosix(m.path());
        rec::putText(m.record.data(), rec::kOMPath, rec::kOMPathSize, path);
      }
    }
  }
  // Footage read through a plug-in's input module: a saved project's gets
  // its InSpec back; a description's files are imported through the module.
  for (Item* item : p.walk()) {
    // Either pointer may be null, and an item can have a proxy as well as its main footage, so
    // both are looked at.
    for (Footage* f : {item->footage, item->proxy}) {
      if (!f || f->kind != FootageKind::File) continue;
      if (f->viaModule) {
        host_.io().reattach(f);
      } else if (!fromFile && host_.io().inputModuleFor(f->path)) {
        std::string why;
        if (!host_.io().importFile(f->path, f, &why)) {
          *error = "\"" + item->name + "\": " + why;
          return false;
        }
      }
    }
  }
  // Reached only after the footage has been dealt with, so a build that failed earlier does not
  // change the stored templates. A failure to save the preferences is logged and does not fail the
  // build.
  if (result.templatesChanged) {
    writeTemplates(host_.prefs(), host_.options().release, ctx.templates);
    // Instances started later read the preferences file: the foreground
    // host writes its template changes at once.
    if (!host_.options().noUi && !host_.options().backgroundInstance) {
      std::string prefsError;
      if (!host_.prefs().save(&prefsError)) hostLog("templates not saved: %s", prefsError.c_str());
    }
  }
  p.dirty = false;
  replace(std::move(result.project));
  return true;
}

bool Projects::newFromDescriptionText(const std::string& text, const std::string& baseFolder,
                                      std::string* error) {
  if (!build(text, baseFolder, false, nullptr, error)) return false;
  // Unsaved content: a project built by hand would be changed too.
  project_->dirty = project_->root()->children.size() > 0 || !project_->renderQueue().empty();
  return true;
}

bool Projects::newFromDescription(const std::string& rawPath, std::string* error) {
  std::string path = absolutePath(rawPath);
  const bool built = guardedRead(path, error, [&] {
    std::string text;
    if (!readText(path, &text, error)) return false;
    char resolved[PATH_MAX];
    // Links are resolved first: if /tmp/d.json links to /work/p/d.json, relative paths are taken
    // against /work/p. When realpath() fails, the folder of the path as given is used.
    std::string base = realpath(path.c_str(), resolved) ? folderOf(resolved) : folderOf(path);
    if (!newFromDescriptionText(text, base, error)) {
      *error = path + ": " + *error;
      return false;
    }
    return true;
  });
  if (!built) return false;
  hostLog("new project from %s: %s", path.c_str(), summary().c_str());
  return true;
}

bool Projects::checkProjectPath(const std::string& posix, std::string* error) {
  if (posix.empty() || posix[0] != '/') {
    *error = "a project path must be absolute";
    return false;
  }
  size_t slash = posix.rfind('/');
  // The leading '/' was checked above, so rfind() has found a slash. "/p/" leaves an empty name
  // and is refused as a folder; lengths are counted in bytes, not characters.
  std::string name = posix.substr(slash + 1);
  if (name.empty()) {
    *error = "the project path names a folder";
    return false;
  }
  if (name.size() > kMaxProjectNameLength) {
    *error = "the project name \"" + name + "\" is longer than " + std::to_string(kMaxProjectNameLength) + " bytes";
    return false;
  }
  std::string hfs;
  // A path that cannot be converted is refused with the same message as one that is too long.
  if (!hostPosixToHfs(posix, &hfs) || hfs.size() > kMaxProjectPathLength) {
    *error = "the project path is longer than " + std::to_string(kMaxProjectPathLength) + " bytes in HFS form";
    return false;
  }
  return true;
}

bool Projects::projectPathFromHfs(const std::string& hfs, std::string* posix, std::string* error) const {
  if (hfs.size() > kMaxHfsPathLength) {
    *error = "the path is longer than " + std::to_string(kMaxHfsPathLength) + " bytes";
    return false;
  }
  if (!hostHfsToPosix(hfs, posix)) {
    *error = "\"" + hfs + "\" is not a full HFS path";
    return false;
  }
  // *posix is already filled in when this check fails, so callers must go by the return value.
  return checkProjectPath(*posix, error);
}

bool Projects::open(const std::string& rawPath, std::string* error) {
  std::string path = absolutePath(rawPath);
  // Checked before the stale files are removed, so a refused path deletes nothing.
  if (!checkProjectPath(path, error)) return false;
  // Save files left behind by a host killed while it saved here.
  if (int n = removeStaleSaveFiles(folderOf(path))) hostLog("removed %d stale save files in %s", n, folderOf(path).c_str());
  ProjectFileContents contents;
  // Read through the one walk whose folders are recorded: the saves to it
  // go only where the user opened it. A path that cannot be walked opens
  // nothing.
  PathFolders folders;
  const bool built = guardedRead(path, error, [&] {
    if (!readProjectFile(path, &contents, error, &folders)) return false;
    if (!build(contents.description, folderOf(path), true, &contents, error)) {
      *error = path + ": " + *error;
      return false;
    }
    return true;
  });
  if (!built) return false;
  // Set only now because build() has put the new project in place through replace(), which cleared
  // pathFolders_; setting them earlier would mark the old project or be lost.
  project_->path = path;
  project_->dirty = false;
  pathFolders_ = folders;
  hostLog("opened %s: %s", path.c_str(), summary().c_str());
  return true;
}

// Both save calls run this before writeProjectFile(), since it updates the project that is then
// written.
void Projects::prepareSave() {
  // The plug-ins' modules hand over the options that are saved with the project.
  host_.io().flattenAll(*project_);
  host_.io().flattenOutputOptions(*project_);
}

bool Projects::saveCopy(const std::string& rawPath, std::string* error) {
  std::string path = absolutePath(rawPath);
  if (!checkProjectPath(path, error)) return false;
  prepareSave();
  // Over the project's own file only while its path leads through the
  // folders it led through when the project was opened or last saved.
  const bool own = path == project_->path;
  // The recorded folders are passed only when the target is the project's own path; for another
  // path null is passed. Path, dirty flag and recorded folders stay untouched after a copy.
  if (!writeProjectFile(*project_, path, moduleRecordSize(), error, own ? &pathFolders_ : nullptr)) return false;
  hostLog("saved a copy of the project to %s", path.c_str());
  return true;
}

bool Projects::saveAs(const std::string& rawPath, std::string* error) {
  std::string path = absolutePath(rawPath);
  if (!checkProjectPath(path, error)) return false;
  prepareSave();
  // Saved again under its own path: only while that path leads through the
  // folders it led through when the project was opened or last saved.
  const bool own = path == project_->path;
  // Collected separately because pathFolders_ may be an input of the same call. A failed write
  // returns before the assignments below, so path, dirty flag and recorded folders keep their old
  // values.
  PathFolders folders;
  if (!writeProjectFile(*project_, path, moduleRecordSize(), error, own ? &pathFolders_ : nullptr, &folders))
    return false;
  project_->path = path;
  project_->dirty = false;
  pathFolders_ = folders;
  hostLog("saved the project as %s", path.c_str());
  return true;
}

std::vector<EffectInfo> Projects::installedEffects() const {
  std::vector<EffectInfo> out;
  // The host's effects are numbered from 1: Fill 1, Box Blur 2, Echo 3, Invert 4. Plug-in effects
  // bring their own keys, so the table must stay below kFirstPluginEffectKey.
  AEGP_InstalledEffectKey key = 1;
  for (const BuiltinEffect& e : builtinEffects()) out.push_back({key++, e.name, e.matchName});
  for (const InstalledEffect& e : host_.plugins().effects()) out.push_back({e.key, e.name, e.matchName});
  return out;
}

bool Projects::effectInfo(AEGP_InstalledEffectKey key, EffectInfo* out) const {
  for (const EffectInfo& e : installedEffects()) {
    if (e.key == key) {
      *out = e;
      return true;
    }
  }
  return false;
}

AEGP_InstalledEffectKey Projects::effectKey(const std::string& matchName) const {
  // The first match wins and the host's effects come first, so a plug-in effect with the same
  // match name is not found here. 0 means not installed.
  for (const EffectInfo& e : installedEffects()) {
    if (e.matchName == matchName) return e.key;
  }
  return 0;
}

}  // namespace comphost
