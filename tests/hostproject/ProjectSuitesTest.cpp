// The project suites against comphost without a plug-in: saving and opening,
// changes the plug-in makes, handles, buffers and threads.
#include <gtest/gtest.h>
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "HostProjectTestSupport.h"
#include "MacPaths.h"
#include "Projects.h"
#include "TestHome.h"

using namespace comphost;
using hptest::Suites;

namespace {

// A host with full.json loaded as its project, the suites fetched from it, and a handle to that
// project. Tests read and change it through s, and reach the host's own objects through h where
// the suites are not enough.
struct Fixture {
  // A constructor cannot use ASSERT, which returns from the function it stands in, so a
  // description that fails to load is reported here and the test still runs on.
  explicit Fixture(Release release = Release::R7_0_1) : h(hptest::makeHost(release)), s(*h) {
    std::string error;
    EXPECT_TRUE((*h)->projects().newFromDescription(hptest::dataPath("full.json"), &error)) << error;
    s.proj->AEGP_GetProjectByIndex(0, &project);
  }
  // Must stay declared before s: members are initialised in the order of declaration, and s is
  // built from *h. In the reverse order s would read a pointer that does not exist yet.
  std::unique_ptr<hosttest::HostUnderTest> h;
  Suites s;
  AEGP_ProjectH project = nullptr;
};

// The steps form one chain: save a copy, save under an own name, change a layer, open the copy,
// start a new project. The copy is written before the layer change, and the layer handle taken on
// the way is kept to show what the open does to it.
TEST(ProjectSuites, SaveToPathWritesACopySaveAsAdoptsOpenReplaces) {
  Fixture f;
  const std::string dir = testhome::makeTempDir("save");
  const std::string copy = hptest::hfs(dir + "/copy.aep");
  const std::string own = hptest::hfs(dir + "/Own Project.aep");
  char text[260];
  A_Boolean dirty = 0;

  // Writing a copy must not touch the project's identity. The path is still empty afterwards, and
  // the project, unsaved since it was made from the description, still counts as dirty.
  ASSERT_EQ(A_Err_NONE, f.s.proj->AEGP_SaveProjectToPath(f.project, copy.c_str()));
  EXPECT_EQ(0, access((dir + "/copy.aep").c_str(), F_OK));
  f.s.proj->AEGP_GetProjectPath(f.project, text, sizeof text);
  EXPECT_STREQ("", text);
  f.s.proj->AEGP_ProjectIsDirty(f.project, &dirty);
  EXPECT_TRUE(dirty);

  // Unlike the copy, this save makes the file the project's own: the path and name now answer with
  // it and the dirty flag goes off.
  ASSERT_EQ(A_Err_NONE, f.s.proj->AEGP_SaveProjectAs(f.project, own.c_str()));
  f.s.proj->AEGP_GetProjectPath(f.project, text, sizeof text);
  EXPECT_EQ(own, text);
  // The name is asked for with a limit of 48 although the buffer holds 260, so the host is held to
  // the smaller size.
  f.s.proj->AEGP_GetProjectName(f.project, text, 48);
  EXPECT_STREQ("Own Project.aep", text);
  f.s.proj->AEGP_ProjectIsDirty(f.project, &dirty);
  EXPECT_FALSE(dirty);
  // A change by the plug-in makes it dirty again.
  AEGP_LayerH layer = nullptr;
  // The handle outlives the project it came from on purpose; it is used once more after the open
  // below.
  f.s.layer->AEGP_GetCompLayerByIndex(hptest::compNamed(f.s, "Main"), 0, &layer);
  ASSERT_EQ(A_Err_NONE, f.s.layer->AEGP_SetLayerFlag(layer, AEGP_LayerFlag_SHY, 1));
  f.s.proj->AEGP_ProjectIsDirty(f.project, &dirty);
  EXPECT_TRUE(dirty);

  // Opening replaces the project: the old handles are stale.
  AEGP_ProjectH opened = nullptr;
  ASSERT_EQ(A_Err_NONE, f.s.proj->AEGP_OpenProjectFromPath(copy.c_str(), &opened));
  f.s.proj->AEGP_GetProjectName(opened, text, 48);
  EXPECT_STREQ("copy.aep", text);
  A_long flags = 0;
  // The layer handle belongs to the project the open replaced. The host has to recognise that and
  // answer with an error instead of following the pointer.
  EXPECT_EQ(A_Err_BAD_HANDLE, f.s.layer->AEGP_GetLayerFlags(layer, &flags));
  AEGP_ProjectH fresh = nullptr;
  ASSERT_EQ(A_Err_NONE, f.s.proj->AEGP_NewProject(&fresh));
  AEGP_ItemH first = nullptr, next = nullptr;
  f.s.item->AEGP_GetNextItem(fresh, nullptr, &first);
  // Asking for the item after the first one gives null at the end of the list, so a null here
  // means the new project holds a single item.
  f.s.item->AEGP_GetNextItem(fresh, first, &next);
  EXPECT_NE(nullptr, first);
  EXPECT_EQ(nullptr, next);  // only the root folder
  f.s.proj->AEGP_ProjectIsDirty(fresh, &dirty);
  EXPECT_FALSE(dirty);

  // Paths the host refuses.
  const std::string longName = hptest::hfs(dir + "/" + std::string(48, 'x') + ".aep");
  // The file name is 48 letters plus ".aep", 52 bytes, more than the 48-byte name buffer used
  // above could take. The two saves after it fail for other reasons: a path that starts with a
  // colon is relative, and a null path names nothing.
  EXPECT_EQ(A_Err_PARAMETER, f.s.proj->AEGP_SaveProjectAs(fresh, longName.c_str()));
  EXPECT_EQ(A_Err_PARAMETER, f.s.proj->AEGP_SaveProjectAs(fresh, ":relative:p.aep"));
  EXPECT_EQ(A_Err_PARAMETER, f.s.proj->AEGP_SaveProjectAs(fresh, nullptr));
  // The path is well formed and only the file is absent, so the answer is "not found" and not the
  // parameter error of the saves above.
  EXPECT_EQ(A_Err_NOT_FOUND,
            f.s.proj->AEGP_OpenProjectFromPath(hptest::hfs(dir + "/none.aep").c_str(), &opened));
}

// The error codes tell callers apart what went wrong: a buffer that is too short, a pointer that
// is no handle, a valid handle of the wrong kind, an index past the end, and a call from another
// thread.
TEST(ProjectSuites, BuffersHandlesAndThreads) {
  Fixture f;
  AEGP_ItemH main = hptest::itemNamed(f.s, "Main");
  // "Main" needs five bytes with its terminator, one more than this buffer has. It starts out as
  // "abc" so that the empty string afterwards proves the host cleared it and left neither the old
  // text nor a cut name.
  char small[4] = "abc";
  EXPECT_EQ(A_Err_BUFFER_TOO_SMALL, f.s.item->AEGP_GetItemName(main, small, sizeof small));
  EXPECT_STREQ("", small);
  // Exactly four letters and the terminator: a size check that is off by one would refuse this
  // call.
  char exact[5];
  EXPECT_EQ(A_Err_NONE, f.s.item->AEGP_GetItemName(main, exact, sizeof exact));
  EXPECT_EQ(A_Err_BUFFER_TOO_SMALL, f.s.item->AEGP_GetTypeName(AEGP_ItemType_COMP, exact, sizeof exact));
  char name[16];
  EXPECT_EQ(A_Err_NONE, f.s.item->AEGP_GetTypeName(AEGP_ItemType_SOLID, name, sizeof name));
  EXPECT_STREQ("Solid", name);
  EXPECT_EQ(A_Err_PARAMETER, f.s.item->AEGP_GetTypeName(9, name, sizeof name));

  A_long id = 0;
  int local = 0;
  // The address of a local variable is a valid pointer that the host did not hand out as a handle.
  // It must be refused just like null, so a null check alone is not enough.
  EXPECT_EQ(A_Err_BAD_HANDLE, f.s.item->AEGP_GetItemID(reinterpret_cast<AEGP_ItemH>(&local), &id));
  EXPECT_EQ(A_Err_BAD_HANDLE, f.s.item->AEGP_GetItemID(nullptr, &id));
  AEGP_CompH comp = nullptr;
  // bg.png is a real item, so its handle is good, but it has no composition. That makes it a
  // parameter error and not a bad handle.
  EXPECT_EQ(A_Err_PARAMETER, f.s.comp->AEGP_GetCompFromItem(hptest::itemNamed(f.s, "bg.png"), &comp));
  AEGP_ProjectH other = nullptr;
  EXPECT_EQ(A_Err_NOT_FOUND, f.s.proj->AEGP_GetProjectByIndex(1, &other));
  AEGP_LayerH layer = nullptr;
  // Layer indexes start at 0, and Main has four layers as described, so 4 is the first index past
  // the end.
  EXPECT_EQ(A_Err_NOT_FOUND, f.s.layer->AEGP_GetCompLayerByIndex(hptest::compNamed(f.s, "Main"), 4, &layer));
  AEGP_RQItemRefH rq = nullptr;
  EXPECT_EQ(A_Err_NOT_FOUND, f.s.rqItem->AEGP_GetRQItemByIndex(3, &rq));

  // Off the main thread every call is refused and nothing is read.
  A_Err err = A_Err_NONE;
  // The join comes before err is read, so the two threads do not touch it at the same time. The
  // handle is the same one that is valid on the test's own thread; only the calling thread
  // differs.
  std::thread([&] { err = f.s.item->AEGP_GetItemID(main, &id); }).join();
  EXPECT_EQ(A_Err_WRONG_THREAD, err);
  std::thread([&] { err = f.s.proj->AEGP_GetProjectByIndex(0, &other); }).join();
  EXPECT_EQ(A_Err_WRONG_THREAD, err);
}

// The steps share one project and build on each other, so the counts and indexes depend on their
// order. Main goes from four layers to six by the two added ones, and to five when the composition
// one of them shows is deleted.
TEST(ProjectSuites, ChangesThePluginMakes) {
  Fixture f(Release::R8);
  AEGP_CompH main = hptest::compNamed(f.s, "Main");
  AEGP_ItemH mainItem = hptest::itemNamed(f.s, "Main");

  // Work area: inside the composition only.
  A_Time start = {0, 30000}, dur = {30030, 30000};
  // 30030/30000 is 1.001 seconds, which is 30 frames of 1001/30000 each, starting at the
  // composition's beginning.
  EXPECT_EQ(A_Err_NONE, f.s.comp->AEGP_SetCompWorkAreaStartAndDuration(main, &start, &dur));
  A_Time tooLong = {301 * 1001, 30000};
  // 301 frames of 1001/30000 come to about 10.04 seconds, which reaches past the end of the
  // composition even from time 0, so the whole call is refused.
  EXPECT_EQ(A_Err_PARAMETER, f.s.comp->AEGP_SetCompWorkAreaStartAndDuration(main, &start, &tooLong));
  EXPECT_EQ(A_Err_NONE, f.s.comp->AEGP_SetCompDimensions(main, 320, 240));
  EXPECT_EQ(A_Err_PARAMETER, f.s.comp->AEGP_SetCompDimensions(main, 0, 240));

  // A solid layer on top, a layer of a footage item, reordering, deleting.
  AEGP_ColorVal black = {0, 0, 0, 0};
  AEGP_LayerH solid = nullptr;
  ASSERT_EQ(A_Err_NONE, f.s.comp->AEGP_CreateSolidInComp("Conjoin", 1, 1, &black, main, nullptr, &solid));
  // Host texts are UTF-8 and item names at most 31 bytes.
  AEGP_LayerH refused = nullptr;
  // The byte 0xff cannot occur in UTF-8. The call after it uses valid text of 32 bytes, one over
  // the limit, so the two refusals test separate rules.
  EXPECT_EQ(A_Err_PARAMETER, f.s.comp->AEGP_CreateSolidInComp("Bad \xff name", 1, 1, &black, main, nullptr, &refused));
  EXPECT_EQ(A_Err_PARAMETER,
            f.s.comp->AEGP_CreateSolidInComp(std::string(32, 's').c_str(), 1, 1, &black, main, nullptr, &refused));
  // Starts at -1 so that the 0 expected below can only have been written by the host.
  A_long index = -1, n = 0;
  f.s.layer->AEGP_GetLayerIndex(solid, &index);
  EXPECT_EQ(0, index);
  AEGP_ItemH solidItem = nullptr;
  f.s.layer->AEGP_GetLayerSourceItem(solid, &solidItem);
  A_long type = 0;
  f.s.item->AEGP_GetItemType(solidItem, &type);
  EXPECT_EQ(AEGP_ItemType_SOLID, type);
  AEGP_LayerH added = nullptr;
  ASSERT_EQ(A_Err_NONE, f.s.layer->AEGP_AddLayer(hptest::itemNamed(f.s, "clip.mov"), main, &added));
  f.s.layer->AEGP_GetLayerIndex(added, &index);
  EXPECT_EQ(0, index);
  A_Time d = {};
  f.s.layer->AEGP_GetLayerDuration(added, AEGP_LTimeMode_LayerTime, &d);
  // Only the value is compared: 90 frames of 1001 units, the clip's length in its own time, which
  // placing it in Main does not change.
  EXPECT_EQ(90 * 1001, d.value);
  EXPECT_EQ(A_Err_NONE, f.s.layer->AEGP_ReorderLayer(added, 3));
  f.s.layer->AEGP_GetLayerIndex(added, &index);
  EXPECT_EQ(3, index);
  A_Time offset = {48, 24};
  EXPECT_EQ(A_Err_NONE, f.s.layer->AEGP_SetLayerOffset(added, &offset));
  A_Time in = {72, 24}, len = {24, 24};
  // The in point is given in composition time, 72/24 = 3 seconds. The layer was just offset by
  // 48/24 = 2 seconds, so in layer time it must read 3 - 2 = 1 second below. The offset has to be
  // set first for this to work out.
  ASSERT_EQ(A_Err_NONE, f.s.layer->AEGP_SetLayerInPointAndDuration(added, AEGP_LTimeMode_CompTime, &in, &len));
  f.s.layer->AEGP_GetLayerInPoint(added, AEGP_LTimeMode_LayerTime, &in);
  EXPECT_DOUBLE_EQ(1.0, double(in.value) / in.scale);
  // A composition cannot be placed into itself, directly or through another.
  AEGP_LayerH loop = nullptr;
  EXPECT_EQ(A_Err_PARAMETER, f.s.layer->AEGP_AddLayer(mainItem, main, &loop));
  // Main already shows Inner through one of its layers, so putting Main into Inner would close a
  // circle. The check has to follow nested compositions and not just compare the two handles.
  EXPECT_EQ(A_Err_PARAMETER, f.s.layer->AEGP_AddLayer(mainItem, hptest::compNamed(f.s, "Inner"), &loop));
  // "Footage" is a folder, which has nothing to show as a layer.
  EXPECT_EQ(A_Err_PARAMETER, f.s.layer->AEGP_AddLayer(hptest::itemNamed(f.s, "Footage"), main, &loop));
  f.s.layer->AEGP_GetCompNumLayers(main, &n);
  // Four layers from the description, the solid and the clip. The refused calls above must not
  // have left a layer behind.
  EXPECT_EQ(6, n);

  // Duplicate: all layers, a new name, the same folder.
  AEGP_CompH dup = nullptr;
  ASSERT_EQ(A_Err_NONE, f.s.comp->AEGP_DuplicateComp(main, &dup));
  A_long dupLayers = 0;
  f.s.layer->AEGP_GetCompNumLayers(dup, &dupLayers);
  EXPECT_EQ(n, dupLayers);
  AEGP_ItemH dupItem = nullptr;
  f.s.comp->AEGP_GetItemFromComp(dup, &dupItem);
  // Room for the longest item name, 31 bytes, with its terminator.
  char name[33];
  f.s.item->AEGP_GetItemName(dupItem, name, sizeof name);
  EXPECT_STREQ("Main 2", name);
  // A copy's name stays whole UTF-8: a name that fits keeps every character,
  // a long one is cut before the character the suffix would split.
  const struct {
    // The second name is 28 letters and one two-byte character, 30 bytes. With " 2" it would be
    // 32, one over the limit of 31. Cutting at 29 bytes would leave half of the character, so it
    // goes entirely and the copy has 28 + 2 = 30 bytes. The first name grows from 5 to 7 bytes and
    // is not cut.
    std::string original, copy;
  } names[] = {
      {"Caf\xc3\xa9", "Caf\xc3\xa9 2"},
      {std::string(28, 'a') + "\xc3\xa9", std::string(28, 'a') + " 2"},
  };
  for (const auto& c : names) {
    std::string error;
    // The composition is added on the host's own project object, not through a suite, so that its
    // name can be chosen freely.
    Item* item = (*f.h)->projects().current().addItem(AEGP_ItemType_COMP, c.original, nullptr, 0, &error);
    ASSERT_NE(nullptr, item) << error;
    AEGP_CompH copy = nullptr;
    // The cast relies on a composition handle being the address of the host's object. If handles
    // become something else, this line has to change with them.
    ASSERT_EQ(A_Err_NONE, f.s.comp->AEGP_DuplicateComp(reinterpret_cast<AEGP_CompH>(item->comp.get()), &copy));
    f.s.comp->AEGP_GetItemFromComp(copy, &dupItem);
    f.s.item->AEGP_GetItemName(dupItem, name, sizeof name);
    EXPECT_EQ(c.copy, name);
  }

  // Deleting a composition takes its queue items and the layers using it.
  A_long before = 0, after = 0;
  f.s.rqItem->AEGP_GetNumRQItems(&before);
  // One queue item renders Inner and one layer of Main shows it. Both must go with it, since they
  // would otherwise refer to an item that no longer exists.
  ASSERT_EQ(A_Err_NONE, f.s.item->AEGP_DeleteItem(hptest::itemNamed(f.s, "Inner")));
  f.s.rqItem->AEGP_GetNumRQItems(&after);
  EXPECT_EQ(before - 1, after);
  f.s.layer->AEGP_GetCompNumLayers(main, &n);
  EXPECT_EQ(5, n);
  AEGP_ItemH root = nullptr;
  f.s.proj->AEGP_GetProjectRootFolder(f.project, &root);
  EXPECT_EQ(A_Err_PARAMETER, f.s.item->AEGP_DeleteItem(root));

  // Queue items: states the plug-in may set, the last module stays.
  AEGP_RQItemRefH rq = nullptr;
  f.s.rqItem->AEGP_GetRQItemByIndex(0, &rq);
  EXPECT_EQ(A_Err_NONE, f.s.rqItem->AEGP_SetRenderState(rq, AEGP_RenderItemStatus_UNQUEUED));
  // A plug-in can take an item out of the queue, but it cannot declare it rendered.
  EXPECT_EQ(A_Err_PARAMETER, f.s.rqItem->AEGP_SetRenderState(rq, AEGP_RenderItemStatus_DONE));
  AEGP_OutputModuleRefH om = nullptr;
  // The queue item has two output modules. The second is removed first, which leaves index 0 as
  // the last one, and removing that is refused with "not now": the request is well formed, only
  // the state forbids it.
  f.s.om->AEGP_GetOutputModuleByIndex(rq, 1, &om);
  EXPECT_EQ(A_Err_NONE, f.s.rqItem->AEGP_RemoveOutputModule(rq, om));
  f.s.om->AEGP_GetOutputModuleByIndex(rq, 0, &om);
  EXPECT_EQ(A_Err_NOT_NOW, f.s.rqItem->AEGP_RemoveOutputModule(rq, om));
  EXPECT_EQ(A_Err_NONE, f.s.om->AEGP_SetOutputFilePath(rq, om, "Macintosh HD:r:x_[###].png"));
  char path[1024];
  f.s.om->AEGP_GetOutputFilePath(rq, om, path, sizeof path);
  EXPECT_STREQ("Macintosh HD:r:x_[###].png", path);
  // Ten bytes cannot hold the path just stored, and the host must say so instead of returning a
  // shortened path that names another file.
  EXPECT_EQ(A_Err_BUFFER_TOO_SMALL, f.s.om->AEGP_GetOutputFilePath(rq, om, path, 10));
  EXPECT_EQ(A_Err_NONE, f.s.om->AEGP_SetEnabledOutputs(rq, om, AEGP_OutputType_VIDEO));
  EXPECT_EQ(A_Err_PARAMETER, f.s.om->AEGP_SetPostRenderAction(rq, om, 3));
  auto rq4 = f.h->suite<AEGP_RQItemSuite4>(kAEGPRQItemSuite, 4);
  ASSERT_NE(nullptr, rq4);
  EXPECT_EQ(A_Err_NONE, rq4->AEGP_DeleteRQItem(rq));
  f.s.rqItem->AEGP_GetNumRQItems(&after);
  // The queue held three items: one went with Inner and one was deleted here.
  EXPECT_EQ(1, after);
  // The handle of the deleted queue item must be known as stale. The variable type only serves as
  // a place for the answer.
  EXPECT_EQ(A_Err_BAD_HANDLE, f.s.rqItem->AEGP_GetRenderState(rq, &type));
}

// An output path typed with ".." after a link, "." or a doubled "/": the
// path the host answers names the file its renderer opens (the typed path
// as the system reads it), and writing that answer back keeps the typed
// text and leaves the project unchanged.
TEST(ProjectSuites, AnOutputPathsAnswerNamesTheTypedFileAndGoesBackUnchanged) {
  const std::string dir = testhome::makeTempDir("typed");
  // Parents come before their children, because mkdir makes a single level at a time.
  for (const char* f : {"/w", "/w/deep", "/w/deep/er", "/w/deep/o", "/w/o"})
    ASSERT_EQ(0, mkdir((dir + f).c_str(), 0700)) << f;
  // The link leads one level deeper than it stands, so "ln/.." is /w/deep for the system, while
  // dropping "ln/.." from the text would give /w. Both have a folder named o, so a host that
  // shortens the text answers with an existing but wrong folder, and the comparison below notices
  // it.
  ASSERT_EQ(0, symlink("deep/er", (dir + "/w/ln").c_str()));
  struct Case {
    const char* typed;   // below dir
    const char* folder;  // below dir: the folder the system reads
  } const cases[] = {
      {"/w/ln/../o/f_[#####].png", "/w/deep/o"},
      {"/w/./ln//../o/t_[###].tif", "/w/deep/o"},
      {"/w/ln/../../o/m.mov", "/w/o"},
      {"/w/o/plain.mov", "/w/o"},
  };
  // The description gets one queue item per case, in the order of the cases, which lets the loop
  // below use one index for both.
  std::string json = R"({"items": [{"type": "solid", "name": "S", "width": 8, "height": 8, "color": [1, 0, 0]},
    {"type": "comp", "name": "Main", "width": 8, "height": 8, "frameRate": 25, "duration": 2,
     "layers": [{"source": "S"}]}], "renderQueue": [)";
  for (const Case& c : cases)
    json += std::string(c.typed == cases[0].typed ? "" : ", ") +
            R"({"comp": "Main", "outputModules": [{"template": "PNG Sequence", "path": ")" + dir + c.typed + "\"}]}";
  json += "]}";
  ASSERT_TRUE(testhome::writeFile(dir + "/typed.json", json));
  std::unique_ptr<hosttest::HostUnderTest> h = hptest::makeHost();
  Suites s(*h);
  std::string error;
  ASSERT_TRUE((*h)->projects().newFromDescription(dir + "/typed.json", &error)) << error;
  comphost::Project& project = (*h)->projects().current();
  // A project made from a description starts out dirty. The flag is cleared by hand so that a
  // change caused by writing the answer back would show.
  project.dirty = false;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.typed);
    AEGP_RQItemRefH rq = nullptr;
    AEGP_OutputModuleRefH om = nullptr;
    ASSERT_EQ(A_Err_NONE, s.rqItem->AEGP_GetRQItemByIndex(A_long(i), &rq));
    ASSERT_EQ(A_Err_NONE, s.om->AEGP_GetOutputModuleByIndex(rq, 0, &om));
    char answer[260];
    ASSERT_EQ(A_Err_NONE, s.om->AEGP_GetOutputFilePath(rq, om, answer, sizeof answer));
    std::string posix;
    ASSERT_TRUE(MacHFSToPosix(answer, &posix)) << answer;
    // The file name is cut off because nothing has been rendered: only the folder exists and can
    // be looked up.
    const std::string folder = posix.substr(0, posix.rfind('/'));
    struct stat named, wanted;
    ASSERT_EQ(0, stat(folder.c_str(), &named)) << answer;
    ASSERT_EQ(0, stat((dir + c.folder).c_str(), &wanted));
    // Two spellings of one folder have the same inode number. The device need not be compared,
    // since the folders were made side by side in one temporary folder.
    EXPECT_EQ(wanted.st_ino, named.st_ino) << answer << " names another folder than " << c.folder;
    // The job's write-back of the answer.
    ASSERT_EQ(A_Err_NONE, s.om->AEGP_SetOutputFilePath(rq, om, answer));
    // The stored text must still be the typed one, with its link and dots, and not the resolved
    // answer that was just written back.
    EXPECT_EQ(dir + c.typed, project.renderQueue()[i]->modules[0]->path());
    EXPECT_FALSE(project.dirty);
  }
}

// Follows footage from a loose object to one the project holds. Until it is added, set as a proxy
// or made an item's main footage, the caller may dispose of it; afterwards the project decides its
// lifetime.
TEST(ProjectSuites, FootageImportProxiesAndInterpretation) {
  Fixture f;
  // A real PNG file gives its size; numbered files make a sequence.
  const std::string dir = testhome::makeTempDir("media");
  const unsigned char png[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                               0, 0, 0x01, 0x40, 0, 0, 0, 0xf0};
  // Five files, f_003.png to f_007.png. They hold a header and no picture data, so the size has to
  // come from the header. The length is passed explicitly because the bytes contain zeros, at
  // which a plain C string would end.
  for (int i = 3; i <= 7; ++i) {
    char file[64];
    snprintf(file, sizeof file, "/f_%03d.png", i);
    ASSERT_TRUE(testhome::writeFile(dir + file, std::string(reinterpret_cast<const char*>(png), sizeof png)));
  }
  AEGP_FootageH single = nullptr, seq = nullptr;
  ASSERT_EQ(A_Err_NONE, f.s.footage->AEGP_NewFootage(1, hptest::hfs(dir + "/f_003.png").c_str(), nullptr, nullptr,
                                                     0, nullptr, &single));
  AEGP_FileSequenceImportOptions all = {1, 0, 0, 0};
  // The file named is the middle one of the run. The import must still find the files before and
  // after it.
  ASSERT_EQ(A_Err_NONE, f.s.footage->AEGP_NewFootage(1, hptest::hfs(dir + "/f_005.png").c_str(), nullptr, &all, 0,
                                                     nullptr, &seq));
  A_long files = 0;
  f.s.footage->AEGP_GetFootageNumFiles(seq, &files);
  EXPECT_EQ(5, files);
  char path[260];
  // Files are counted from 0 at the lowest number, so index 4 is f_003 plus four, f_007, and does
  // not count from the file that was named.
  f.s.footage->AEGP_GetFootagePath(seq, 4, 0, path, sizeof path);
  EXPECT_EQ(hptest::hfs(dir + "/f_007.png"), path);
  AEGP_FootageH missing = nullptr;
  EXPECT_EQ(A_Err_NOT_FOUND, f.s.footage->AEGP_NewFootage(1, hptest::hfs(dir + "/none.png").c_str(), nullptr,
                                                          nullptr, 0, nullptr, &missing));

  AEGP_ItemH folder = hptest::itemNamed(f.s, "Footage");
  AEGP_ItemH item = nullptr;
  ASSERT_EQ(A_Err_NONE, f.s.footage->AEGP_AddFootageToProject(single, folder, &item));
  A_long w = 0, h = 0;
  f.s.item->AEGP_GetItemDimensions(item, &w, &h);
  EXPECT_EQ(320, w);
  EXPECT_EQ(240, h);
  char name[33];
  f.s.item->AEGP_GetItemName(item, name, sizeof name);
  EXPECT_STREQ("f_003.png", name);
  // A footage added once belongs to the project.
  AEGP_ItemH again = nullptr;
  // A second item holding the same footage is refused, which keeps one owner for it.
  EXPECT_EQ(A_Err_PARAMETER, f.s.footage->AEGP_AddFootageToProject(single, folder, &again));

  // Proxy: set, used, removed.
  ASSERT_EQ(A_Err_NONE, f.s.footage->AEGP_SetItemProxyFootage(seq, item));
  A_long flags = 0;
  f.s.item->AEGP_GetItemFlags(item, &flags);
  // Setting a proxy does not switch it on; using it is a separate call.
  EXPECT_EQ(AEGP_ItemFlag_HAS_PROXY, flags);
  ASSERT_EQ(A_Err_NONE, f.s.item->AEGP_SetItemUseProxy(item, 1));
  f.s.item->AEGP_GetItemFlags(item, &flags);
  EXPECT_EQ(AEGP_ItemFlag_HAS_PROXY | AEGP_ItemFlag_USING_PROXY, flags);
  // A null footage takes the proxy off. The flags drop to 0, so the "using" flag goes with it and
  // cannot stay behind without a proxy. The test does not touch seq after this.
  ASSERT_EQ(A_Err_NONE, f.s.footage->AEGP_SetItemProxyFootage(nullptr, item));
  f.s.item->AEGP_GetItemFlags(item, &flags);
  EXPECT_EQ(0, flags);
  EXPECT_EQ(A_Err_PARAMETER, f.s.item->AEGP_SetItemUseProxy(item, 1));

  // A footage nothing holds yet can be released; one the project holds
  // cannot.
  AEGP_FootageH loose = nullptr;
  ASSERT_EQ(A_Err_NONE, f.s.footage->AEGP_NewFootage(1, hptest::hfs(dir + "/f_004.png").c_str(), nullptr, nullptr,
                                                     0, nullptr, &loose));
  EXPECT_EQ(A_Err_NONE, f.s.footage->AEGP_DisposeFootage(loose));
  // The same handle a second time is stale, whereas single below is a valid handle that is refused
  // because an item holds it.
  EXPECT_EQ(A_Err_BAD_HANDLE, f.s.footage->AEGP_DisposeFootage(loose));
  EXPECT_EQ(A_Err_PARAMETER, f.s.footage->AEGP_DisposeFootage(single));

  // A placeholder and a main-footage replacement keep the item.
  AEGP_FootageH placeholder = nullptr;
  A_Time one = {1, 1};
  ASSERT_EQ(A_Err_NONE, f.s.footage->AEGP_NewPlaceholderFootage(1, "Commit In Progress...", 0, 0, &one, &placeholder));
  AEGP_ItemH clip = hptest::itemNamed(f.s, "clip.mov");
  AEGP_FootageInterp interp = {};
  // Read before the main footage is replaced, then changed and written to the same item
  // afterwards, so the item handle has to stay valid across the replacement.
  f.s.footage->AEGP_GetFootageInterpretation(clip, 0, &interp);
  ASSERT_EQ(A_Err_NONE, f.s.footage->AEGP_ReplaceItemMainFootage(placeholder, clip));
  f.s.footage->AEGP_GetFootagePath(placeholder, 0, 0, path, sizeof path);
  // A placeholder has no file, and the host answers with an empty path and not an error.
  EXPECT_STREQ("", path);
  interp.native_fps = 30.0;
  EXPECT_EQ(A_Err_NONE, f.s.footage->AEGP_SetFootageInterpretation(clip, 0, &interp));
  EXPECT_EQ(A_Err_PARAMETER, f.s.footage->AEGP_SetFootageInterpretation(clip, 1, &interp));
  interp.il.pulldown = 11;
  EXPECT_EQ(A_Err_PARAMETER, f.s.footage->AEGP_SetFootageInterpretation(clip, 0, &interp));
}

// Footage whose conform rate is its native rate is not conformed: a
// caller that changes only the native rate moves the conform rate along
// (the renderer samples by it); a conformed rate stays as it is.
TEST(ProjectSuites, ConformRateFollowsTheNativeRateUnlessConformed) {
  Fixture f;
  AEGP_ItemH clip = hptest::itemNamed(f.s, "clip.mov");
  // The rows run in order on one clip, and each starts from the rates the one before it left. For
  // example, 50 leaves the conform rate at 12 only because the second row set 24 and 12.
  struct Case {
    double native, conform;  // conform 0: left as read
    double expect;
  } cases[] = {
      {30, 0, 30},   // not conformed: follows
      {24, 12, 12},  // conformed by the caller
      {50, 0, 12},   // conformed: kept
      {12, 0, 12},   // native meets the conform rate: no longer conformed
      {60, 0, 60},   // follows again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.native);
    AEGP_FootageInterp interp = {};
    ASSERT_EQ(A_Err_NONE, f.s.footage->AEGP_GetFootageInterpretation(clip, 0, &interp));
    interp.native_fps = c.native;
    // With 0 the conform rate goes back as it was read, so the host cannot see from the call alone
    // whether the caller means it. It has to compare the rates it had stored: 12 and 12 are equal,
    // so the next native rate of 60 takes the conform rate along, while 24 and 12 differ and 12
    // stays.
    if (c.conform > 0) interp.conform_fps = c.conform;
    ASSERT_EQ(A_Err_NONE, f.s.footage->AEGP_SetFootageInterpretation(clip, 0, &interp));
    ASSERT_EQ(A_Err_NONE, f.s.footage->AEGP_GetFootageInterpretation(clip, 0, &interp));
    EXPECT_EQ(c.native, interp.native_fps);
    EXPECT_EQ(c.expect, interp.conform_fps);
  }
}

TEST(ProjectSuites, InstalledEffects) {
  Fixture f;
  A_long n = 0;
  f.s.effect->AEGP_GetNumInstalledEffects(&n);
  EXPECT_EQ(A_long(builtinEffects().size()), n);
  AEGP_InstalledEffectKey key = 0;
  std::vector<std::string> names;
  // Key 0 both starts the walk and ends it: passing 0 asks for the first effect, and the host
  // writes 0 after the last. The same variable is input and output, so the call must read it
  // before writing.
  for (f.s.effect->AEGP_GetNextInstalledEffect(0, &key); key; f.s.effect->AEGP_GetNextInstalledEffect(key, &key)) {
    char name[48];
    EXPECT_EQ(A_Err_NONE, f.s.effect->AEGP_GetEffectName(key, name, sizeof name));
    names.push_back(name);
  }
  EXPECT_EQ((std::vector<std::string>{"Fill", "Box Blur", "Echo", "Invert"}), names);
  AEGP_LayerH layer = nullptr;
  f.s.layer->AEGP_GetCompLayerByIndex(hptest::compNamed(f.s, "Main"), 1, &layer);
  AEGP_EffectRefH ref = nullptr;
  ASSERT_EQ(A_Err_NONE, f.s.effect->AEGP_ApplyEffect(1, layer, 4, &ref));
  AEGP_InstalledEffectKey got = 0;
  f.s.effect->AEGP_GetInstalledKeyFromLayerEffect(ref, &got);
  EXPECT_EQ(4, got);
  f.s.effect->AEGP_DisposeEffect(ref);
  // An unknown key is "not found" when applied but a parameter error when used to continue the
  // walk.
  EXPECT_EQ(A_Err_NOT_FOUND, f.s.effect->AEGP_ApplyEffect(1, layer, 99, &ref));
  EXPECT_EQ(A_Err_PARAMETER, f.s.effect->AEGP_GetNextInstalledEffect(99, &key));
}

// A layer's quality, stretch, transfer mode and its effects' values: what
// the plug-in may set, what is refused, the stretch in composition time,
// and that a saved project gives them all back.
TEST(ProjectSuites, LayerQualityStretchTransferModeAndEffectValues) {
  Fixture f;
  AEGP_CompH main = hptest::compNamed(f.s, "Main");
  AEGP_LayerH nested = nullptr, bg = nullptr;
  f.s.layer->AEGP_GetCompLayerByIndex(main, 0, &nested);
  f.s.layer->AEGP_GetCompLayerByIndex(main, 1, &bg);

  A_long quality = -1;
  ASSERT_EQ(A_Err_NONE, f.s.layer->AEGP_GetLayerQuality(nested, &quality));
  EXPECT_EQ(AEGP_LayerQuality_BEST, quality);
  const struct {
    A_long quality;
    A_Err err;
  } qualities[] = {{AEGP_LayerQuality_DRAFT, A_Err_NONE},      {AEGP_LayerQuality_WIREFRAME, A_Err_NONE},
                   {-1, A_Err_PARAMETER},                     {3, A_Err_PARAMETER},
                   {AEGP_LayerQuality_DRAFT, A_Err_NONE}};
  // The last row sets draft quality, and that is the value read after the loop and again from the
  // saved file.
  for (const auto& c : qualities) {
    SCOPED_TRACE(c.quality);
    EXPECT_EQ(c.err, f.s.layer->AEGP_SetLayerQuality(nested, c.quality));
  }
  f.s.layer->AEGP_GetLayerQuality(nested, &quality);
  EXPECT_EQ(AEGP_LayerQuality_DRAFT, quality);

  // The stretch: in point and duration stay in layer time, their
  // composition times follow the stretch.
  A_Ratio stretch = {};
  ASSERT_EQ(A_Err_NONE, f.s.layer->AEGP_GetLayerStretch(nested, &stretch));
  EXPECT_EQ(1, stretch.num);
  EXPECT_EQ(1u, stretch.den);
  const struct {
    // The accepted ratios are positive. Zero, negative and zero-denominator ratios are refused,
    // and so are 101/1 and 1/101. The final row leaves 2/1, on which the times below are
    // calculated.
    A_Ratio stretch;
    A_Err err;
  } stretches[] = {{{3, 2}, A_Err_NONE}, {{0, 1}, A_Err_PARAMETER},  {{-2, 1}, A_Err_PARAMETER},
                   {{1, 0}, A_Err_PARAMETER}, {{101, 1}, A_Err_PARAMETER}, {{1, 101}, A_Err_PARAMETER},
                   {{2, 1}, A_Err_NONE}};
  for (const auto& c : stretches) {
    SCOPED_TRACE(std::to_string(c.stretch.num) + "/" + std::to_string(c.stretch.den));
    EXPECT_EQ(c.err, f.s.layer->AEGP_SetLayerStretch(nested, &c.stretch));
  }
  EXPECT_EQ(A_Err_PARAMETER, f.s.layer->AEGP_SetLayerStretch(nested, nullptr));
  A_Time in = {}, dur = {}, inComp = {}, durComp = {};
  f.s.layer->AEGP_GetLayerInPoint(nested, AEGP_LTimeMode_LayerTime, &in);
  f.s.layer->AEGP_GetLayerDuration(nested, AEGP_LTimeMode_LayerTime, &dur);
  f.s.layer->AEGP_GetLayerInPoint(nested, AEGP_LTimeMode_CompTime, &inComp);
  f.s.layer->AEGP_GetLayerDuration(nested, AEGP_LTimeMode_CompTime, &durComp);
  // Offset 20 frames, in point 3 and duration 40 frames at 29.97.
  EXPECT_DOUBLE_EQ(3 * 1001 / 30000.0, double(in.value) / in.scale);
  EXPECT_DOUBLE_EQ(40 * 1001 / 30000.0, double(dur.value) / dur.scale);
  // The offset is not stretched, only what follows it: 20 + 2 * 3 = 26 frames, about 0.87 seconds.
  // The duration has no offset and simply doubles to 80 frames.
  EXPECT_DOUBLE_EQ((20 + 2 * 3) * 1001 / 30000.0, double(inComp.value) / inComp.scale);
  EXPECT_DOUBLE_EQ(2 * 40 * 1001 / 30000.0, double(durComp.value) / durComp.scale);
  // Setting them in composition time takes the stretch off again.
  A_Time newIn = {(20 + 2 * 5) * 1001, 30000}, newDur = {2 * 10 * 1001, 30000};
  // The way back: (30 - 20) / 2 = 5 frames for the in point and 20 / 2 = 10 for the duration.
  // Subtracting the offset after dividing would give a wrong in point.
  ASSERT_EQ(A_Err_NONE, f.s.layer->AEGP_SetLayerInPointAndDuration(nested, AEGP_LTimeMode_CompTime, &newIn, &newDur));
  f.s.layer->AEGP_GetLayerInPoint(nested, AEGP_LTimeMode_LayerTime, &in);
  f.s.layer->AEGP_GetLayerDuration(nested, AEGP_LTimeMode_LayerTime, &dur);
  EXPECT_DOUBLE_EQ(5 * 1001 / 30000.0, double(in.value) / in.scale);
  EXPECT_DOUBLE_EQ(10 * 1001 / 30000.0, double(dur.value) / dur.scale);

  // Transfer mode and track matte; the matte relation follows the order.
  AEGP_LayerTransferMode mode = {};
  f.s.layer->AEGP_GetLayerTransferMode(bg, &mode);
  EXPECT_EQ(5, mode.mode);
  mode.mode = 6;
  mode.track_matte = 3;
  ASSERT_EQ(A_Err_NONE, f.s.layer->AEGP_SetLayerTransferMode(bg, &mode));
  AEGP_LayerTransferMode got = {};
  f.s.layer->AEGP_GetLayerTransferMode(bg, &got);
  EXPECT_EQ(6, got.mode);
  EXPECT_EQ(3, got.track_matte);
  // The caller set only the mode and the matte kind. The host works out both relation flags from
  // the order of the layers: nested, at index 0, lies directly above bg and so is its matte.
  EXPECT_TRUE(got.has_matte);
  f.s.layer->AEGP_GetLayerTransferMode(nested, &got);
  EXPECT_TRUE(got.is_used_as_matte);
  mode.mode = -1;
  EXPECT_EQ(A_Err_PARAMETER, f.s.layer->AEGP_SetLayerTransferMode(bg, &mode));
  EXPECT_EQ(A_Err_PARAMETER, f.s.layer->AEGP_SetLayerTransferMode(bg, nullptr));

  // Effect values: the host's effects have one each, starting at its default.
  AEGP_EffectRefH blur = nullptr;
  ASSERT_EQ(A_Err_NONE, f.s.effect->AEGP_ApplyEffect(1, nested, 2, &blur));
  A_long numParams = 0;
  ASSERT_EQ(A_Err_NONE, f.s.effect->AEGP_GetEffectNumParams(blur, &numParams));
  EXPECT_EQ(1, numParams);
  A_FpLong value = -1;
  ASSERT_EQ(A_Err_NONE, f.s.effect->AEGP_GetEffectParamValue(blur, 0, &value));
  EXPECT_EQ(1.0, value);
  const struct {
    // Only the first row is accepted, so the 3.0 read after the loop also shows that the refusals
    // changed nothing. The value must be whole, which rules out 2.5, and within the range, which
    // rules out 9, -1 and infinity; an index other than 0 is "not found".
    A_long index;
    A_FpLong value;
    A_Err err;
  } values[] = {{0, 3, A_Err_NONE},          {0, 2.5, A_Err_PARAMETER}, {0, 9, A_Err_PARAMETER},
                {0, -1, A_Err_PARAMETER},    {1, 1, A_Err_NOT_FOUND},   {-1, 1, A_Err_NOT_FOUND},
                {0, HUGE_VAL, A_Err_PARAMETER}};
  for (const auto& c : values) {
    SCOPED_TRACE(std::to_string(c.index) + ": " + std::to_string(c.value));
    EXPECT_EQ(c.err, f.s.effect->AEGP_SetEffectParamValue(blur, c.index, c.value));
  }
  f.s.effect->AEGP_GetEffectParamValue(blur, 0, &value);
  EXPECT_EQ(3.0, value);
  EXPECT_EQ(A_Err_NOT_FOUND, f.s.effect->AEGP_GetEffectParamValue(blur, 1, &value));
  // This gives up the reference only. The effect stays on the layer and is counted again after the
  // project is reopened.
  f.s.effect->AEGP_DisposeEffect(blur);
  EXPECT_EQ(A_Err_BAD_HANDLE, f.s.effect->AEGP_GetEffectNumParams(blur, &numParams));

  // A saved project gives every value back.
  const std::string dir = testhome::makeTempDir("values");
  AEGP_ProjectH opened = nullptr;
  ASSERT_EQ(A_Err_NONE, f.s.proj->AEGP_SaveProjectToPath(f.project, hptest::hfs(dir + "/values.aep").c_str()));
  ASSERT_EQ(A_Err_NONE, f.s.proj->AEGP_OpenProjectFromPath(hptest::hfs(dir + "/values.aep").c_str(), &opened));
  // Opening replaced the project, so the composition and layer handles from before are stale and
  // have to be fetched again before any value is compared.
  main = hptest::compNamed(f.s, "Main");
  f.s.layer->AEGP_GetCompLayerByIndex(main, 0, &nested);
  f.s.layer->AEGP_GetCompLayerByIndex(main, 1, &bg);
  f.s.layer->AEGP_GetLayerQuality(nested, &quality);
  EXPECT_EQ(AEGP_LayerQuality_DRAFT, quality);
  f.s.layer->AEGP_GetLayerStretch(nested, &stretch);
  EXPECT_EQ(2, stretch.num);
  EXPECT_EQ(1u, stretch.den);
  f.s.layer->AEGP_GetLayerTransferMode(bg, &got);
  EXPECT_EQ(6, got.mode);
  EXPECT_EQ(3, got.track_matte);
  A_long numEffects = 0;
  f.s.effect->AEGP_GetLayerNumEffects(nested, &numEffects);
  ASSERT_EQ(1, numEffects);
  ASSERT_EQ(A_Err_NONE, f.s.effect->AEGP_GetLayerEffectByIndex(1, nested, 0, &blur));
  f.s.effect->AEGP_GetEffectParamValue(blur, 0, &value);
  EXPECT_EQ(3.0, value);
  f.s.effect->AEGP_DisposeEffect(blur);
}

}  // namespace
