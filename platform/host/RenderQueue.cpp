/*
 * Runs the queued items of the current project one after another and turns compositions into
 * files. run() resets the report, walks the queue and passes items with the queued status to
 * renderItem, stopping at the first item that does not end as Done. renderItem works in phases
 * that must keep their order: settle time span, rate and size, open a Target per video output
 * module, render and hand out the frames, finish the outputs, then record the result and do the
 * post-render actions. The item's record holds its status, while the RenderLog and the shared
 * report gather what happened along the way.
 */
#include "RenderQueue.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "AmbrelOutputOptions.h"
#include "Host.h"
#include "HostLog.h"
#include "ImageFiles.h"
#include "IoModules.h"
#include "MovieFiles.h"
#include "RenderTemplates.h"
#include "StagedFiles.h"

namespace comphost {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds from 1904 to 1970: render start times are kept from 1904.
constexpr uint32_t kSeconds1904To1970 = 2082844800u;

// Done lets run() go on to the next item. Stopped and Failed both end the run, but set different
// flags in the report and different statuses in the item.
enum class Outcome { Done, Stopped, Failed };

// The folder part without its trailing slash: "/out/a.png" gives "/out", "/a.png" gives "/", and a
// bare "a.png" gives "." so that the result can be passed to stat or mkdir as it is.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A path without a slash is returned whole; one that ends in a slash gives an empty name.
std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// stat follows symbolic links, so a link to a folder counts as a folder.
bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the name itself, so a symbolic link counts as existing even when its target is
// gone.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Asks expandFrameField to fill in frame 0 and keeps just its yes or no; the expanded text is
// thrown away.
bool hasFrameField(const std::string& path) {
  std::string probe;
  return expandFrameField(path, 0, &probe);
}

// "out/shot.png" -> "out/shot_[#####].png".
std::string withFrameField(const std::string& path) {
  // The last dot starts an extension when it comes after the last slash. In "/a.b/shot" the dot
  // belongs to the folder, so the field goes at the end: "/a.b/shot_[#####]".
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "_[#####]";
  return path.substr(0, dot) + "_[#####]" + path.substr(dot);
}

// Seconds per frame of a rate: whole rates exactly, NTSC rates as n/1001.
A_Time frameDurationForRate(double fps) {
  // The result is a time of value/scale seconds. 24 gives 1/24; 29.97 times 1.001 is 29.99997,
  // within 1e-3 of 30, so it gives 1001/30000; 12.5 fits neither test and gives 1000/12500.
  double whole = floor(fps + 0.5);
  if (fabs(fps - whole) < 1e-6) return {1, A_u_long(whole)};
  double ntsc = fps * 1.001;
  if (fabs(ntsc - floor(ntsc + 0.5)) < 1e-3) return {1001, A_u_long(floor(ntsc + 0.5)) * 1000};
  return {1000, A_u_long(floor(fps * 1000.0 + 0.5))};
}

// Whole frames (rounded down) and frames to cover a span (rounded up).
int64_t framesFloor(const A_Time& t, const A_Time& frame) {
  // The quotient t / frame is formed as one fraction in 128-bit integers, so the products cannot
  // overflow and no floating-point rounding creeps in. Division truncates towards zero, hence the
  // step down for negative remainders: -1/24 s at 1/12 s per frame is -12/24, which truncates to 0
  // and is corrected to -1.
  __int128 num = (__int128)t.value * frame.scale, den = (__int128)t.scale * frame.value;
  if (den <= 0) return 0;
  __int128 q = num / den;
  if (num % den != 0 && num < 0) --q;
  return int64_t(q);
}
// Adding den - 1 before dividing rounds up: 5/24 s at 1/12 s per frame is 60/24, and (60 + 23) /
// 24 gives 3 frames for a span of 2.5. Empty and negative spans give 0.
int64_t framesCeil(const A_Time& t, const A_Time& frame) {
  __int128 num = (__int128)t.value * frame.scale, den = (__int128)t.scale * frame.value;
  if (den <= 0 || num <= 0) return 0;
  return int64_t((num + den - 1) / den);
}

// Local time of the machine; the formatted text is far shorter than the buffer.
std::string dateText() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The render log of one item: lines kept until the item ends.
class RenderLog {
 public:
  // An empty path is allowed and means that write() makes no file.
  RenderLog(A_long type, const std::string& path) : type_(type), path_(path) {}
  // The caller's level is weighed against the log type here, once. renderItem uses 0 for the main
  // events, 1 for settings and outputs left out, and 2 for single frames.
  void line(int level, const std::string& text) {
    if (type_ >= level) lines_.push_back(text);
  }
  // Errors skip the level test, and the flag they set is what makes write() produce a file when
  // the log type is errors only.
  void error(const std::string& text) {
    lines_.push_back("Error: " + text);
    errors_ = true;
  }
  // A problem that did not stop the render; written like an error.
  void warning(const std::string& text) {
    lines_.push_back("Warning: " + text);
    errors_ = true;
  }
  // Written when the log type asks for it; the path, or empty.
  std::string write() {
    if (type_ == AEGP_LogType_NONE || path_.empty()) return "";
    if (type_ == AEGP_LogType_ERRORS_ONLY && !errors_) return "";
    std::string folder = folderOf(path_);
    // Makes just the last folder of the path. EEXIST is accepted because another process may
    // create the folder between the test and the mkdir.
    if (!isFolder(folder) && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      hostLog("render log: cannot make %s: %s", folder.c_str(), strerror(errno));
      return "";
    }
    // Mode "w" replaces an earlier log at the same path, so the file holds one render.
    FILE* f = fopen(path_.c_str(), "w");
    if (!f) {
      hostLog("render log: cannot write %s: %s", path_.c_str(), strerror(errno));
      return "";
    }
    for (const std::string& l : lines_) fprintf(f, "%s\n", l.c_str());
    // Buffered text may reach the disk only at fclose, so its result decides whether the log
    // counts as written.
    if (fclose(f) != 0) return "";
    return path_;
  }

 private:
  A_long type_;
  std::string path_;
  std::vector<std::string> lines_;
  bool errors_ = false;
};

// Sequence also stands for a single still image: a host format that is not a movie ends up here,
// whatever the number of frames.
enum class TargetKind { Sequence, Movie, Module };

// One output module's state during a render. renderItem fills it while opening the outputs and
// keeps it on the heap, so the plain pointers in the per-frame list stay valid when the list of
// targets grows.
struct Target {
  OutputModule* om = nullptr;
  TargetKind kind = TargetKind::Sequence;
  // Looked up even when a plug-in module is found, so it may be null for the Module kind; the
  // other two kinds have it set.
  const OutputFormat* format = nullptr;  // host formats
  const IoModule* module = nullptr;      // a plug-in's output module
  std::string path;                      // POSIX; sequences hold a frame field
  Channels channels = Channels::RGB;
  bool skip = false;                     // a movie that exists already
  // The movie is written in a private staging folder beside its output and
  // renamed over it once whole. The movie library opens it through the
  // staging folder's held descriptor; the folder outlives the writer, which
  // leaves a failed movie for the staging to remove.
  StagedFile movieFile;
  // Members are destroyed in reverse order of declaration, so placing the writer after movieFile
  // is what makes the writer go first.
  MovieWriter movie;
  std::unique_ptr<IoHosting::Output> output;
  // Counts frames handed over successfully, so it can be lower than the item's frame count when
  // existing files are skipped.
  long written = 0;
  // The file numbers of the item's first and last frame, set even for frames that are skipped;
  // outputFootage takes the sequence's range from them.
  int64_t firstNumber = 0, lastNumber = 0;
};

// Slash and NUL are the two bytes a POSIX file name cannot hold, so a composition called "a/b"
// logs under "a_b". An empty name becomes "Untitled".
std::string safeName(const std::string& name) {
  std::string out = name;
  for (char& ch : out) {
    if (ch == '/' || ch == '\0') ch = '_';
  }
  return out.empty() ? "Untitled" : out;
}

// Claims a sequence frame's file: false when it exists (zero-length
// included) or another host claimed it first.
bool claim(const std::string& path) {
  // O_CREAT with O_EXCL joins the test and the creation in one atomic step, so of several
  // processes trying the same name one at most succeeds. The empty file left behind is the claim.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Removes a claim that was not filled.
void unclaim(const std::string& path) {
  struct stat st;
  // The size test protects a frame that has already been written: a claim that has content stays.
  // lstat and S_ISREG also leave links and folders alone.
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) unlink(path.c_str());
}

// The footage of a finished output, for the post-render actions.
Footage* outputFootage(Project& project, const Target& t, A_long width, A_long height, const A_Time& frameDuration,
                       long frames) {
  // Expects a Movie or Sequence target; postRenderAction turns Module targets away before calling
  // this.
  Footage* f = project.newFootage();
  f->width = width;
  f->height = height;
  // The rate is the inverse of the frame duration: 1001/30000 s per frame gives about 29.97 fps.
  double fps = double(frameDuration.scale) / double(frameDuration.value);
  f->interp.native_fps = f->interp.conform_fps = fps;
  if (t.kind == TargetKind::Movie) {
    f->kind = FootageKind::File;
    f->path = t.path;
    framesToTime(frames, frameDuration, &f->duration);
  } else if (hasFrameField(t.path)) {
    f->kind = FootageKind::Sequence;
    f->path = t.path;
    f->seqStart = A_long(t.firstNumber);
    f->seqEnd = A_long(t.lastNumber);
    // The length follows from the range of file numbers set just above, so seqStart and seqEnd
    // must be assigned before numFiles() is asked.
    framesToTime(f->numFiles(), frameDuration, &f->duration);
  } else {
    f->kind = FootageKind::File;
    f->path = t.path;
    // A path without a frame field is one still image, which has no length of its own: zero,
    // expressed in the frame rate's scale.
    f->duration = {0, frameDuration.scale};
  }
  return f;
}

// Names the item after file 0 of the footage, so a sequence is called after a real file and not
// after its pattern. cutUtf8 holds the name to the limit for item names.
std::string itemNameFor(const Footage& f) {
  std::string first;
  f.filePath(0, &first);
  return cutUtf8(baseName(first), kMaxItemNameLength);
}

// Runs after the item has been marked done, so a failure here goes to the log and leaves the
// item's status and outcome as they are.
void postRenderAction(Project& project, RQItem* item, const Target& t, A_long width, A_long height,
                      const A_Time& frameDuration, long frames, RenderLog& log) {
  A_long action = t.om->postRenderAction;
  if (action == AEGP_PostRenderOptions_NONE) return;
  if (t.kind == TargetKind::Module) {
    log.line(0, "Post-render action skipped: the output went to a plug-in's output module");
    return;
  }
  // An id of 0 means that no item is named. An id that no longer finds an item is treated the same
  // way: both fall back to the rendered composition.
  A_long replacedId = A_long(rec::getU32(t.om->record.data(), rec::kOMReplacedItem));
  Item* target = replacedId ? project.itemById(replacedId) : nullptr;
  if (!target) target = item->comp;
  Footage* f = outputFootage(project, t, width, height, frameDuration, frames);
  // A proxy is attached straight to the target item, so no new project item is made and layers
  // keep their source.
  if (action == AEGP_PostRenderOptions_SET_PROXY) {
    project.attachFootage(f, target, true);
    target->useProxy = true;
    project.changed(target);
    log.line(0, "Post-render action: " + t.path + " set as the proxy of \"" + target->name + "\"");
    return;
  }
  std::string error;
  Item* imported = project.addItem(AEGP_ItemType_FOOTAGE, itemNameFor(*f), nullptr, 0, &error);
  if (!imported) {
    log.error("post-render import: " + error);
    return;
  }
  project.attachFootage(f, imported, false);
  log.line(0, "Post-render action: " + t.path + " imported as \"" + imported->name + "\"");
  if (action == AEGP_PostRenderOptions_IMPORT_AND_REPLACE_USAGE) {
    int replaced = 0;
    // Replacing compares source pointers in the layers of every composition in the project. The
    // new item takes the target's place in the layers, while the target itself stays in the
    // project.
    for (Item* i : project.walk()) {
      if (!i->comp) continue;
      for (auto& l : i->comp->layers) {
        if (l->source == target) {
          l->source = imported;
          ++replaced;
          project.changed(i);
        }
      }
    }
    log.line(0, "Post-render action: " + std::to_string(replaced) + " uses of \"" + target->name +
                    "\" now show \"" + imported->name + "\"");
  }
}

// Renders one item from start to finish. Once the status is set to rendering, each way out passes
// through fail() or the closing steps at the end, and both set a final status and write the log.
// The index is zero-based; logs show it plus one.
Outcome renderItem(Host& host, Project& project, RQItem* item, A_long index, RenderQueueReport& rep) {
  uint8_t* r = item->record.data();
  Item* compItem = item->comp;
  const Comp& c = *compItem->comp;
  // The status lives in the item's raw record, so it is written there and the project is then told
  // that it changed.
  auto setStatus = [&](A_long status) {
    rec::putU32(r, rec::kStatus, uint32_t(status));
    project.changed(nullptr);
  };
  RenderSettings s;
  s.fromRecord(r);
  std::string logPath;
  if (!project.path.empty()) {
    // A project that was never saved has no path, so the log path stays empty and no log file is
    // made.
    logPath = project.path + " Logs/" + safeName(compItem->name) + " " + std::to_string(index + 1) + ".txt";
  }
  RenderLog log(item->logType, logPath);
  log.line(0, "Render of \"" + compItem->name + "\" (render-queue item " + std::to_string(index + 1) + ") started " +
                  dateText());
  const uint32_t startedAt = uint32_t(time(nullptr)) + kSeconds1904To1970;
  auto t0 = Clock::now();
  std::vector<std::unique_ptr<Target>> targets;
  std::vector<std::string> claims;
  Renderer& renderer = host.rendering().renderer();
  // Empties the renderer's list of missing footage, so that finishLog reports names gathered
  // during this item and not leftovers.
  renderer.takeMissingFootage();
  // Collects the missing footage before writing, since each name adds a warning and a warning
  // makes an errors-only log appear. Lines added after this call would not reach the file.
  auto finishLog = [&]() {
    for (const std::string& m : renderer.takeMissingFootage()) {
      log.warning("missing footage " + m);
      rep.missingFootage.push_back(m);
    }
    std::string written = log.write();
    if (!written.empty()) rep.logs.push_back(written);
  };
  // The common way out for problems. It undoes what is half done, sets the status, logs the reason
  // and returns the outcome, so callers can write "return fail(...)".
  auto fail = [&](const std::string& why, Outcome o) {
    // Empty claims must go, because a later run that skips existing files would take them for
    // finished frames.
    for (const std::string& p : claims) unclaim(p);
    for (auto& t : targets) {
      if (t->kind == TargetKind::Movie && t->movieFile.active()) {
        // The writer lets go of the movie before the staging folder it writes into is given up.
        t->movie.abandon();
        t->movieFile.abandon();
      }
    }
    host.io().endRender();
    setStatus(o == Outcome::Stopped ? AEGP_RenderItemStatus_USER_STOPPED : AEGP_RenderItemStatus_ERR_STOPPED);
    if (o == Outcome::Stopped) {
      log.line(0, "Stopped: " + why);
    } else {
      log.error(why);
      // The report keeps the first error; a stop by the user is not put there.
      if (rep.error.empty()) rep.error = "\"" + compItem->name + "\": " + why;
    }
    finishLog();
    hostLog("render of \"%s\" %s: %s", compItem->name.c_str(), o == Outcome::Stopped ? "stopped" : "failed",
            why.c_str());
    return o;
  };
  setStatus(AEGP_RenderItemStatus_RENDERING);

  // Time span and rate.
  A_Time start = {0, c.frameDuration.scale}, duration = c.duration;
  if (s.timeSpan == AEGP_TimeSpan_WORK_AREA) {
    start = c.workAreaStart;
    duration = c.workAreaDuration;
  } else if (s.timeSpan == AEGP_TimeSpan_CUSTOM) {
    start = {A_long(rec::getU32(r, rec::kStartValue)), rec::getU32(r, rec::kStartScale)};
    duration = {A_long(rec::getU32(r, rec::kDurationValue)), rec::getU32(r, rec::kDurationScale)};
  }
  if (!timeValid(start) || !timeValid(duration) || duration.value < 0) {
    return fail("the item's time span is not valid", Outcome::Failed);
  }
  A_Time fd = c.frameDuration;
  if (s.useCustomRate && s.customRate) {
    // The custom rate is 16.16 fixed point: 1964113 / 65536 is about 29.96999, which
    // frameDurationForRate turns back into exactly 1001/30000.
    double fps = double(s.customRate) / 65536.0;
    // A custom rate within 0.001 fps of the composition's keeps the composition's own frame
    // duration, so rounding in the stored rate cannot shift frame times.
    if (fabs(fps - c.frameRate()) > 1e-3) fd = frameDurationForRate(fps);
  }
  // A partial frame at the end is rendered as a whole one.
  const int64_t frames = framesCeil(duration, fd);
  // base serves file numbers and log lines. Frame times are counted from start itself, so a span
  // beginning at frame 1.5 has base 1 but renders at 1.5, 2.5 and so on.
  const int64_t base = framesFloor(start, fd);
  if (frames > 10000000) return fail("the item has too many frames", Outcome::Failed);
  // Factors of zero or less are read as 1, full resolution.
  AEGP_DownsampleFactor ds = {A_short(s.resolutionX > 0 ? s.resolutionX : 1),
                              A_short(s.resolutionY > 0 ? s.resolutionY : 1)};
  // Depth codes 0, 1 and 2 stand for 8, 16 and 32 bits; other values take the project's depth.
  A_long bpc = s.colorDepth == 0 ? 8 : (s.colorDepth == 1 ? 16 : (s.colorDepth == 2 ? 32 : project.bitsPerChannel));
  const A_long worldType = bpc == 32 ? AEGP_WorldType_32 : (bpc == 16 ? AEGP_WorldType_16 : AEGP_WorldType_8);
  A_long width = 0, height = 0;
  if (!Renderer::frameSize(compItem, ds, &width, &height)) return fail("the composition has no size", Outcome::Failed);
  const bool skipExisting = s.skipExisting != 0;
  log.line(1, "Settings: \"" + item->settingsName + "\", " + std::to_string(frames) + " frames at " +
                  std::to_string(fd.scale) + "/" + std::to_string(fd.value) + " fps, " + std::to_string(width) +
                  "x" + std::to_string(height) + ", " + std::to_string(bpc) + " bits per channel" +
                  (skipExisting ? ", skip existing files" : ""));

  // Outputs.
  host.io().beginRender();
  // Outputs are opened before the first frame is rendered, so a bad path or unknown format ends
  // the item without spending render time.
  for (size_t m = 0; m < item->modules.size(); ++m) {
    OutputModule* om = item->modules[m].get();
    const std::string what = "output module " + std::to_string(m + 1);
    if (!om->videoOutput) {
      log.line(1, what + ": audio only; nothing is written");
      continue;
    }
    std::unique_ptr<Target> t(new Target);
    t->om = om;
    t->path = recordPathToPosix(om->path());
    // Output paths must be absolute; a relative one is refused along with an empty one.
    if (t->path.empty() || t->path[0] != '/') return fail(what + " has no output file", Outcome::Failed);
    const std::string fourcc = om->format();
    // A plug-in module registered for the code wins over a host format with the same code, as the
    // tests below ask for the module first.
    t->module = host.io().outputModuleFor(fourcc);
    t->format = findOutputFormat(fourcc);
    if (t->module) {
      t->kind = TargetKind::Module;
    } else if (fourcc == kHandOverFourCC) {
      return fail(what + " writes through the output module '" + fourcc + "', which no plug-in registered here",
                  Outcome::Failed);
    } else if (!t->format) {
      return fail(what + " has the unknown output format \"" + printableText(fourcc) + "\"", Outcome::Failed);
    } else {
      t->kind = t->format->movie ? TargetKind::Movie : TargetKind::Sequence;
    }
    A_long ch = A_long(rec::getU32(om->record.data(), rec::kOMChannels));
    t->channels = ch == AEGP_OutputChannels_RGBA ? Channels::RGBA
                                                 : (ch == AEGP_OutputChannels_ALPHA ? Channels::Alpha : Channels::RGB);
    // A movie keeps its frames in one file, while other kinds need a name per frame. Without the
    // added field, each frame would overwrite the one before. A one-frame item keeps its path
    // unchanged.
    if (t->kind != TargetKind::Movie && frames > 1 && !hasFrameField(t->path)) t->path = withFrameField(t->path);
    if (!isFolder(folderOf(t->path))) {
      return fail("the output folder " + folderOf(t->path) + " does not exist", Outcome::Failed);
    }
    if (t->kind == TargetKind::Movie) {
      if (skipExisting && exists(t->path)) {
        // A skipped movie stays in the list of targets but is never due for a frame. If nothing
        // else is due, the composition is not rendered at all and its frames count as skipped.
        t->skip = true;
        log.line(1, what + ": " + t->path + " exists; skipped");
      } else {
        StagedFile::Options staging;
        staging.kind = "movie";
        staging.followLink = false;  // a link at the output's name is replaced by the movie
        staging.keepModeAndGroup = false;
        staging.durable = false;
        staging.openFile = false;  // the movie library makes the file
        std::string error;
        if (!t->movieFile.begin(t->path, staging, &error)) return fail(what + ": " + error, Outcome::Failed);
        t->movie.setRemovesFile(false);
        t->movie.setShownName(t->path);
        if (!t->movie.open(t->movieFile.stagedPath(), width, height, fd, t->channels, worldType != AEGP_WorldType_8,
                           &error)) {
          // This target is not in the list yet, so fail() would not reach its staging; it has to
          // be dropped here.
          t->movieFile.abandon();
          return fail(what + ": " + error, Outcome::Failed);
        }
      }
    } else if (t->kind == TargetKind::Module) {
      OutSpecRec outSpec;
      std::string hfs;
      if (!hostPosixToHfs(t->path, &hfs) || hfs.size() > kMaxHfsPathLength) {
        return fail(what + ": the output path is too long", Outcome::Failed);
      }
      outSpec.hfsPath = hfs;
      outSpec.field = {s.field ? 1 : 0, s.field, s.pulldown};
      outSpec.pulldown = s.pulldown;
      // Back to 16.16 fixed point: 30000/1001 fps becomes 1964116.
      outSpec.fps = A_Fixed(lround(65536.0 * double(fd.scale) / double(fd.value)));
      outSpec.duration = duration;
      outSpec.hsf = c.pixelAspect;
      t->output = host.io().newOutput();
      std::string error;
      A_Err err = A_Err_NONE;
      if (!t->output->start(*t->module, om, outSpec, &error, &err)) return fail(what + ": " + error, Outcome::Failed);
    }
    log.line(0, "Output: " + t->path + " (" + (t->module ? "plug-in module '" + printableText(fourcc) + "'"
                                                          : std::string(t->format->name)) + ")");
    // From here on fail() also cleans up this target. Pushing it last means the list holds outputs
    // that were opened or deliberately skipped.
    targets.push_back(std::move(t));
  }

  // Frames.
  RenderRequest req;
  req.item = compItem;
  req.downsample = ds;
  req.worldType = worldType;
  req.guideLayers = s.guideLayers != 0;
  req.effects = s.effects != 0;
  req.solos = s.solos != 0;
  // The stored number is checked against the range before the cast, so an unknown value becomes
  // Current and not an invalid enumerator.
  req.proxies = s.proxyUse >= 0 && s.proxyUse <= 3 ? ProxyUse(s.proxyUse) : ProxyUse::Current;
  req.span = duration;
  const A_long startingFrame = project.timeDisplay.starting_frame;
  // One working image and one frame for every frame: their memory is used
  // again, not made anew (a frame taken whole from a layer replaces it).
  Image image;
  BufferPtr frame;
  for (int64_t i = 0; i < frames; ++i) {
    A_Time offset, t;
    // Each time is worked out from the frame index and not by adding to the previous time, so no
    // error builds up over a long render.
    if (!framesToTime(i, fd, &offset) || !timeAdd(start, offset, &t)) {
      return fail("a frame time does not fit", Outcome::Failed);
    }
    // The outputs that still need this frame. The frame is rendered once and shared by them, and
    // may be due for one output while another already has its file.
    std::vector<std::pair<Target*, std::string>> due;
    claims.clear();
    for (auto& tp : targets) {
      Target* tg = tp.get();
      if (tg->kind == TargetKind::Movie) {
        if (!tg->skip) due.push_back({tg, tg->path});
        continue;
      }
      // With base 24, starting frame 1 and i = 3 the number is 28; with a module start number of
      // 100 it is 103.
      const int64_t number = (tg->om->flags() & AmbrelOutputOptions::kUseStartNumberFlag)
                                 ? int64_t(tg->om->startNumber()) + i
                                 : base + i + startingFrame;
      if (i == 0) tg->firstNumber = number;
      tg->lastNumber = number;
      std::string file;
      // A path without a field, as a one-frame item may have, is used as it stands.
      if (!expandFrameField(tg->path, number, &file)) file = tg->path;
      if (skipExisting) {
        // Claiming happens before rendering, so a second host passes over this frame while the
        // first is still working on it. The claim is noted so that fail() can take it back.
        if (exists(file) || !claim(file)) continue;
        claims.push_back(file);
      }
      due.push_back({tg, file});
    }
    if (due.empty()) {
      ++rep.framesSkipped;
      log.line(2, "Frame " + std::to_string(base + i) + " skipped: its files exist");
      continue;
    }
    auto f0 = Clock::now();
    req.time = t;
    std::string error;
    A_Err err = renderer.renderFrame(req, Matte::Straight, c.background, &image, &frame, &error);
    if (err == A_Err_ALLOC && error == "no memory for a frame") return fail(error, Outcome::Failed);
    // A cancel from the renderer is the one case that ends an item as Stopped; every other error
    // makes it Failed.
    if (err) return fail("frame " + std::to_string(base + i) + ": " + error, err == PF_Interrupt_CANCEL ? Outcome::Stopped : Outcome::Failed);
    for (auto& d : due) {
      Target* tg = d.first;
      bool ok = true;
      switch (tg->kind) {
        case TargetKind::Movie:
          ok = tg->movie.addFrame(*frame, &error);
          break;
        case TargetKind::Module:
          err = tg->output->frame(long(i), d.second, *frame, &error);
          if (err) return fail(error, Outcome::Failed);
          break;
        case TargetKind::Sequence: {
          const std::string fourcc = tg->format->fourcc;
          // The format's code picks the writer, with PNG for any code other than these two. The
          // raw writer is not given the channel choice.
          ok = fourcc == "TIFs" ? writeTiff(d.second, *frame, tg->channels, &error)
               : fourcc == "RAWs" ? writeRawFrame(d.second, *frame, &error)
                                  : writePng(d.second, *frame, tg->channels, &error);
          break;
        }
      }
      // The claims are still listed at this point, so fail() removes those that were left empty.
      if (!ok) return fail(error, Outcome::Failed);
      ++tg->written;
    }
    // The due files are written, so their claims are settled and must not be offered to fail()
    // later.
    claims.clear();
    // Counts composition frames, not files: one frame sent to three outputs adds 1.
    ++rep.framesRendered;
    long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - f0).count());
    log.line(2, "Frame " + std::to_string(base + i) + " rendered in " + std::to_string(ms) + " ms");
  }

  // Finish the outputs.
  for (auto& tp : targets) {
    Target* tg = tp.get();
    std::string error;
    if (tg->kind == TargetKind::Movie && !tg->skip) {
      // The movie must be closed before commit, because closing completes the file and commit puts
      // it under its final name.
      if (!tg->movie.close(&error)) {
        tg->movieFile.abandon();
        return fail(tg->path + ": " + error, Outcome::Failed);
      }
      if (!tg->movieFile.commit(&error)) return fail(error, Outcome::Failed);
    } else if (tg->kind == TargetKind::Module) {
      if (A_Err err = tg->output->finish(&error)) {
        (void)err;
        return fail(error, Outcome::Failed);
      }
    }
  }
  host.io().endRender();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  // Start time and length go into the record before setStatus, whose change notice then covers
  // them too.
  rec::putU32(r, rec::kRenderStart, startedAt);
  rec::putU32(r, rec::kRenderDuration, uint32_t(lround(secs)));
  setStatus(AEGP_RenderItemStatus_DONE);
  for (auto& tp : targets) {
    // For a sequence this is the pattern with its frame field, not a list of files. A skipped
    // movie is reported too, with 0 frames written.
    rep.outputs.push_back(tp->path);
    log.line(0, "Written: " + tp->path + " (" + std::to_string(tp->written) + " frames)");
    if (tp->om->postRenderAction != AEGP_PostRenderOptions_NONE) {
      postRenderAction(project, item, *tp, width, height, fd, long(frames), log);
    }
  }
  log.line(0, "Finished " + dateText() + ": " + std::to_string(frames) + " frames in " + std::to_string(secs) + " s");
  // Called after the post-render actions so that their lines and errors are still part of the log
  // file.
  finishLog();
  return Outcome::Done;
}

}  // namespace

// Returns A_Err_NONE even when an item failed or was stopped, so the caller must look at the
// report's failed, stopped and error fields. Rendering can call out to plug-ins, and a nested call
// is refused by the running_ flag.
A_Err RenderQueueRunner::run(RenderQueueReport* report) {
  if (running_) return A_Err_NOT_NOW;
  running_ = true;
  RenderQueueReport local;
  RenderQueueReport& rep = report ? *report : local;
  // Clears whatever the caller's report held, since the counters and lists below are only added
  // to.
  rep = RenderQueueReport();
  host_.worlds().keepEnded(true);
  auto t0 = Clock::now();
  Project& project = host_.projects().current();
  for (size_t i = 0; i < project.renderQueue().size(); ++i) {
    RQItem* item = project.renderQueue()[i].get();
    // Items that are done, stopped or failed from an earlier run are passed over; they render
    // again once their status is back to queued.
    if (item->status() != AEGP_RenderItemStatus_QUEUED) continue;
    Outcome o = renderItem(host_, project, item, A_long(i), rep);
    if (o == Outcome::Done) {
      ++rep.itemsDone;
      continue;
    }
    if (o == Outcome::Stopped) rep.stopped = true;
    if (o == Outcome::Failed) rep.failed = true;
    break;
  }
  rep.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // Cleared before projectChanged() is called, so code reacting to that notice sees the queue as
  // idle.
  running_ = false;
  // The frames' memory kept from frame to frame goes back with the render.
  host_.worlds().keepEnded(false);
  hostLog("render queue: %s", describeRender(rep).c_str());
  host_.ui().projectChanged();
  return A_Err_NONE;
}

}  // namespace comphost
