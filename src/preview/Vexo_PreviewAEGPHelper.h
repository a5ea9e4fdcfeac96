// The host side of a RAM preview: the project and its active composition
// (geometry, downsample factor, frame rate, id), validating and backing up
// the project, opening a project copy in a background instance, the render
// options of one frame, and the search for EPS or Illustrator footage.
//
// Every operation returns 0 on success, else the host's error code or 1,
// logs each failure, and runs on the host's main thread.
#pragma once

#include <stdint.h>

#include <string>

#include "HostApi.h"
#include "Vexo_ProjectCopyBeside.h"

// The content-modification date of a file in the form the cached frame
// files keep: 16-bit high seconds, 32-bit low seconds and a 16-bit fraction
// of seconds since 1 January 1904 (UTC), packed high to low into 64 bits.
// Zero when unknown.
typedef uint64_t PreviewFileDate;

// The content-modification date of a POSIX path; false when the file
// cannot be read.
bool previewFileDateOfPath(const char* posixPath, PreviewFileDate* date);

class PreviewAEGPHelper {
 public:
  PreviewAEGPHelper();
  virtual ~PreviewAEGPHelper();
  PreviewAEGPHelper(const PreviewAEGPHelper&) = delete;
  PreviewAEGPHelper& operator=(const PreviewAEGPHelper&) = delete;

  int assignActiveItem();
  int assignActiveComp();
  int assignActiveCompByID(A_long itemId);
  int closeProject();
  // Opens a project file (HFS path) and makes the composition with that id
  // active. Background instances only.
  int loadProject(const char* hfsPath, A_long compId);
  int determinePathToProject();
  int validateProject();
  // The host saves its project, unsaved changes or not, into the backup
  // path (owner-only): a file in the private temporary folder, or, when
  // that folder cannot be used, a copy in a private folder of the
  // preview's own beside the project (see Vexo_ProjectCopyBeside), which
  // is removed again by the next backupProject or when the helper goes (at
  // the end of the preview). When the host's save fails, copyNotSaved()
  // tells why, for the user.
  int backupProject();
  // Why the host could not save the copy in the last backupProject (the
  // copy's folder and the system's reason, see vexoCopySaveProblem);
  // empty when it could, or when backupProject failed before the save.
  const std::string& copyNotSaved() const { return m_copyNotSaved; }
  // Removes the copy beside the project that backupProject wrote, if any.
  void removeFallbackCopy();
  // The content-modification date of the project's file, the label of the
  // frames a preview caches: 0 (unknown) when the project has unsaved
  // changes, and also when the file at the project's path is gone or
  // cannot be read (logged as a warning, not a failure: the preview
  // renders the host's own copy of its project, never that file).
  int assignLastModifiedProjectFileTimeStamp();
  // Render options of one frame of the active composition; the caller
  // disposes of them.
  int getPopulatedRenderOptions(A_long frame, AEGP_RenderOptionsH* options);
  int updatePopulatedRenderOptions(A_long frame, AEGP_RenderOptionsH options);
  int extractFileIntoBuffer(const char* path, void* buffer, long n);
  int extractBufferIntoFile(const void* buffer, const char* path, long n);
  // Copies height rows of min(source, destination) row bytes; 1 when an
  // address is missing or the destination is smaller than its rows.
  int extractBufferIntoSharedMemory(const void* src, long srcRowBytes, void* dst, long dstRowBytes, long height,
                                    long dstSize);
  int doesProjectContainEPSFiles(bool* found);

  AEGP_ProjectH getProject() const { return m_project; }
  AEGP_ItemH getActiveItem() const { return m_activeItem; }
  AEGP_CompH getActiveComp() const { return m_activeComp; }
  const AEGP_TimeStamp& getProjectTimeStamp() const { return m_projectTimeStamp; }
  PreviewFileDate getProjectModificationDate() const { return m_projectModificationDate; }
  const AEGP_DownsampleFactor& getDownsampleFactor() const { return m_downsampleFactor; }
  double getFrameRate() const { return m_frameRate; }
  A_long getWidth() const { return m_width; }
  A_long getHeight() const { return m_height; }
  A_long getItemId() const { return m_itemId; }
  const std::string& getProjectDirectory() const { return m_projectDirectory; }
  const char* getProjectName() const { return m_projectName; }
  const char* getProjectPath() const { return m_projectPath; }
  const char* getBackupProjectPath() const { return m_backupProjectPath; }

 protected:
  AEGP_ProjectH m_project;
  AEGP_ItemH m_activeItem;
  AEGP_CompH m_activeComp;
  AEGP_TimeStamp m_projectTimeStamp;
  PreviewFileDate m_projectModificationDate;
  AEGP_DownsampleFactor m_downsampleFactor;
  double m_frameRate;
  A_long m_width;
  A_long m_height;
  A_long m_itemId;
  std::string m_projectDirectory;
  char m_projectName[48];
  char m_projectPath[260];
  char m_backupProjectPath[260];
  // The copy beside the project written by backupProject, when the
  // private temporary folder could not be used.
  Vexo_ProjectCopyBeside m_copyBeside;
  std::string m_copyNotSaved;
};
