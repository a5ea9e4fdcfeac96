// What the two stand-in renderers share: the options that make them fail in
// the ways a real renderer can, the console they print to, and the frames
// they draw and write (PNG, TIFF or TGA, chosen by the file's extension).
//
// Options come first from the file "<program path>.options" when it exists
// (blank-separated words, as on a command line), then from the command
// line; ScreamerNet is started with a fixed argument list and an empty
// environment, so the file is how a test sets it up.
//
//   --delay-ms N       wait N ms after each frame
//   --error-at K       print the error line at frame K and exit with 1
//   --no-completion    end without the completion line
//   --stderr           print every line on standard error
//   --long-line N      print a line of N characters before each frame line
//   --silent-ms N      print nothing during the first N ms
//   --ignore-sigterm   keep running on SIGTERM
//   --exit-status N    the exit status of a run that ends normally
//   --quiet            print nothing at all (frames are still written)
#pragma once

#include <string>
#include <vector>

namespace standin {

struct Options {
  int delayMs = 0;
  int errorAt = -1;
  bool noCompletion = false;
  bool useStderr = false;
  int longLine = 0;
  int silentMs = 0;
  bool ignoreSigterm = false;
  int exitStatus = 0;
  bool quiet = false;
};

// Takes the stand-in options out of args (the remaining words stay, in
// order). False with a message in error for a bad option value.
bool takeOptions(std::vector<std::string>* args, Options* options, std::string* error);

// The words of "<program>.options", when that file exists.
std::vector<std::string> optionsFileWords(const std::string& program);

// Applies the options that act at start: SIGTERM, the silent start.
void startUp(const Options& options);

// One console line (a line feed is added), flushed at once.
void say(const Options& options, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The filler line of --long-line, when set.
void sayLongLine(const Options& options);
void frameDelay(const Options& options);

// Draws frame n (width x height, 8-bit RGB) and writes it to path in the
// format its extension names (".png", ".tif"/".tiff", ".tga"; anything else
// is written as PNG). False with a reason in error.
bool writeFrame(const std::string& path, int width, int height, int frame, std::string* error);

// "<prefix>" with the frame number: "[#]" in the prefix is replaced by the
// four-digit number; otherwise the number goes before the extension of the
// last path component, or at the end followed by defaultExtension.
std::string frameFileName(const std::string& prefix, int frame, const std::string& defaultExtension);

// A whole decimal number from -1000000 to 1000000 and nothing else; false
// leaves value as it was.
bool number(const std::string& text, int* value);

}  // namespace standin
