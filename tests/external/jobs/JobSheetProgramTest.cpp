// The Quevane program off-screen with a test parent on its pipes: a dropped
// file opens the job sheet, whose check boxes (with and without the mixed
// state), pop-up, text and plain cells, and open and save panels are
// driven by scripted lines; Submit sends AddToQVQ with the values as the
// cells set them.
#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>

#include "../../store/StoreTestSupport.h"
#include "PipedChild.h"
#include "PlatformUtilities.h"
#include "RenderControlFiles.h"
#include "TarkuPISSConfig.h"
#include "VexoMetaMessage.h"

namespace {

// Runs the program as a child process and reaches it by two routes: its pipes carry messages to
// the test, while a script file feeds its windows and a record file tells what they did. The
// fixture writes a renderer description and an empty script before the child starts; drive() then
// appends lines and waits for their result in the record, so a later step finds the state an
// earlier one left. The test builds up one job this way, with steps that must fail in between, and
// compares the message Submit sends with the values it set.
class QuevaneChild : public testhome::PipedChild {
 public:
  QuevaneChild() : PipedChild(QUEVANE_PROGRAM) {}
};

// The parameters differ in type, in being optional and in having a default, so their cells and
// their share of the command line differ too. Mode has no type: a set on it must fail, yet its
// default still reaches the renderer as -mode batch.
const char kToy[] = R"(<?xml version="1.0" ?>
<renderer name="toyrender" icon="">
  <extension>toy*</extension>
  <executable version="1.0">@EXE@</executable>
  <param name="in" display="Scene" type="path" binding="$FILEIN" editable="0" visible="0" sequence="leads"/>
  <param name="s" display="Start" type="int" binding="$FRAME_START"/>
  <param name="e" display="End" type="int" binding="$FRAME_END"/>
  <param name="fast" display="Fast" type="flag" optional="1"/>
  <param name="aa" display="Antialiasing" type="bool" optional="1" default="1"/>
  <param name="motion" display="Motion blur" type="bool" default="1"/>
  <param name="k" display="Format" type="list" listdata="formats" optional="1"/>
  <param name="label" display="Label" type="string" optional="1"/>
  <param name="mode" display="Mode" default="batch"/>
  <param name="o" display="Out" type="path" binding="$FILEOUT" editable="0" visible="0"/>
  <listdata name="formats"><item display="PNG">png</item><item display="TIFF">tif</item></listdata>
</renderer>
)";

const char kSheet[] = "Add external render: TOYRENDER";

class JobSheetProgram : public storetest::StoreTest {
 protected:
  // The base set-up goes first because the paths below are built on dir. The description and the
  // executable it names must be on disk before a test starts the child.
  void SetUp() override {
    StoreTest::SetUp();
    TarkuPISSConfig::initializePISSConfig();
    recordPath = dir + "/record";
    scriptPath = dir + "/script";
    snapshots = dir + "/snapshots";
    ASSERT_TRUE(testhome::writeFile(scriptPath, ""));
    const std::string renderers = RenderControlFolderPath();
    ASSERT_FALSE(renderers.empty());
    PISSCreateDirectoryPath((renderers + "/").c_str());
    const std::string exe = dir + "/toyrender";
    ASSERT_TRUE(testhome::writeFile(exe, "#!/bin/sh\n"));
    std::string xml = kToy;
    // The 5 is the length of @EXE@; the description has to name a file that exists, here the one
    // just written.
    xml.replace(xml.find("@EXE@"), 5, exe);
    ASSERT_TRUE(testhome::writeFile(renderers + "/toy.xml", xml));
  }

  std::vector<std::string> env() const {
    return {"QT_QPA_PLATFORM=offscreen", "AMBREL_UI_SCRIPT=" + scriptPath, "AMBREL_UI_RECORD=" + recordPath,
            "AMBREL_UI_SNAPSHOTS=" + snapshots, "AMBREL_UI_SCREEN=1280x800+24"};
  }
  void script(const std::string& lines) {
    ASSERT_TRUE(testhome::appendFile(scriptPath, lines));
  }
  // Polls every 10 ms for up to 60 seconds. The whole record is searched each time, so a line left
  // by an earlier step matches too; give steps that are waited for different texts.
  bool recorded(const std::string& text) const {
    const int64_t until = PlatformUtilities::getTickValue() + 60000;
    while (PlatformUtilities::getTickValue() < until) {
      if (testhome::readFile(recordPath).find(text) != std::string::npos) return true;
      PlatformUtilities::platformSleep(10);
    }
    return false;
  }
  // The lines in before answer the alert or panel that the step itself will open, so they go into
  // the script ahead of it. Pass "failed" as outcome for a step the window must refuse.
  bool drive(const std::string& key, const std::string& steps, const std::string& before = std::string(),
             const std::string& outcome = "done") {
    script(before + "Quevane | " + key + " | " + steps + "\n");
    return recorded("Quevane\twindow\t" + key + "\t" + steps + "\t" + outcome);
  }
  static std::string value(const std::unique_ptr<VexoMetaMessage>& m, const char* key) {
    const char* v = m ? m->getValueUsingKey(key) : nullptr;
    return v ? v : "<none>";
  }

  std::string recordPath, scriptPath, snapshots;
};

}  // namespace

TEST_F(JobSheetProgram, CellsAndPanelsSetTheJobThatSubmitSends) {
  QuevaneChild child;
  ASSERT_TRUE(child.start(env()));
  auto ready = child.readMessage();
  ASSERT_TRUE(ready);
  EXPECT_STREQ("Ready", ready->getMessageCommand());

  // A wildcard extension in another case; the sheet lists the editable
  // parameters with their cells.
  ASSERT_TRUE(drive("Quevane External", "drop=" + dir + "/shot.v1.TOY2"));
  ASSERT_TRUE(drive(kSheet, "snapshot=toy-sheet"));
  EXPECT_FALSE(testhome::readFile(snapshots + "/toy-sheet.png").empty());

  // The panels answer by script: the input keeps the output field as it
  // was; the output takes the chosen path.
  ASSERT_TRUE(drive(kSheet, "press=Choose Input", "Quevane | Open a Cinema 4D File | choose=" + dir + "/other.toy\n"));
  ASSERT_TRUE(drive(kSheet, "press=Choose Output", "Quevane | Output images to: | choose=" + dir + "/out/f.tif\n"));
  EXPECT_TRUE(recorded("Quevane\tpanel\tOpen a Cinema 4D File\t" + dir + "\t" + dir + "/other.toy"));
  EXPECT_TRUE(recorded("Quevane\tpanel\tOutput images to:\t" + dir + "\t" + dir + "/out/f.tif"));

  // A plain cell cannot be set; a two-state check box has no mixed state.
  EXPECT_TRUE(drive(kSheet, "set=Mode:other", "", "failed"));
  EXPECT_TRUE(drive(kSheet, "check=Motion blur:-1", "", "failed"));

  // A blank in an unquoted value would split the renderer's argument.
  ASSERT_TRUE(drive(kSheet, "set=Start:5;set=End:6;set=Label:x y;press=Submit",
                    "Quevane | Job options are invalid. ~ Label: must not hold blanks | press=Ok\n"));
  EXPECT_TRUE(recorded("Quevane\talert\tJob options are invalid.\tLabel: must not hold blanks\tOk"));

  // Start 5 and End 6 are still in the sheet from the refused submit, so they are not set again;
  // Label is, because its blank caused the refusal.
  ASSERT_TRUE(drive(kSheet,
                    "check=Fast:1;check=Antialiasing:-1;check=Motion blur:0;choose=Format:TIFF;set=Label:night;"
                    "snapshot=toy-sheet-filled;press=Submit"));
  std::unique_ptr<VexoMetaMessage> request;
  // Reads at most five messages and passes over other commands that may come before the request.
  for (int i = 0; i < 5 && !request; ++i) {
    auto m = child.readMessage();
    ASSERT_TRUE(m);
    if (std::string(m->getMessageCommand()) == "AddToQVQ") request = std::move(m);
  }
  ASSERT_TRUE(request);
  EXPECT_EQ(dir + "/other.toy", value(request, "PosixPathToProjectFile"));
  EXPECT_EQ(dir + "/out/f.tif", value(request, "PosixPathToOutput"));
  EXPECT_EQ("toyrender", value(request, "RenderDefinition"));
  EXPECT_EQ("other.toy", value(request, "JobName"));
  // Fast is a flag and gives its name alone, while Motion blur is a bool and gives -motion 0.
  // Antialiasing starts at 1, but the mixed state -1 empties it, so no -aa appears. Format gives
  // the item's value tif, not its label TIFF.
  EXPECT_EQ("\"" + dir + "/other.toy\"  -s 5 -e 6 -fast -motion 0 -k tif -label night -mode batch -o \"" + dir +
                "/out/f.tif\" ",
            value(request, "CmdLine"));
  EXPECT_EQ("default", value(request, "IconFile"));
  EXPECT_EQ("5", value(request, "StartFrame"));
  EXPECT_EQ("6", value(request, "EndFrame"));
  // The scene, the output and the emptied Antialiasing are not counted, which leaves seven,
  // numbered p0000 to p0006.
  EXPECT_EQ("7", value(request, "ParamCount"));
  const char* expected[] = {"s($APBRK)Start($APBRK)5",       "e($APBRK)End($APBRK)6",
                            "fast($APBRK)Fast($APBRK)1",     "motion($APBRK)Motion blur($APBRK)0",
                            "k($APBRK)Format($APBRK)tif",    "label($APBRK)Label($APBRK)night",
                            "mode($APBRK)Mode($APBRK)batch"};
  for (int i = 0; i < 7; ++i) {
    char key[8];
    snprintf(key, sizeof key, "p%04d", i);
    EXPECT_EQ(expected[i], value(request, key)) << key;
  }
  EXPECT_EQ("<none>", value(request, "p0007"));
  EXPECT_EQ(std::string::npos, testhome::readFile(recordPath).find("unanswered")) << testhome::readFile(recordPath);

  // Closing the pipe is what ends the child; wait() would otherwise have nothing to wait for. The
  // expected exit status here is 1, not 0.
  child.closeInput();
  const int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}
