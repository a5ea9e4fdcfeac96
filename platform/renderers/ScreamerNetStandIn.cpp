// Stand-in for ScreamerNet, LightWave's network renderer, in its
// single-machine mode as scenerelay starts it:
//
//   ScreamerNet -3 -d<content folder> <scene> <first> <end> <step>
//
// It prints its arguments and the size of its environment, reads the scene
// (the first line must be "LWSC"; "SaveRGBImagesPrefix", "RGBImageSaver",
// "SaveRGB" and "FrameSize" are used) and writes the frames. Its console
// lines are the ones our description "lightwave.xml" reads:
//
//   ScreamerNet stand-in <version>
//   argv[<i>]='<argument>'
//   Environment: <n> entries
//   Loading scene <scene>
//   Scene loaded.
//   Rendering frame <n>
//   Frame <n> saved: <file>
//   Render complete.
//   ERROR: <reason>
//
// A relative image prefix is taken inside the content folder; the file is
// the prefix, the four-digit frame number and the saver's extension (".png",
// ".tga" and ".tif" savers write those formats, any other saver PNG).
//
// Started with no argument at all, it is the CFM build: it takes its command
// line from the file "LWSN cmdLine" beside the program, where the content
// folder, the scene and the scene's image prefix are HFS paths
// ("Volume:folder:file"), and prints "Command line file: <path>" first.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MacPaths.h"
#include "StandIn.h"

extern char** environ;

namespace {

using standin::number;

const char kVersion[] = "9.6";

struct Scene {
  std::string prefix;
  std::string saver;
  bool saveRGB = false;
  int width = 320;
  int height = 240;
};

bool readScene(const std::string& path, Scene* scene, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open scene " + path;
    return false;
  }
  std::string line;
  bool firstLine = true;
  int depth = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (firstLine) {
      if (line != "LWSC") {
        *error = "not a scene file: " + path;
        return false;
      }
      firstLine = false;
      continue;
    }
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    std::string text = line.substr(start);
    if (text[0] == '{') {
      ++depth;
      continue;
    }
    if (text[0] == '}') {
      if (depth > 0) --depth;
      continue;
    }
    if (depth > 0) continue;
    size_t blank = text.find(' ');
    std::string key = text.substr(0, blank);
    std::string value = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    if (key == "SaveRGBImagesPrefix") scene->prefix = value;
    else if (key == "RGBImageSaver") scene->saver = value;
    else if (key == "SaveRGB") scene->saveRGB = atoi(value.c_str()) != 0;
    else if (key == "FrameSize") sscanf(value.c_str(), "%d %d", &scene->width, &scene->height);
  }
  if (firstLine) {
    *error = "not a scene file: " + path;
    return false;
  }
  return true;
}

std::string saverExtension(const std::string& saver) {
  size_t open = saver.rfind("(.");
  size_t close = saver.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return ".png";
  std::string ext = saver.substr(open + 1, close - open - 1);
  if (ext == ".png" || ext == ".tga" || ext == ".tif") return ext;
  return ".png";
}

// The words of a command line: blanks separate them outside double quotes;
// the quotes themselves are dropped.
std::vector<std::string> commandWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\n' || c == '\r' || c == '\t') && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// An HFS path of the CFM build's command line as a POSIX path; a text that
// is none is kept.
std::string posixOf(const std::string& hfs) {
  std::string posix;
  return MacHFSToPosix(hfs, &posix) ? posix : hfs;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = standin::optionsFileWords(argv[0]);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  standin::Options o;
  std::string error;
  if (!standin::takeOptions(&args, &o, &error)) {
    fprintf(stderr, "ERROR: %s\n", error.c_str());
    return 2;
  }
  standin::startUp(o);

  // No argument: the CFM build and its command-line file.
  const bool cfm = argc == 1 && args.empty();
  std::string commandFile;
  if (cfm) {
    std::string program = argv[0];
    size_t slash = program.rfind('/');
    commandFile = (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) + "/LWSN cmdLine";
    std::ifstream in(commandFile, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    args = commandWords(text);
  }

  standin::say(o, "ScreamerNet stand-in %s", kVersion);
  if (cfm) standin::say(o, "Command line file: %s", commandFile.c_str());
  for (int i = 0; i < argc; ++i) standin::say(o, "argv[%d]='%s'", i, argv[i]);
  int envCount = 0;
  for (char** e = environ; e && *e; ++e) ++envCount;
  standin::say(o, "Environment: %d entries", envCount);

  // -3 -d<content> <scene> <first> <end> <step>
  std::string content = ".";
  std::vector<std::string> positional;
  bool mode3 = false;
  for (const std::string& a : args) {
    if (a == "-3") mode3 = true;
    else if (a.compare(0, 2, "-d") == 0) content = a.size() > 2 ? a.substr(2) : ".";
    else positional.push_back(a);
  }
  int first = 0, end = 0, step = 1;
  if (!mode3 || positional.size() != 4 || !number(positional[1], &first) || !number(positional[2], &end) ||
      !number(positional[3], &step)) {
    standin::say(o, "ERROR: usage: ScreamerNet -3 -d<content folder> <scene> <first> <end> <step>");
    return 1;
  }
  if (step < 1 || end < first) {
    standin::say(o, "ERROR: bad frame range %d %d %d", first, end, step);
    return 1;
  }
  if (cfm) content = posixOf(content);
  const std::string scenePath = cfm ? posixOf(positional[0]) : positional[0];
  standin::say(o, "Loading scene %s", scenePath.c_str());
  Scene scene;
  if (!readScene(scenePath, &scene, &error)) {
    standin::say(o, "ERROR: %s", error.c_str());
    return 1;
  }
  standin::say(o, "Scene loaded.");
  std::string prefix = scene.prefix;
  if (cfm && prefix.find(':') != std::string::npos && prefix[0] != '/') prefix = posixOf(prefix);
  if (!prefix.empty() && prefix[0] != '/') prefix = content + "/" + prefix;
  if (scene.saveRGB && scene.prefix.empty()) {
    standin::say(o, "ERROR: the scene names no image prefix");
    return 1;
  }
  for (int frame = first; frame <= end; frame += step) {
    standin::sayLongLine(o);
    standin::say(o, "Rendering frame %d", frame);
    if (frame == o.errorAt) {
      standin::say(o, "ERROR: rendering failed at frame %d", frame);
      return 1;
    }
    if (scene.saveRGB) {
      char number[32];
      snprintf(number, sizeof number, "%04d", frame);
      std::string file = prefix + number + saverExtension(scene.saver);
      if (!standin::writeFrame(file, scene.width, scene.height, frame, &error)) {
        standin::say(o, "ERROR: %s", error.c_str());
        return 1;
      }
      standin::say(o, "Frame %d saved: %s", frame, file.c_str());
    }
    standin::frameDelay(o);
  }
  if (!o.noCompletion) standin::say(o, "Render complete.");
  return o.exitStatus;
}
