// The queue files' reader against its oracle (fuzz/StoreRenderQueueOracle.h),
// replayed here on every build: the fuzz target's seed corpus, and each of
// its files with every line left out in turn, every line repeated in turn
// and a "\t{" put after every line in turn (each brace missing or stray
// wherever it stands, each record lost or doubled), a NUL byte, a line
// at the line bound, and items repeating an identifier. Every file is
// either taken with each item whole, none joined and none lost, each
// record of an item still its own, through a load, a commit and streamed
// rewrites, or refused, told and left as it was.
#include <dirent.h>

#include <string>
#include <vector>

#include "StoreRenderQueueOracle.h"
#include "StoreTestSupport.h"
#include "TarkuPISSConfig.h"
#include "TarkuPISSRenderQueue.h"

namespace {

using storetest::StoreTest;

using QueueReaderOracle = storetest::QueueFilesTest;

std::vector<std::string> corpus() {
  std::vector<std::string> out;
  const std::string folder = STORE_QUEUE_CORPUS;
  if (DIR* d = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(testhome::readFile(folder + "/" + e->d_name));
    closedir(d);
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

TEST_F(QueueReaderOracle, EveryFileIsTakenWholeOrRefusedAndLeftAsItIs) {
  const std::vector<std::string> seeds = corpus();
  ASSERT_GE(seeds.size(), 4u);
  std::vector<std::string> texts;
  int refused = 0, taken = 0;
  for (const std::string& seed : seeds) {
    texts.push_back(seed);
    const std::vector<std::string> lines = queueoracle::splitLines(seed);
    for (size_t i = 0; i < lines.size(); ++i) {
      std::vector<std::string> without = lines, twice = lines, stray = lines;
      without.erase(without.begin() + static_cast<long>(i));
      twice.insert(twice.begin() + static_cast<long>(i), lines[i]);
      stray.insert(stray.begin() + static_cast<long>(i) + 1, "\t{");
      texts.push_back(joined(without));
      texts.push_back(joined(twice));
      texts.push_back(joined(stray));
    }
  }
  const std::string item = "{\n\tKeyValuePair string\tName a\n\t{\n\t\t{\n\t\t\tO string\tP /a.mov\n\t\t}\n\t}\n}\n";
  texts.push_back(item + std::string("{\n\tKeyValuePair string\tArgs a") + '\0' + "b\n\t{\n\t}\n}\n" + item);
  texts.push_back(item + "{\n\tKeyValuePair string\tArgs " + std::string(kPISSMaxLineBytes - 30, 'v') +
                  "\n\t{\n\t}\n}\n" + item);
  texts.push_back(item + "{\n\tKeyValuePair string\tArgs " + std::string(kPISSMaxLineBytes, 'v') + "\n\t{\n\t}\n}\n");
  // Items sharing an identifier (copied, or a file restored by hand): the
  // load gives each later one its own, the history's list keeps them as
  // they stand, and both read the same items.
  const std::string same = "{\n\tKeyValuePair string\tQVQItemUID same\n\tDynamicKVP string\tStatus Queued\n}\n";
  texts.push_back(same + same);
  texts.push_back(same + item + same + same);
  texts.push_back(item + same + "{\n\tKeyValuePair string\tQVQItemUID other\n}\n" + same);
  for (const std::string& text : texts) {
    const std::string failed = queueoracle::check(text, queuePath, historyPath);
    EXPECT_EQ("", failed) << text;
    if (!failed.empty()) break;
    TarkuPISSRenderQueue queue;
    ASSERT_TRUE(testhome::writeFile(queuePath, text));
    unlink(historyPath.c_str());
    if (queue.StartTransaction()) ++taken; else ++refused;
    queue.CloseFileIfOpen();
  }
  // Both ends are reached: files taken (some with a brace missing) and
  // files refused.
  EXPECT_GT(taken, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
