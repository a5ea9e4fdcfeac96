// Stand-in for the Cinema 4D command-line renderer. Its console lines are
// the ones our description "cinema4d.xml" reads:
//
//   Cinema4D stand-in <version>
//   Loading scene <scene>
//   Rendering frame <n>
//   Frame <n> written to <file>
//   Rendering successful: <count> frames
//   Error: <reason>
//
//   Cinema4D [-nogui] -render <scene> -frame <first> [<last> [<step>]]
//            -oimage <file prefix> [-oresolution <width> <height>] [stand-in options]
//
// Frames go to the prefix with a four-digit frame number ("[#]" in the
// prefix marks where; otherwise before its extension, or ".png" is added).
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "StandIn.h"

namespace {

using standin::number;

const char kVersion[] = "10.5";

bool isNumber(const std::string& text) {
  int ignored;
  return number(text, &ignored);
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argv[0];
  std::vector<std::string> args = standin::optionsFileWords(program);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  standin::Options o;
  std::string error;
  if (!standin::takeOptions(&args, &o, &error)) {
    fprintf(stderr, "Error: %s\n", error.c_str());
    return 2;
  }
  standin::startUp(o);

  std::string scene, prefix;
  int first = 0, last = 0, step = 1, width = 320, height = 240;
  bool haveFrames = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-nogui") continue;
    if (a == "-render" && i + 1 < args.size()) {
      scene = args[++i];
    } else if (a == "-oimage" && i + 1 < args.size()) {
      prefix = args[++i];
    } else if (a == "-frame" && i + 1 < args.size() && number(args[i + 1], &first)) {
      ++i;
      last = first;
      haveFrames = true;
      if (i + 1 < args.size() && isNumber(args[i + 1])) number(args[++i], &last);
      if (i + 1 < args.size() && isNumber(args[i + 1])) number(args[++i], &step);
    } else if (a == "-oresolution" && i + 2 < args.size() && number(args[i + 1], &width) &&
               number(args[i + 2], &height)) {
      i += 2;
    } else {
      standin::say(o, "Error: unknown argument '%s'", a.c_str());
      return 1;
    }
  }

  standin::say(o, "Cinema4D stand-in %s", kVersion);
  if (scene.empty()) {
    standin::say(o, "Error: no scene given (-render)");
    return 1;
  }
  struct stat st;
  if (stat(scene.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    standin::say(o, "Error: cannot open scene %s", scene.c_str());
    return 1;
  }
  if (prefix.empty()) {
    standin::say(o, "Error: no output given (-oimage)");
    return 1;
  }
  if (!haveFrames) last = first = 0;
  if (step < 1 || last < first) {
    standin::say(o, "Error: bad frame range %d %d %d", first, last, step);
    return 1;
  }
  standin::say(o, "Loading scene %s", scene.c_str());
  int count = 0;
  for (int frame = first; frame <= last; frame += step) {
    standin::sayLongLine(o);
    standin::say(o, "Rendering frame %d", frame);
    if (frame == o.errorAt) {
      standin::say(o, "Error: rendering failed at frame %d", frame);
      return 1;
    }
    std::string file = standin::frameFileName(prefix, frame, ".png");
    if (!standin::writeFrame(file, width, height, frame, &error)) {
      standin::say(o, "Error: %s", error.c_str());
      return 1;
    }
    standin::say(o, "Frame %d written to %s", frame, file.c_str());
    ++count;
    standin::frameDelay(o);
  }
  if (!o.noCompletion) standin::say(o, "Rendering successful: %d frames", count);
  return o.exitStatus;
}
