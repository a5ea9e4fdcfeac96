// The render jobs' access to the host in the user's host process.
//
// Before a render it reads the host's render queue and the open project:
// the items and which are queued, the timing of each item's composition,
// whether the output folders of queued items still exist, which items may
// be rendered as image sequences by several background instances at once;
// it backs the project up and writes the temporary copy that the background
// instances open. During a render the jobs ask it for the next queued item,
// tightly coupled effect ranges, output paths and EPS footage. It also
// does the host work around Commit To Disk: the selected layer range, the
// placeholder layer, locking and switching layers, the rendered footage.
//
// Every operation calls the host and runs on the host's main thread; the
// object takes no lock. Results are 0 on success, the host's error code, or
// 1 for a failure found here; every failure is logged.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HostApi.h"
#include "VexoSafeFiles.h"
#include "VexoSequenceFileNumbers.h"

class Vexo_ProjectCopyBeside;
class Vexo_RenderQueueItem;
class Vexo_RIFXRQProperties;

// The numbers in the file names of an image-sequence item's frames
// firstFrame..lastFrame, as the host writes them through the item's first
// output module: from the module's start number when it numbers its files
// from it, else the frame's place in the composition plus the project's
// starting frame. displayStartFrames: how far the frames given are counted
// ahead of the composition's own frames (the display-start shift of the
// job's frame values; 0 for frames counted without it).
struct Vexo_RTFMFileNumbers {
  int first;
  int last;
};
Vexo_RTFMFileNumbers vexoRTFMSequenceFileNumbers(const Vexo_RenderQueueItem* record, int firstFrame, int lastFrame,
                                                 int projectStartFrameOffset, int displayStartFrames = 0);

// The POSIX path through which output module `module` of a render item
// that renders `frames` frames writes its files, as the host names them:
// posix is the module's output path. A module whose format (record's
// outputFormats, the project copy's) is an image format the plug-in knows,
// not a movie, writes a sequence: without a frame field in its name it is
// written as vexoSequenceOutputPath names it ("out/main.png" ->
// "out/main_[#####].png" when more than one frame is rendered). Any other
// path, and one whose format is not known, stays as it is.
std::string vexoRTFMHostOutputPath(const std::string& posix, const Vexo_RenderQueueItem* record, size_t module,
                                   long long frames);

// True when output module `module` of the record writes a movie (its format
// is one of the plug-in's movie kinds): one file at the module's name,
// whatever the name holds, "[###]" included. False for an image format, and
// for a record or format not known.
bool vexoRTFMWritesMovie(const Vexo_RenderQueueItem* record, size_t module);


// The folder (HFS) that takes the numbered backups of the project at
// projectHfs: "Ambrel Backups" beside it, or the project's own folder when
// that folder is itself named "Ambrel Backups" (a project opened from its
// backups). A path without a folder part stays whole.
std::string vexoRTFMBackupFolder(const std::string& projectHfs);

// A numbered backup of the saved project file: projectPosix copied into
// folderPosix (made when missing) as "<base>_<n>.aep", where fileName less
// its ".aep" is the base (a name without ".aep" stays whole), n is the
// number after the one in "backup-count.ambrel" (then written back), and
// the backup count - count before it is pruned; when that copy fails,
// "AmbrelProBackup_<n>.aep". When the counter cannot be read (missing, not
// a regular file) or written, or names a backup that is there, n is the
// number after the highest backup present (of either name). An existing
// backup is never replaced. The folder must be a real folder (no link)
// that belongs to owner, else no backup is made. Nothing is written or
// removed through a link, and only a regular file of owner that holds a
// project (never the project itself) is pruned. A project file that is
// missing, not a regular file or empty is never backed up: nothing is made
// then, not even the folder. The project is reached as a
// VexoSafeFiles::TrustedFile (a link of another user at its name is never
// followed) and copied from the file opened then; the backup gets no wider
// permission bits than the project and the project's group (or no group
// bits). projectShownAs names the project in the log.
struct Vexo_RTFMNumberedBackup {
  bool made = false;
  unsigned number = 0;
  std::string path;     // POSIX path of the backup written; empty when none
  std::string problem;  // why none was made
};
// With held (the project file the job's start checked, its folder held
// open), the copy is made from that very file and "Ambrel Backups" is
// opened through the held folder, never by a path looked up again.
Vexo_RTFMNumberedBackup vexoRTFMMakeNumberedBackup(const std::string& projectPosix, const std::string& projectShownAs,
                                                   const std::string& folderPosix, const std::string& fileName,
                                                   int count, uid_t owner,
                                                   const VexoSafeFiles::ReplaceTarget* held = nullptr);

// What stands in the way of writing the render statuses back into the
// project file at projectPosix: the end of a Fast Render puts a new file in
// place of the project (at the file a symbolic link leads to), so the file
// must be there, a regular file this process may write (the one rule of
// VexoSafeFiles::writeAccessAt, at the start and at the end alike), in a
// folder this process may write to. With fixed (the file the project's
// name led to when the job began), the name must still lead to that file.
// Nothing is opened, made or changed. A missing file counts only with
// mustExist (a project that was never saved has no file yet).
enum Vexo_RTFMWriteProblem {
  kRTFMWriteOk = 0,
  kRTFMProjectFileMissing,     // no file (or a link that leads nowhere)
  kRTFMProjectNotAFile,        // a folder or other non-regular file
  kRTFMProjectFileReadOnly,    // made read-only
  kRTFMProjectFolderReadOnly,  // no new file can be made in its folder
  kRTFMProjectFileNotPermitted,    // the system does not let this user write it
  kRTFMProjectReadOnlyFileSystem,  // on a read-only file system
  kRTFMProjectFileReplaced,        // the name leads to another file than at the start
  kRTFMProjectLinkRefused,         // a link of another user at the name (or in its chain)
  kRTFMProjectNotReplaceable,      // another user's file in a folder that lets only the owner replace it
  kRTFMProjectNotTheOpenedFile,    // the note of the open project is not tied, or the path leads elsewhere
};
// Links at the name are followed only under VexoSafeFiles::followTrustedLinks;
// *detail (when given) gets a sentence naming the path and the reason.
// Before the work begins (no fixed target) a file that must exist must be
// the one the note of the open project is tied to, reached through the
// noted folder (Vexo_ProjectNote.h), and *held
// (when given) gets the file this one walk found, its folder held open: the
// job acts through it to its end.
Vexo_RTFMWriteProblem vexoRTFMProjectWriteProblem(const std::string& projectPosix, bool mustExist,
                                                  const VexoSafeFiles::ReplaceTarget* fixed = nullptr,
                                                  std::string* detail = nullptr,
                                                  VexoSafeFiles::ReplaceTarget* held = nullptr);
// The problem in words, to finish "... because " in a message.
const char* vexoRTFMWriteProblemText(Vexo_RTFMWriteProblem problem);
// A refusal of the replacement in the same terms.
Vexo_RTFMWriteProblem vexoRTFMWriteProblemOf(VexoSafeFiles::ReplaceProblem problem);
// What stands at projectPosix when it is no regular file, in words ("a
// folder", "a named pipe (FIFO)", ...; links followed); empty for a regular
// file or nothing.
std::string vexoRTFMWhatStandsAt(const std::string& projectPosix);

// Tells the user that a job's set-up failed: a row in the event history
// and an alert titled title, "Ambrel Pro cannot perform <jobName> because
// <reason>." (a general reason when reason is empty), and the log.
void vexoRTFMTellSetupFailure(const char* title, const char* jobName, const std::string& reason, int err);

// The modal dialog with a check box: title, text, check-box label, initial
// state; answers 1 when the box is ticked when the dialog closes.
typedef int (*Vexo_CheckboxDialog)(const char* title, const char* text, const char* label, bool ticked);

class Vexo_RTFMAEGPHelper {
 public:
  // requireQueued: setup fails when nothing is queued. skipOutputCheck:
  // setup does not check the output folders of queued items.
  Vexo_RTFMAEGPHelper(bool requireQueued, bool skipOutputCheck);
  virtual ~Vexo_RTFMAEGPHelper();
  Vexo_RTFMAEGPHelper(const Vexo_RTFMAEGPHelper&) = delete;
  Vexo_RTFMAEGPHelper& operator=(const Vexo_RTFMAEGPHelper&) = delete;

  // ---- The render queue, items, times and rates ----

  // Gathers everything the render jobs need, in a fixed order; stops at the
  // first failing step. numberedBackup goes to backupProject.
  int setup(bool numberedBackup);
  // The numbered backup in "Ambrel Backups" and the user's notice (a job
  // makes it once its set-up succeeded).
  void makeNumberedBackup();
  // The step of setup that failed last, in words for the user ("" when
  // none failed).
  const std::string& setupFailure() const { return m_setupFailure; }

  int getNumRQItems();
  int getNumQueuedRQItems();
  const char* getProjectName() { return m_projectName.c_str(); }
  const char* getProjectPath() { return m_projectPath.c_str(); }
  const char* getBackupProjectPath() { return m_backupProjectPath.c_str(); }
  const char* getNumberedBackupPath() { return m_numberedBackupPath.c_str(); }

  std::vector<double> getFrameRates();
  std::vector<A_Time> getTimeValues();          // work-area starts
  std::vector<A_Time> getStartTimeValues();     // display start times
  std::vector<A_Time> getWorkAreaTimeValues();  // work-area durations
  std::vector<A_Time> getCompDurationTimes();
  std::vector<A_Time> getCompTrueFrameRates();  // time steps (frame durations)
  // The queued bit of an item (false outside the list).
  bool isItemQueued(int item);
  // The item may be rendered as an image sequence by several instances.
  bool isItemSEFCompatible(int item);
  // Learns how the host names the output files of each queued item, from
  // the project copy's records (the modules' formats) and the number of
  // frames each item renders (frames, in queue order). A single-module
  // item whose image sequence is named without a frame field is then
  // marked for sequence output as one named with a field is. Main thread.
  void learnHostOutputPaths(const std::vector<Vexo_RenderQueueItem*>& records, const std::vector<long long>& frames);
  // The POSIX path through which output module `module` of `item` writes,
  // as learnt (vexoRTFMHostOutputPath); "" when not learnt.
  std::string hostOutputPath(long item, long module) const;
  // True when output module `module` of `item` writes a movie, as learnt
  // (vexoRTFMWritesMovie); false when not learnt.
  bool writesMovie(long item, long module) const;
  bool isAudioOnlyOutputFound() const { return m_audioOnlyOutput; }
  int getNextQueuedItem(int item);

  int setupTCBoundsList(int item, int startFrame, int endFrame);
  std::vector<std::pair<int, int>>* getTcBounds() { return &m_tcBounds; }
  int setRQItemOutputPaths(std::vector<Vexo_RenderQueueItem*> items);
  int doesProjectContainEPSFiles(bool* found);
  int getActiveProject(AEGP_ProjectH* project);
  int getActiveComp(AEGP_CompH* comp);
  int setRQItemStatus(long item, long status);
  int determineCompByID(long id, AEGP_ItemH* item);
  int determineRenderOptionsForItem(AEGP_RenderOptionsH* options, AEGP_ItemH* item, int frame);

  // True when the folder of the HFS-style file path exists and is
  // writable; *code -1 when that could not be told.
  static bool isValidOutputPath(const char* path, int* code);

  // ---- Project backup, temporary copy, output files ----

  int backupProject(bool numberedBackup);
  int assignLastModifiedProjectFileTimeStamp();
  int loadProject(const char* path);
  int closeProject() { return 0; }
  // 1 when the open project's file can take the render statuses at the
  // end of a Fast Render (vexoRTFMProjectWriteProblem), else 0; *problem
  // (may be null) says why, *projectPosix (may be null) gets the project
  // file's POSIX path. Creates nothing.
  // *detail (may be null) gets the sentence with the path and the reason.
  // *held (may be null) gets the file checked, its folder held open.
  int isProjectPathWriteable(Vexo_RTFMWriteProblem* problem = nullptr, std::string* projectPosix = nullptr,
                             std::string* detail = nullptr, VexoSafeFiles::ReplaceTarget* held = nullptr);
  void startForeGroundRender();
  int deleteOutputFiles(long item);
  // Removes the files of the item's image sequence numbered firstFrame to
  // lastFrame (nothing for a movie). A name that something the render
  // cannot replace still holds afterwards (a folder, another user's entry
  // in a folder that lets only the owner remove it) would leave that frame
  // unwritten: *taken (may be null) tells them.
  int deleteSequenceFiles(long item, int firstFrame, int lastFrame, VexoTakenFrames* taken = nullptr);
  void REALLYdeleteOutputFiles(long item, std::vector<Vexo_RenderQueueItem*> items);
  // Turns a sequence name into a pattern for one frame number; 1 on
  // success, 0 without "[" or "]". out holds 1024 bytes.
  static int generateSeqFileFormatString(const char* path, char* out);
  // The file name the pattern gives for a frame (at most size - 1 bytes;
  // false when it does not fit).
  static bool formatSeqFileName(const char* pattern, long frame, char* out, size_t size);
  static int _genreateSeqFileImportString(const char* path, char* out);

  const AEGP_TimeStamp& getProjectTimeStamp() const { return m_projectTimeStamp; }
  // The project file's content-modification time (seconds, fraction in
  // 1/65536 s); 0 when unknown or when the project has unsaved changes.
  uint64_t getProjectFileDateSeconds() const;
  uint16_t getProjectFileDateFraction() const { return m_fileDateFraction; }

  // The dialog the backup warning uses; tests put their own in.
  static void setCheckboxDialog(Vexo_CheckboxDialog dialog);

  // ---- Layer and footage operations of Commit To Disk ----

  int getSelectedLayerIndicies(AEGP_CompH* comp, int* first, int* last);
  bool transferModesDetected(AEGP_CompH* comp, int first, int last);
  bool trackMattesDetected(AEGP_CompH* comp, int first, int last);
  // The time span the placeholder of the selection would cover, cut at the
  // composition's end (end <= start: the selected layers lie wholly after
  // it). Changes nothing.
  int getCommitSpan(AEGP_CompH* comp, A_Time* spanStart, A_Time* spanEnd);
  int addCommitToDiskLayer(AEGP_CompH* comp, AEGP_ItemH* item, AEGP_LayerH* layer, A_Time* spanStart,
                           A_Time* spanEnd, bool trackMattes);
  int lockLayers(AEGP_CompH* comp, int first, int last, bool lock);
  int turnLayersOnOff(AEGP_CompH* comp, int first, int last, bool on);
  int replacePlaceholderFootage(const char* path, bool sequence, int startFrame, int endFrame, double frameRate);
  int removeLayer(AEGP_LayerH* layer);
  int removeItemFromProject(AEGP_ItemH* item);
  void removeRenderQueueItem(long item);
  // The render-queue item at index now (null when there is none), and the
  // index an item has now (-1 when it is no longer in the queue): an item
  // is known by its handle, whatever was added or taken out before it.
  AEGP_RQItemRefH renderQueueItemAt(long index);
  long indexOfRenderQueueItem(AEGP_RQItemRefH item);
  AEGP_ItemH getPlaceholderItem() const { return m_placeholderItem; }

  // ---- Post-render actions ----

  // Carries out, after a render of render-queue item `item` (frames
  // firstFrame..lastFrame, counted displayStartFrames ahead of the host's
  // file numbers), the post-render action of each of its output modules: import the output (action 0); import it and let every layer
  // that shows the module's replaced item show it instead (1); make it the
  // proxy of the replaced item (2). The replaced item is the one the
  // module's record names in reader, or the rendered composition. *changed
  // tells whether the project changed. Main thread.
  int invokePostRenderActions(long item, int firstFrame, int lastFrame, bool* changed,
                              Vexo_RIFXRQProperties* reader, int displayStartFrames = 0);

 private:
  int determineNumRQItems();
  int determineProjectInformation();
  int _getNumQueuedRQItems();
  int _setupOutputFrameRates();
  int _setupSEFList();
  bool queuedListTooSmall(int expected, const char* file, int line);
  // A private file for the temporary copy; empty when none can be made.
  std::string temporaryCopyPath();
  // The output of an output module as new footage (a sequence from its
  // first to its last file).
  // A movie (movie true) is imported as one file at path, whatever the
  // name holds; a sequence through the name of its first file.
  int importOutput(const char* path, bool movie, int firstFile, int lastFile, AEGP_FootageH* footage);
  // Re-creates layer `index` of comp, whose source is replaced, with
  // newItem as its source, keeping its place, flags, quality, times,
  // stretch, transfer mode and track matte, and its effects with their
  // values. On failure the old layer stays and no new one is left.
  int _replaceFootage(AEGP_CompH comp, A_long index, AEGP_ItemH newItem);
  // Sets one flag of every layer first..last; stops at the first failure.
  int walkLayerFlag(AEGP_CompH* comp, int first, int last, A_long flag, bool value);

  bool m_requireQueued;
  int32_t m_numRQItems;
  AEGP_TimeStamp m_projectTimeStamp;
  // The project file's date: 16-bit high seconds, 32-bit low seconds,
  // 16-bit fraction.
  uint16_t m_fileDateHigh;
  uint32_t m_fileDateLow;
  uint16_t m_fileDateFraction;
  int32_t m_numQueued;
  bool m_numRQItemsKnown;
  bool m_queuedListKnown;
  bool m_itemValuesKnown;
  AEGP_ProjectH m_project;
  std::string m_projectName;
  std::string m_projectPath;
  std::string m_backupProjectPath;
  std::vector<bool> m_queued;
  std::vector<double> m_frameRates;
  std::vector<A_Time> m_workAreaStarts;
  std::vector<A_Time> m_displayStarts;
  std::vector<A_Time> m_workAreaDurations;
  std::vector<A_Time> m_compDurations;
  std::vector<A_Time> m_timeSteps;
  std::vector<std::pair<int, int>> m_tcBounds;
  std::string m_numberedBackupPath;
  // The project file the start checked, its folder held open until the
  // helper goes (the backup is made from it and beside it).
  VexoSafeFiles::ReplaceTarget m_heldProject;
  std::vector<bool> m_sefList;
  // Per item, per module: what learnHostOutputPaths learnt.
  std::vector<std::vector<std::string>> m_hostOutputPaths;
  std::vector<std::vector<bool>> m_movieOutputs;
  A_long m_placeholderItemId;
  AEGP_ItemH m_placeholderItem;
  bool m_skipOutputCheck;
  bool m_audioOnlyOutput;
  // The temporary copy beside the project when the temporary folder cannot
  // be used; it goes with this object (the job).
  std::unique_ptr<Vexo_ProjectCopyBeside> m_copyBeside;
  std::string m_setupFailure;
};
