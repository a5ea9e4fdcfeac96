// Movie files through FFmpeg's libraries: the host writes QuickTime movies
// whose frames are PNG pictures (lossless, 8 or 16 bits per channel, with or
// without alpha; the PNG files made here, deflated by libdeflate), and reads
// movies of any codec the libraries decode.
#pragma once

#include <memory>
#include <string>

#include "ImageFiles.h"
#include "Pixels.h"

namespace comphost {

class MovieWriter {
 public:
  MovieWriter();
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // frameDuration: seconds per frame as value / scale. deep: 16-bit samples.
  bool open(const std::string& path, A_long width, A_long height, const A_Time& frameDuration,
            Channels channels, bool deep, std::string* error);
  // Frames of the opened size; straight colour.
  bool addFrame(const PixelBuffer& frame, std::string* error);
  // Writes the movie's index; the file is complete only after this.
  bool close(std::string* error);
  // Drops an unfinished movie (the file is removed, unless the caller
  // removes it: see setRemovesFile).
  void abandon();
  // false: a movie that fails or is dropped is left for the caller to
  // remove, for a path that is valid only while the caller holds something
  // open (a path through a folder descriptor).
  void setRemovesFile(bool removes) { removesFile_ = removes; }
  // The name the error texts give the movie instead of the path it was
  // opened at (empty: that path).
  void setShownName(const std::string& name) { shownName_ = name; }
  long framesWritten() const { return frames_; }
  // Threads that deflate frames for the next open, each holding one frame
  // in flight: 0 (the default) one per core; 1 deflates on the calling
  // thread.
  void setEncoderThreads(int threads) { encoderThreads_ = threads < 0 ? 0 : threads; }

 private:
  struct State;
  std::unique_ptr<State> s_;
  std::string path_;
  std::string shownName_;
  bool removesFile_ = true;
  Channels channels_ = Channels::RGB;
  bool deep_ = false;
  long frames_ = 0;
  int encoderThreads_ = 0;
};

class MovieReader {
 public:
  MovieReader();
  ~MovieReader();
  MovieReader(const MovieReader&) = delete;
  MovieReader& operator=(const MovieReader&) = delete;

  bool open(const std::string& path, std::string* error);
  A_long width() const { return width_; }
  A_long height() const { return height_; }
  long frameCount() const { return frames_; }
  // Seconds per frame (value / scale) of the video stream.
  A_Time frameDuration() const { return frameDuration_; }
  // Frame n (0-based, clamped to the movie) as a premultiplied image.
  bool frame(long n, Image* out, std::string* error);

 private:
  bool decodeNext(std::string* error);
  bool rewind(std::string* error);

  struct State;
  std::unique_ptr<State> s_;
  A_long width_ = 0;
  A_long height_ = 0;
  long frames_ = 0;
  A_Time frameDuration_ = {1, 25};
  long current_ = -1;  // index of the frame decoded last
};

// Size, frame count and frame duration of a movie file.
bool probeMovie(const std::string& path, A_long* width, A_long* height, long* frames, A_Time* frameDuration);

}  // namespace comphost
