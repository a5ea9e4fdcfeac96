// Project files and descriptions nested or repeated past comphost's bounds
// are refused by a real comphost process with an error naming the file, and
// the host goes on with the next action; inputs exactly at a bound get past
// it. Revert reads through the same reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Commands.h"
#include "HostProjectTestSupport.h"
#include "ProjectJson.h"
#include "Projects.h"
#include "TestHome.h"

using namespace comphost;

namespace {

std::map<std::string, std::string> hostEnv() {
  return {{"XDG_CONFIG_HOME", testhome::makeTempDir("config")}, {"QT_QPA_PLATFORM", "offscreen"},
          {"COMPHOST_RELEASE", ""}, {"COMPHOST_PLUGINS", ""}, {"COMPHOST_SUITES", ""}, {"COMPHOST_LOG", ""},
          {"AMBREL_UI_SCRIPT", ""}};
}

// ---- Editing a saved project file ---------------------------------------------------

uint32_t getBe32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint32_t(uint8_t(b[at + 3]));
}
std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string chunk(const char* id, const std::string& body) {
  std::string s = std::string(id, 4) + be32(uint32_t(body.size())) + body;
  if (body.size() & 1) s += '\0';
  return s;
}

// The file with the top-level list of that type holding body instead, its
// chunks appended after the file's own.
std::string withList(const std::string& file, const char* type, const std::string& body,
                     const std::string& appended = "") {
  std::string out = file.substr(0, 12);
  for (size_t pos = 12; pos < file.size();) {
    const uint32_t size = getBe32(file, pos + 4);
    const size_t next = pos + 8 + size + (size & 1);
    if (file.compare(pos, 4, "LIST") == 0 && file.compare(pos + 8, 4, type) == 0) {
      out += "LIST" + be32(uint32_t(4 + body.size())) + type + body;
    } else {
      out += file.substr(pos, next - pos);
    }
    pos = next;
  }
  out += appended;
  return out.replace(4, 4, be32(uint32_t(out.size() - 8)));
}

// The body of the top-level list of that type, after its type.
std::string listBody(const std::string& file, const char* type) {
  for (size_t pos = 12; pos < file.size();) {
    const uint32_t size = getBe32(file, pos + 4);
    if (file.compare(pos, 4, "LIST") == 0 && file.compare(pos + 8, 4, type) == 0) return file.substr(pos + 12, size - 4);
    pos += 8 + size + (size & 1);
  }
  return "";
}

// Chunks as comphost counts them: every chunk and list, the opaque
// "btdk" list as one.
size_t countChunks(const std::string& file, size_t begin, size_t end) {
  size_t n = 0;
  for (size_t pos = begin; pos < end;) {
    const uint32_t size = getBe32(file, pos + 4);
    ++n;
    if (file.compare(pos, 4, "LIST") == 0 && file.compare(pos + 8, 4, "btdk") != 0)
      n += countChunks(file, pos + 12, pos + 8 + size);
    pos += 8 + size + (size & 1);
  }
  return n;
}

std::string nestedArrays(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Item records of a chain of folders below the root folder (id 1), each in
// the one before it.
std::string folderChain(int levels) {
  std::string records;
  for (int k = 0; k < levels; ++k) {
    records += chunk("CHit", "{\"id\":" + std::to_string(1000 + k) + ",\"name\":\"f\",\"parent\":" +
                                 std::to_string(k == 0 ? 1 : 999 + k) + ",\"type\":\"folder\"}");
  }
  return records;
}

// Item records of a chain of compositions below the root folder, each
// showing the next one as its layer; with `closed`, the last one shows the
// first, so that every one holds itself.
std::string compChain(int levels, bool closed = false) {
  std::string records;
  for (int k = 0; k < levels; ++k) {
    const int next = k + 1 < levels ? 5000 + k + 1 : closed ? 5000 : 0;
    const std::string layers = next ? R"({"id":)" + std::to_string(100000 + k) + R"(,"source":)" +
                                          std::to_string(next) + "}"
                                    : "";
    records += chunk("CHit", R"({"id":)" + std::to_string(5000 + k) +
                                 R"(,"name":"c","parent":1,"type":"comp","width":8,"height":8,"frameRate":25,)"
                                 R"("duration":1,"layers":[)" + layers + "]}");
  }
  return records;
}

// A description of a chain of folders, the innermost one empty.
std::string folderDescription(int levels) {
  std::string open, close;
  for (int k = 0; k < levels - 1; ++k) {
    open += R"({"type": "folder", "name": "f", "items": [)";
    close += "]}";
  }
  return R"({"items": [)" + open + R"({"type": "folder", "name": "innermost"})" + close + "]}";
}

// A saved project (eight items below the root folder, three render items).
std::string goodFile(const std::string& dir) {
  auto h = hptest::makeHost();
  std::string error;
  Projects& projects = (*h)->projects();
  EXPECT_TRUE(projects.newFromDescription(hptest::dataPath("full.json"), &error)) << error;
  EXPECT_TRUE(projects.saveAs(dir + "/good.aep", &error)) << error;
  return hptest::readBytes(dir + "/good.aep");
}

TEST(ProjectLimitsProcess, DeepAndCrowdedFilesAreRefusedAndTheBoundsStillOpen) {
  const std::string dir = testhome::makeTempDir("limits");
  const std::string good = goodFile(dir);
  ASSERT_FALSE(good.empty());
  const std::string model = listBody(good, "CHpj");
  const size_t chunks = countChunks(good, 12, good.size());
  // comphost's chunk bound (kHostProjectMaxChunks in its project-file code).
  const size_t kHostProjectMaxChunks = 1000000;
  // A record of the model holds 64 levels; an item record is an object, so
  // its value may hold 63.
  auto item = [](const std::string& value) {
    return chunk("CHit", R"({"id":99,"name":"deep","parent":1,"type":"solid","x":)" + value + "}");
  };
  struct Case {
    const char* name;
    std::string action;  // "open" or "new"
    std::string bytes;
    std::string result;  // what follows "=> " on the script's line
  };
  const std::string opened = "ok: 9 items, 3 render items";
  const Case cases[] = {
      {"render queue 100000 deep", "open", withList(good, "CHrx", chunk("CHrj", nestedArrays(100000))),
       "the project's model cannot be read: the render queue's record: nested deeper than 64 levels"},
      {"render queue 65 deep", "open", withList(good, "CHrx", chunk("CHrj", nestedArrays(65))),
       "the render queue's record: nested deeper than 64 levels"},
      {"render queue 64 deep", "open", withList(good, "CHrx", chunk("CHrj", nestedArrays(64))),
       "renderQueue[0]: expected a render-queue item object"},
      {"item record 100000 deep", "open", withList(good, "CHpj", model + item(nestedArrays(100000))),
       "the project's model cannot be read: item record 10: nested deeper than 64 levels"},
      {"item record 64 deep", "open", withList(good, "CHpj", model + item(nestedArrays(63))),
       "items[4]: unknown key \"x\""},
      {"folders 30000 deep", "open", withList(good, "CHpj", model + folderChain(30000)),
       "the project's model cannot be read: folders nested deeper than 1000 levels"},
      {"folders 1001 deep", "open", withList(good, "CHpj", model + folderChain(1001)),
       "folders nested deeper than 1000 levels"},
      {"folders 1000 deep", "open", withList(good, "CHpj", model + folderChain(1000)),
       "ok: 1009 items, 3 render items"},
      {"compositions 100000 deep", "open", withList(good, "CHpj", model + compChain(100000)),
       "items[4]: compositions nested deeper than 1000 levels"},
      {"compositions 1001 deep", "open", withList(good, "CHpj", model + compChain(1001)),
       "items[4]: compositions nested deeper than 1000 levels"},
      {"compositions 1000 deep", "open", withList(good, "CHpj", model + compChain(1000)),
       "ok: 1009 items, 3 render items"},
      {"compositions in a 100000 ring", "open", withList(good, "CHpj", model + compChain(100000, true)),
       "items[4].layers[0].source: a composition cannot hold itself (through \"c\")"},
      {"one chunk too many", "open", withList(good, "CHpj", model, std::string((kHostProjectMaxChunks - chunks + 1) * 8, '\0')),
       "more than 1000000 chunks"},
      {"chunks at the bound", "open", withList(good, "CHpj", model, std::string((kHostProjectMaxChunks - chunks) * 8, '\0')),
       opened},
      {"description 100000 deep", "new", "{\"x\": " + nestedArrays(100000) + "}",
       "nested deeper than " + std::to_string(kMaxDescriptionDepth) + " levels"},
      {"description one level too deep", "new", "{\"x\": " + nestedArrays(kMaxDescriptionDepth) + "}",
       "nested deeper than " + std::to_string(kMaxDescriptionDepth) + " levels"},
      {"description at the bound", "new", "{\"x\": " + nestedArrays(kMaxDescriptionDepth - 1) + "}",
       "unknown key \"x\""},
      {"description folders 1001 deep", "new", folderDescription(1001),
       "items[0].items[0].items[0].items[0].(993 levels).items[0].items[0].items[0].items[0]: "
       "folders nested deeper than 1000 levels"},
      {"description folders 1000 deep", "new", folderDescription(1000), "ok: 1001 items, 0 render items"},
  };
  // One host takes every file in turn; it opens the good file first, and
  // each refusal leaves the host running for the next line.
  std::string script = "open " + dir + "/good.aep\n";
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.name + (c.action == "open" ? ".aep" : ".json");
    ASSERT_TRUE(testhome::writeFile(path, c.bytes)) << path;
    script += c.action + " " + path + "\n";
  }
  script += "open " + dir + "/good.aep\nquit\n";
  hosttest::ProcessResult r = hosttest::runProcess(
      {COMPHOST_PATH, "-noui", "--plugins", testhome::makeTempDir("plugins")}, hostEnv(), script, 240);
  ASSERT_FALSE(r.timedOut) << r.out;
  int failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + (c.action == "open" ? ".aep" : ".json");
    const bool ok = c.result.compare(0, 4, "ok: ") == 0;
    failures += ok ? 0 : 1;
    const std::string line = c.action + " " + path + " => " + (ok ? c.result : "error: " + path + ": ");
    EXPECT_TRUE(hosttest::contains(r.out, line)) << line << "\n" << r.out.substr(0, 4000);
    // The error's text on that line.
    if (!ok) {
      const size_t at = r.out.find(line);
      const size_t end = r.out.find('\n', at);
      EXPECT_NE(std::string::npos, r.out.substr(at, end - at).find(c.result)) << r.out.substr(at, end - at);
    }
  }
  EXPECT_TRUE(hosttest::hasLine(r.out, "open " + dir + "/good.aep => " + opened)) << r.out.substr(0, 4000);
  EXPECT_TRUE(hosttest::hasLine(r.out, "quit => ok")) << r.out.substr(0, 4000);
  // Every refusal is an action that failed, and nothing else failed.
  size_t errors = 0;
  for (size_t at = r.out.find(" => error: "); at != std::string::npos; at = r.out.find(" => error: ", at + 1)) ++errors;
  EXPECT_EQ(size_t(failures), errors);
  EXPECT_EQ(2, r.status) << r.err.substr(0, 4000);
}

// Revert reads the project's own file again through the same reader: a file
// that became too deep since it was opened is refused and the open project
// stays.
TEST(ProjectLimitsProcess, RevertRefusesAFileThatBecameTooDeep) {
  const std::string dir = testhome::makeTempDir("revert");
  const std::string good = goodFile(dir);
  auto h = hptest::makeHost();
  Projects& projects = (*h)->projects();
  std::string error;
  ASSERT_TRUE(projects.open(dir + "/good.aep", &error)) << error;
  const Project* before = &projects.current();
  const std::string deep[] = {
      withList(good, "CHrx", chunk("CHrj", nestedArrays(100000))),
      withList(good, "CHpj", listBody(good, "CHpj") + folderChain(30000)),
      withList(good, "CHpj", listBody(good, "CHpj") + compChain(1001)),
  };
  for (const std::string& bytes : deep) {
    ASSERT_TRUE(testhome::writeFile(dir + "/good.aep", bytes));
    Commands::Outcome outcome;
    EXPECT_NE(A_Err_NONE, (*h)->commands().dispatch(7, &outcome)) << outcome.hostAction;
    EXPECT_EQ(before, &projects.current());
    EXPECT_EQ(dir + "/good.aep", projects.current().path);
  }
  ASSERT_TRUE(testhome::writeFile(dir + "/good.aep", good));
  Commands::Outcome outcome;
  EXPECT_EQ(A_Err_NONE, (*h)->commands().dispatch(7, &outcome)) << outcome.hostAction;
  EXPECT_EQ("Revert: " + dir + "/good.aep, 9 items, 3 render items", outcome.hostAction);
}

}  // namespace
