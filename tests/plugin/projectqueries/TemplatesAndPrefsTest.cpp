// Template lists from the host's preferences, default indexes, render-queue
// additions and the host preferences that background instances change.
#include <string.h>

#include <memory>

#include "QueriesTestSupport.h"
#include "TarkuAEGPUtilities.h"

namespace {

using pqtest::QueriesTest;

const char kRS[] = "Render Settings Preference Section v5";

// The getter hands over ownership of the list, so the unique_ptr deletes it after the copy. The
// pointer is dereferenced unchecked: a failed read has to come back as an empty list, not as null.
std::vector<std::string> omList() {
  std::unique_ptr<std::vector<std::string>> list(TarkuAEGPUtilities::getOMTemplateList());
  return *list;
}

// Same ownership as omList(), for the render-settings list.
std::vector<std::string> rsList() {
  std::unique_ptr<std::vector<std::string>> list(TarkuAEGPUtilities::getRSTemplateList());
  return *list;
}

typedef std::vector<std::string> Names;

TEST_F(QueriesTest, TemplateListsSkipHiddenTemplates) {
  const Names names = {"Lossless", "Movie_HIDDEN", "Audio Only"};
  // The fixture's own plug-in works with the sections and keys that the fake gives for false; true
  // stands for release 8.
  host.setData(fake::omSection(false), fake::omListKey(false), fake::omListValue(names, false));
  host.setData(kRS, "Render Settings List", fake::rsListValue(names));
  EXPECT_EQ(Names({"Lossless", "Audio Only"}), omList());
  EXPECT_EQ(Names({"Lossless"}), rsList());  // a hidden render-settings name ends the list
  EXPECT_EQ(0, host.liveMemHandles);
  std::string text = log();
  EXPECT_NE(std::string::npos, text.find("DEV\tFound an OM template: Movie_HIDDEN"));
  // One hidden name was met in each of the two lists, so the line is logged 1 + 1 = 2 times.
  EXPECT_EQ(2u, pqtest::countOf(text, "DEV\tIgnoring Morvex template"));
}

// Each host release has its own marker; the other one's bytes mean nothing.
TEST_F(QueriesTest, OutputModuleListMarkersOfBothReleases) {
  for (bool release8 : {false, true}) {
    SCOPED_TRACE(release8);
    // Builds the plug-in anew for this release, since the section, key and marker it looks for
    // depend on it.
    makePlugin(true, release8);
    const std::string section = fake::omSection(release8);
    const std::string key = fake::omListKey(release8);
    host.setData(section, key, fake::omListValue({"A", "Best Settings"}, release8));
    EXPECT_EQ(Names({"A", "Best Settings"}), omList());
    // Section and key are still the right ones; just the marker belongs to the other release. The
    // empty result therefore comes from the parsing and not from a failed lookup.
    host.setData(section, key, fake::omListValue({"A", "Best Settings"}, !release8));
    EXPECT_EQ(Names(), omList());
  }
  // Control bytes after the marker are passed over up to the first byte of
  // 32 or more; a marker too close to the end does not count.
  makePlugin(true, false);
  // After the marker 02 00 03 the bytes 01, 02 and 1F are skipped, then "Hi" runs up to its zero
  // byte. The second marker fills the last three of the twelve bytes, with nothing behind it, and
  // adds no name.
  std::vector<unsigned char> v = {0x02, 0x00, 0x03, 0x01, 0x02, 0x1F, 'H', 'i', 0x00, 0x02, 0x00, 0x03};
  host.setData(fake::omSection(false), fake::omListKey(false), v);
  EXPECT_EQ(Names({"Hi"}), omList());
  // C3 and A9 are 195 and 169. Compared as signed chars they would be negative, count as below 32
  // and be skipped, which would leave just "t".
  v = {0x02, 0x00, 0x03, 0xC3, 0xA9, 't', 0x00};  // bytes above 127 are name bytes
  host.setData(fake::omSection(false), fake::omListKey(false), v);
  EXPECT_EQ(Names({"\xC3\xA9t"}), omList());
  // The scan reaches the end of the data without a zero byte, so the unfinished name is dropped.
  v = {0x02, 0x00, 0x03, 'N', 'o', 'E', 'n', 'd'};  // a name without its zero byte
  host.setData(fake::omSection(false), fake::omListKey(false), v);
  EXPECT_EQ(Names(), omList());
}

TEST_F(QueriesTest, RenderSettingsRecordsAtFixedPositions) {
  // Shorter than the first name: nothing, and no line about the end.
  host.setData(kRS, "Render Settings List", std::vector<unsigned char>(100, 'x'));
  EXPECT_EQ(Names(), rsList());
  EXPECT_EQ(std::string::npos, log().find("There aren't anymore render setting templates."));
  // A one-character name is dropped; the next is read at its own position.
  host.setData(kRS, "Render Settings List", fake::rsListValue({"Best", "X", "Draft"}));
  // Unlike a hidden name, a name that is too short does not end this list: "Draft" behind it is
  // still found.
  EXPECT_EQ(Names({"Best", "Draft"}), rsList());
  EXPECT_NE(std::string::npos, log().find("There aren't anymore render setting templates."));
  // A missing list.
  host.data.clear();
  EXPECT_EQ(Names(), rsList());
  EXPECT_EQ(Names(), omList());
  std::string text = log();
  EXPECT_NE(std::string::npos, text.find("RS Template Section does not exist in Prefs file: Render Settings List"));
  // The v8 belongs to the name of the key that goes with release8 == false; it does not mean host
  // release 8.
  EXPECT_NE(std::string::npos, text.find("OM Template Section does not exist in Prefs file: Output Module List v8"));
}

TEST_F(QueriesTest, MemoryHandleFailuresFreeTheHandle) {
  host.setData(fake::omSection(false), fake::omListKey(false), fake::omListValue({"A"}, false));
  // Pairs the host function that is made to fail with the start of the error line it must cause.
  // The rows are not in the order in which the calls are made.
  struct Case {
    const char* function;
    const char* message;
  } cases[] = {
      {"AEGP_GetMemHandleSize", "Failed AEGP_GetMemHandleSize()"},
      {"AEGP_LockMemHandle", "Failed AEGP_LockMemHandle()"},
      {"AEGP_UnlockMemHandle", "Failed AEGP_UnlockMemHandle()"},
      {"AEGP_GetDataHandle", "Failed AEGP_GetDataHandle"},
      {"AEGP_DoesKeyExist", "Failed AEGP_DoesKeyExist"},
      {"AEGP_GetApplicationBlob", "Failed AEGP_GetApplicationBlob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    host.fail(c.function);
    EXPECT_EQ(Names(), omList());
    // Holds for a failure before a handle exists as well as for one after it, such as in locking
    // or unlocking.
    EXPECT_EQ(0, host.liveMemHandles);
    EXPECT_NE(std::string::npos, log().find(std::string("ERROR\t") + c.message));
    // Cleared before the next round, so that each round tests a single failure.
    host.fail(c.function, A_Err_NONE);
  }
  // With the errors gone the same stored data reads normally, so the failed attempts left nothing
  // behind.
  EXPECT_EQ(Names({"A"}), omList());
}

TEST_F(QueriesTest, TemplateIndexesAndFourCCs) {
  host.setData(fake::omSection(false), fake::omListKey(false), fake::omListValue({"Lossless", "PNG", "PNG"}, false));
  // "PNG" stands at 1 and 2; the first match wins.
  EXPECT_EQ(1, TarkuAEGPUtilities::getIndexOfOMTemplate("PNG"));
  // The comparison respects case, and -1 means not found.
  EXPECT_EQ(-1, TarkuAEGPUtilities::getIndexOfOMTemplate("png"));

  // The two values within a section differ, so a getter that reads its neighbour's key is noticed.
  host.setLong(fake::omSection(false), "Default OM Index", 2);
  host.setLong(fake::omSection(false), "Still Frame OM Index", 1);
  host.setLong(kRS, "Default RS Index", 3);
  host.setLong(kRS, "Proxy Movie RS Index", 4);
  EXPECT_EQ(2, TarkuAEGPUtilities::getDefaultOMTemplateIndex());
  EXPECT_EQ(1, TarkuAEGPUtilities::getStillFrameOMTemplateIndex());
  EXPECT_EQ(3, TarkuAEGPUtilities::getDefaultRSTemplateIndex());
  EXPECT_EQ(4, TarkuAEGPUtilities::getProxyMovieRSTemplateIndex());
  // Setters answer 1 for success and 0 for failure, while the getters give the index itself or -1.
  EXPECT_EQ(1, TarkuAEGPUtilities::setDefaultOMTemplateIndex(5));
  EXPECT_EQ(5, host.getLong(fake::omSection(false), "Default OM Index"));
  host.fail("AEGP_GetLong");
  EXPECT_EQ(-1, TarkuAEGPUtilities::getDefaultRSTemplateIndex());
  host.fail("AEGP_SetLong");
  EXPECT_EQ(0, TarkuAEGPUtilities::setDefaultRSTemplateIndex(1));

  const std::string options = fake::fileOptionsSection(false);
  // The explicit lengths matter: built from a plain literal, the third value would end at its zero
  // byte. Of these six bytes the first four are the code.
  host.setData(options, "Output File Options ID # 0", std::string("MooV\x01\x02", 6));
  host.setData(options, "Output File Options ID # 1", std::string("PN", 2));  // shorter than four bytes
  host.setData(options, "Output File Options ID # 2", std::string("TI\0F", 4));
  char fourCC[8];
  EXPECT_EQ(1, TarkuAEGPUtilities::getFourCCCodeForOMTemplateIndex(0, fourCC, sizeof fourCC));
  EXPECT_STREQ("MooV", fourCC);
  EXPECT_EQ(1, TarkuAEGPUtilities::getFourCCCodeForOMTemplateIndex(1, fourCC, sizeof fourCC));
  // A short value still succeeds and gives the two characters there are.
  EXPECT_STREQ("PN", fourCC);
  EXPECT_EQ(1, TarkuAEGPUtilities::getFourCCCodeForOMTemplateIndex(2, fourCC, sizeof fourCC));
  EXPECT_STREQ("TI", fourCC);
  EXPECT_EQ(0, TarkuAEGPUtilities::getFourCCCodeForOMTemplateIndex(3, fourCC, sizeof fourCC));
  // Four characters and the closing zero need five bytes, so a size of 4 is refused although the
  // value exists.
  EXPECT_EQ(0, TarkuAEGPUtilities::getFourCCCodeForOMTemplateIndex(0, fourCC, 4));  // no room for four
  std::string text = log();
  EXPECT_NE(std::string::npos, text.find("(get4) Looking for Section in Persistent Data: [Output File Options Preference "
                                         "Section v8][Output File Options ID # 3]"));
  EXPECT_NE(std::string::npos,
            text.find("ERROR\tThe section name was not found in the Prefs file. Assuming this is not a sequence."));
  EXPECT_EQ(0, host.liveMemHandles);
}

TEST_F(QueriesTest, AddingToTheRenderQueueKeepsTheHostDefaults) {
  fake::Item* main = host.addComp("Main");
  // The fake uses the address of its item as the host's composition handle.
  AEGP_CompH comp = reinterpret_cast<AEGP_CompH>(main);
  // Defaults 1 and 2 differ from the templates 3 and 4 asked for below, so a default left changed,
  // or used by mistake, shows up.
  host.setLong(fake::omSection(false), "Default OM Index", 1);
  host.setLong(kRS, "Default RS Index", 2);
  // Starts at 99 because the expected index is 0; an untouched variable would otherwise pass.
  long rqIndex = 99;
  EXPECT_EQ(1, TarkuAEGPUtilities::addCompToRenderQueue(comp, "Vol:out:[####].png", 4, 3, &rqIndex));
  EXPECT_EQ(0, rqIndex);
  ASSERT_EQ(1u, host.queue.size());
  // The render-settings index comes before the output-module index in the call: 4 is the former, 3
  // the latter.
  EXPECT_EQ(4, host.queue[0]->rsIndex);
  EXPECT_EQ(3, host.queue[0]->modules[0]->omIndex);
  EXPECT_EQ("Vol:out:[####].png", host.queue[0]->modules[0]->path);
  EXPECT_EQ(1, host.getLong(fake::omSection(false), "Default OM Index"));
  EXPECT_EQ(2, host.getLong(kRS, "Default RS Index"));

  TarkuAEGPUtilities::addCompToRenderQueue(comp, "Vol:b", 0, 0, &rqIndex);
  TarkuAEGPUtilities::addCompToRenderQueue(comp, "Vol:c", 0, 0, &rqIndex);
  EXPECT_EQ(1, TarkuAEGPUtilities::addCompToRenderQueue(comp, "Vol:d", 0, 0, &rqIndex));
  // The index is that of the item just added: four items, so 3.
  EXPECT_EQ(3, rqIndex);

  // A refused composition: 0, and still the defaults come back.
  host.fail("AEGP_AddCompToRenderQueue", 1009);
  EXPECT_EQ(0, TarkuAEGPUtilities::addCompToRenderQueue(comp, "Vol:e", 5, 5, &rqIndex));
  EXPECT_EQ(3, rqIndex);
  EXPECT_EQ(1, host.getLong(fake::omSection(false), "Default OM Index"));
  EXPECT_EQ(2, host.getLong(kRS, "Default RS Index"));
  EXPECT_NE(std::string::npos, log().find("Unable to add comp to RenderQueue."));
  host.fail("AEGP_AddCompToRenderQueue", A_Err_NONE);
  host.fail("AEGP_GetNumRQItems");
  // The item is added even when the queue's size cannot be read; just its index is unknown, hence
  // 1 together with -1.
  EXPECT_EQ(1, TarkuAEGPUtilities::addCompToRenderQueue(comp, "Vol:f", 5, 5, &rqIndex));
  EXPECT_EQ(-1, rqIndex);
  EXPECT_NE(std::string::npos, log().find("Can't get size of RenderQueue."));
  host.fail("AEGP_GetNumRQItems", A_Err_NONE);

  // The active composition; none active gives 0.
  EXPECT_EQ(0, TarkuAEGPUtilities::addActiveCompToRenderQueue("Vol:g", 0, 0, &rqIndex));
  host.active = main;
  EXPECT_EQ(1, TarkuAEGPUtilities::addActiveCompToRenderQueue("Vol:g", 0, 0, &rqIndex));
  // The first item is 0, b, c and d are 1 to 3, e was refused, f is 4 and so this one is 5. That
  // also shows that f really was added and that the call without an active composition added
  // nothing.
  EXPECT_EQ(5, rqIndex);

  // A further output module on an existing item.
  EXPECT_EQ(1, TarkuAEGPUtilities::addOutputModuleToRQItem(0, 1, 6, "Vol:proxy.mov"));
  // An ASSERT, because the next lines read modules[1]. Module 0 came with the item.
  ASSERT_EQ(2u, host.queue[0]->modules.size());
  EXPECT_EQ(6, host.queue[0]->modules[1]->omIndex);
  EXPECT_EQ("Vol:proxy.mov", host.queue[0]->modules[1]->path);
  // The queue holds six items, so 42 names none of them.
  EXPECT_EQ(0, TarkuAEGPUtilities::addOutputModuleToRQItem(42, 1, 6, "Vol:x"));
  EXPECT_EQ(1, host.getLong(fake::omSection(false), "Default OM Index"));
  EXPECT_EQ(2, host.getLong(kRS, "Default RS Index"));
}

TEST_F(QueriesTest, HostPreferencesOfBackgroundInstances) {
  EXPECT_FALSE(TarkuAEGPUtilities::isMultiProcessingEnabled());  // key missing
  host.setLong("MP", "Enable MP", 1);
  EXPECT_TRUE(TarkuAEGPUtilities::isMultiProcessingEnabled());
  EXPECT_EQ(A_Err_NONE, TarkuAEGPUtilities::disableMultiProcessing());
  EXPECT_EQ(0, host.getLong("MP", "Enable MP"));
  EXPECT_EQ(A_Err_NONE, TarkuAEGPUtilities::disableTipOfTheDay());
  // The sense is reversed here: 1 turns the tips off.
  EXPECT_EQ(1, host.getLong("Main Pref Section", "Pref_NO_TIPS_AT_STARTUP"));
  // The value logged is the one from before the change.
  EXPECT_NE(std::string::npos, log().find("Current value [MP][Enable MP]: 1"));

  // The sound: nothing written when it is off already.
  host.resetCalls();
  // This case has stored no value for the sound so far, which counts as off.
  EXPECT_EQ(A_Err_NONE, TarkuAEGPUtilities::disableRenderFinishedSound());
  EXPECT_EQ(0, host.calls("AEGP_SetLong"));
  host.setLong("Misc Section", "Play sound when render finishes", 1);
  host.fail("AEGP_SetLong", 1004);
  // The host's error code is passed on as it is. The stored value stays 1, so the next call still
  // has something to switch off.
  EXPECT_EQ(1004, TarkuAEGPUtilities::disableRenderFinishedSound());
  host.fail("AEGP_SetLong", A_Err_NONE);
  EXPECT_EQ(A_Err_NONE, TarkuAEGPUtilities::disableRenderFinishedSound());
  EXPECT_EQ(0, host.getLong("Misc Section", "Play sound when render finishes"));

  // The preview device goes and comes back unchanged.
  const char* section = "MacOS Video Preview Pref Section";
  // 13 bytes, the accented letter taking two of them. They are stored without a closing zero.
  const std::string device("Display \xC3\xA9 #2", 13);
  host.setData(section, "Device", std::vector<unsigned char>(device.begin(), device.end()));
  char old[20];
  // Filled with 'x' so that the comparison below holds only if the call itself ends the name with
  // a zero.
  memset(old, 'x', sizeof old);
  // The first argument is the new name, with null for none; the second receives the old one and
  // may be null.
  EXPECT_EQ(0, TarkuAEGPUtilities::setPreviewDevice(nullptr, old));
  EXPECT_EQ(device, old);
  EXPECT_EQ(std::vector<unsigned char>(20, 0), host.getData(section, "Device"));
  EXPECT_EQ(0, TarkuAEGPUtilities::setPreviewDevice(old, nullptr));
  std::vector<unsigned char> expected(device.begin(), device.end());
  // The value is always written as a field of 20 bytes: 13 for the name and 7 zeros.
  expected.resize(20, 0);
  EXPECT_EQ(expected, host.getData(section, "Device"));
  // The text has 21 characters, one more than the field has bytes. It is refused before anything
  // is written.
  EXPECT_EQ(-1, TarkuAEGPUtilities::setPreviewDevice("a name of twenty chrs", nullptr));  // would be cut
  EXPECT_EQ(expected, host.getData(section, "Device"));
  host.data.erase(fake::PrefKey(section, "Device"));
  // Without a stored device the old value cannot be read, and the call gives up with -1.
  EXPECT_EQ(-1, TarkuAEGPUtilities::setPreviewDevice(nullptr, nullptr));
  EXPECT_NE(std::string::npos, log().find("PlatformUtilities::setPreviewDevice() - unable to call AEGP_GetData()"));

  host.setData("Options Normal", "Looping", std::string("ABCDEFGH", 8));
  EXPECT_EQ(A_Err_NONE, TarkuAEGPUtilities::disableRamPreviewLooping());
  // Cleared at its existing length of 8 bytes.
  EXPECT_EQ(std::vector<unsigned char>(8, 0), host.getData("Options Normal", "Looping"));
  EXPECT_NE(std::string::npos, log().find("Current looping value:ABCDEFGH "));

  host.fail("AEGP_GetApplicationBlob", 1005);
  // The last argument is the answer when the preferences cannot be reached; the stored value is 0.
  EXPECT_EQ(7, TarkuAEGPUtilities::getLongPersistencyValue("MP", "Enable MP", 7));
  EXPECT_EQ(1005, TarkuAEGPUtilities::disableTipOfTheDay());
  EXPECT_NE(std::string::npos, log().find("Failed to query persistent information from After Effects. rc=1005 "));
}

}  // namespace
