// scenerelay: the adapter between the external-renderer machinery and
// ScreamerNet.
//
//   scenerelay <launch | launch_cfm | rqinfo> [options] input_scene
//
// launch: reads the scene, applies the frame range, image prefix, image
// format and resolution given as options, writes the changed scene (to -o,
// else to a new private temporary file) and replaces itself by ScreamerNet
// (-t) started on it with an empty environment:
//   <target> -3 -d<content folder> <scene> <first> <end> <step>
// launch_cfm: the same for a CFM build of ScreamerNet, which takes its
// command line from the file "LWSN cmdLine" beside it (HFS paths, relative
// ones taken below the working folder; the content folder the volume
// "/Volumes/Macintosh HD") and is started with no other argument.
// rqinfo: writes the scene's own frame range, step and image prefix to the
// XML file named by -t (a prefix holding a control character, which XML
// cannot carry, is refused).
//
// The input scene must be a regular file of bounded size whose first line
// is "LWSC" (a named pipe, a device or an endless first line is refused
// before it can block or fill memory).
//
// Option values holding control characters are refused: a line break would
// add lines of its own to the scene. A private scene file goes away once
// the renderer has ended; the rqinfo file and the command-line file are
// written whole or not at all.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "LWScene.h"
#include "ScenerelayTools.h"

namespace {

enum Mode { kModeLaunch, kModeLaunchCFM, kModeRQInfo };

void banner() { printf("\nScenerelay v1.0\nCommand line adapter/parser for NewTek Lightwave\n"); }

void usage() {
  banner();
  fputs("\nusage: scenerelay [-sepofvhki] (launch | launch_cfm | rqinfo) -t <target> input_scene", stdout);
  fputs("\n\t[-t <target app or xml output> ]", stdout);
  fputs("\n\t[-c <content dir>]", stdout);
  fputs("\n\t[-e <end frame> ]", stdout);
  fputs("\n\t[-p <frame step> ]", stdout);
  fputs("\n\t[-o <output scene file> ]", stdout);
  fputs("\n\t[-f <save file prefix> ]", stdout);
  fputs("\n\t[-v <vertical resolution (also affects mask) >]", stdout);
  fputs("\n\t[-h <horizontal resolution (also affects mask) >]", stdout);
  fputs("\n\t[-k <jpg | psd32 | psd24 | png24 | png32 | tga24 | tga32 | tiff24 | tiff32> ]", stdout);
  fputs("\n\n", stdout);
  fflush(stdout);
}

bool GetImageTypeForInput(const char* value, std::string* out) {
  static const char* const kTable[][2] = {
      {"TGA24", "LW_TGA24(.tga)"},       {"TGA32", "LW_TGA32(.tga)"},     {"TIFF24", "LW_TIFF24(.tif)"},
      {"TIFF32", "LW_TIFF32(.tif)"},     {"PSD32", "LW_PShop32(.psd)"},   {"PSD24", "LW_PShop24(.psd)"},
      {"PNG24", "LW_PNG24(.png)"},       {"PNG32", "LW_PNG32(.png)"},     {"JPG", "LW_JPEG(.jpg)"},
  };
  for (const auto& row : kTable) {
    if (strcmp(value, row[0]) == 0) {
      *out = row[1];
      return true;
    }
  }
  return false;
}

std::string xmlEscaped(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += *p; break;
    }
  }
  return out;
}

// True when the text holds a byte that an XML document cannot hold: a
// control character other than a tab (line feeds and carriage returns never
// reach a value), or a zero byte.
bool XmlCannotCarry(const std::string& text) {
  for (unsigned char c : text)
    if (c < 32 && c != '\t') return true;
  return false;
}

// Writes the scene's own frame range, step and image prefix. Every value
// is read before the file is touched, so a missing one, or a prefix that
// XML cannot carry (their exception passes through), leaves no half-written
// file; false when the file could not be written.
bool WriteRQInfo(const char* target, const LWScene& scene) {
  char numbers[256];
  const int first = scene.getFirstFrame();
  const int end = scene.getEndFrame();
  const int step = scene.getFrameStep();
  snprintf(numbers, sizeof numbers, "<startframe>%d</startframe>\n<endframe>%d</endframe>\n<framestep>%d</framestep>\n",
           first, end, step);
  std::string text = "<?xml version=\"1.0\" ?>\n<rqinfo version=\"1.0\" source=\"scenerelay\">\n";
  text += numbers;
  // XML cannot carry control characters, not even as references: a prefix
  // holding one is refused rather than written into a document that no
  // reader would take.
  scene.getValueForProperty("SaveRGBImagesPrefix");  // throws when there is none
  const std::string& prefix = scene.getProperty("SaveRGBImagesPrefix")->value;
  if (XmlCannotCarry(prefix)) throw LWScenePropertyAccessException("The image prefix holds a control character.");
  text += "<savename>" + xmlEscaped(prefix.c_str()) + "</savename>\n";
  text += "</rqinfo>\n";
  return ScenerelayWriteWhole(target, text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return -1;
  }
  // No mode begins with "-": a user asking for help gets the usage text.
  if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
    usage();
    return 0;
  }
  Mode mode;
  if (strcasecmp(argv[1], "launch") == 0) mode = kModeLaunch;
  else if (strcasecmp(argv[1], "launch_cfm") == 0) mode = kModeLaunchCFM;
  else if (strcasecmp(argv[1], "rqinfo") == 0) mode = kModeRQInfo;
  else {
    banner();
    printf("\nScenerelay: ERROR: Unknown mode '%s'\n\n", argv[1]);
    fflush(stdout);
    return 1;
  }

  // Options from the second argument on; the first word that is not an
  // option ends them ("+": no reordering, so later words stay untouched).
  std::string content, width, height, outputScene, target;
  std::vector<std::pair<std::string, std::string>> overrides;
  int optArgc = argc - 1;
  char** optArgv = argv + 1;
  optind = 1;
  int c;
  while ((c = getopt(optArgc, optArgv, "+s:e:p:i:o:f:k:h:v:t:c:")) != -1) {
    if (c != '?' && c != ':' && optarg && ScenerelayHasControlCharacter(optarg)) {
      fprintf(stderr, "\nScenerelay: ERROR: The value of option -%c holds a control character.\n\n", c);
      return 1;
    }
    switch (c) {
      case 's': overrides.emplace_back("FirstFrame", optarg); break;
      case 'e': overrides.emplace_back("LastFrame", optarg); break;
      case 'p': overrides.emplace_back("FrameStep", optarg); break;
      case 'f': {
        // A CFM build of ScreamerNet takes host-style paths (a relative
        // value lies below the working folder); a value that has none (an
        // empty one) is kept as given.
        std::string prefix = optarg, hfs;
        if (mode == kModeLaunchCFM && PosixToHFS(prefix, &hfs)) prefix = hfs;
        overrides.emplace_back("SaveRGBImagesPrefix", prefix);
        break;
      }
      case 'k': {
        std::string saver;
        if (GetImageTypeForInput(optarg, &saver)) overrides.emplace_back("RGBImageSaver", saver);
        break;
      }
      case 'h': width = optarg; break;
      case 'v': height = optarg; break;
      case 'o': outputScene = optarg; break;
      case 't': target = optarg; break;
      case 'c': content = optarg; break;
      default: usage(); break;  // -i, an unknown option or a missing value
    }
  }
  overrides.emplace_back("SaveRGB", "1");
  if (!width.empty() && !height.empty()) {
    std::string size = width + " " + height;
    overrides.emplace_back("FrameSize", size);
    overrides.emplace_back("GlobalFrameSize", size);
    overrides.emplace_back("MaskPosition", "0 0 " + size);
    overrides.emplace_back("GlobalMaskPosition", "0 0 " + size);
  }

  if (optind >= optArgc) {
    banner();
    printf("\nScenerelay: ERROR: Missing input.\n\n");
    fflush(stdout);
    return 255;
  }
  std::string input = optArgv[optind];
  if (target.empty()) {
    fprintf(stderr, "\nScenerelay: ERROR: Missing target.\n\n");
    return 255;
  }
  // Every failure from here on ends the run with an error line and a
  // non-zero status, so the caller can tell it from a render.
  try {
    // The private scene file, with its watcher, is made before the scene
    // is read: the watcher, a copy of this program, stays small. A scene
    // that then fails to load leaves nothing behind: the watcher removes
    // the file when this program ends.
    if (mode != kModeRQInfo && outputScene.empty()) outputScene = ScenerelayMakePrivateSceneFile();
    LWSceneParser parser;
    LWScene scene;
    parser.loadSceneFile(input.c_str(), &scene, LW_SCENE_PARSER_DETAIL_FULL);

    if (mode == kModeRQInfo) {
      if (!WriteRQInfo(target.c_str(), scene)) {
        fprintf(stderr, "\nError writing RQInfo control\n\n");
        return 1;
      }
      return 0;
    }

    for (const auto& o : overrides) {
      try {
        scene.updateProperty(o.first, o.second);
      } catch (const LWScenePropertyAccessException&) {
        LWSceneProperty* p = new LWSceneProperty(o.first, LW_SCENE_PROPERTY_KEY_VALUE);
        p->value = o.second;
        scene.addProperty(p);
      }
    }
    LWSceneWriter writer(&scene);
    writer.writeScene(outputScene.c_str());

    if (mode == kModeLaunchCFM) {
      char quoted[3072];
      snprintf(quoted, sizeof quoted, "\"%s\"", target.c_str());
      size_t slash = target.rfind('/');
      if (slash != std::string::npos) {
        const std::string folder = target.substr(0, slash);
        const int step = scene.getFrameStep();
        const int end = scene.getEndFrame();
        const int first = scene.getFirstFrame();
        if (!WriteLWSNCmdLine(folder.c_str(), kScenerelayCFMContentVolume, outputScene.c_str(), first, end, step))
          fputs("\nScenerelay: ERROR: could not write LWSN CmdLine.", stderr);
      }
      launchApp(kScenerelayCFMLauncher, quoted);
      fprintf(stderr, "\nScenerelay: ERROR: could not start %s: %s\n\n", target.c_str(), strerror(errno));
      return 1;
    }

    if (content.empty()) content = ScenerelayFolderOf(input);
    char first[51], end[51], step[51];
    snprintf(first, sizeof first, "%d", scene.getFirstFrame());
    snprintf(end, sizeof end, "%d", scene.getEndFrame());
    snprintf(step, sizeof step, "%d", scene.getFrameStep());
    std::string contentArgument = "-d" + content;
    char* args[] = {const_cast<char*>(target.c_str()), const_cast<char*>("-3"),
                    const_cast<char*>(contentArgument.c_str()), const_cast<char*>(outputScene.c_str()), first, end,
                    step, nullptr};
    char* environment[] = {nullptr};
    fflush(stdout);
    fflush(stderr);
    execve(target.c_str(), args, environment);
    fprintf(stderr, "\nScenerelay: ERROR: could not start %s: %s\n\n", target.c_str(), strerror(errno));
    return 1;
  } catch (const std::exception& e) {
    fprintf(stderr, "\nScenerelay: ERROR: %s\n\n", e.what());
    return 1;
  }
}
