// The 3D Renderers pane's logic: rows from the description files, the
// table's values and edits, and "overrides.xml" written so that the
// description reader takes it back unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ExternalRenderManager.h"
#include "RendererOverrideMap.h"
#include "SupportTestSupport.h"
#include "TestFiles.h"
#include "TestHome.h"

using supporttest::putFile;

namespace {

class FakeTable : public RenderTableView {
 public:
  void reloadTable() override { ++reloads; }
  int selectedRow() override { return selected; }
  void editPathCell(int row) override { edited.push_back(row); }
  void endEditing() override { ++endEdits; }
  void showAlert(const std::string& title, const std::string& message) override {
    alerts.push_back(title + " / " + message);
  }
  int reloads = 0, selected = -1, endEdits = 0;
  std::vector<int> edited;
  std::vector<std::string> alerts;
};

std::string description(const std::string& name, const std::string& exe) {
  return "<?xml version=\"1.0\" ?>\n<renderer name=\"" + name + "\"><extension>x</extension><executable>" + ExternalRenderManager::escapeXml(exe) +
         "</executable></renderer>\n";
}

struct Fixture {
  std::string folder, exe, other;
};

// A Renderers folder with one found and one missing renderer, and files
// that are no descriptions.
Fixture makeFolder() {
  Fixture f;
  f.folder = testhome::makeTempDir("renderers");
  const std::string bin = testhome::makeTempDir("bin");
  f.exe = bin + "/render & go";
  f.other = bin + "/Other";
  putFile(f.exe, "#!/bin/sh\n");
  putFile(f.other, "#!/bin/sh\n");
  putFile(f.folder + "/found.xml", description("found", f.exe));
  putFile(f.folder + "/missing.xml", description("missing", "/no/such/program"));
  putFile(f.folder + "/CAPS.XML", description("caps", f.exe));
  putFile(f.folder + "/OVERRIDES.xml", description("over", f.exe));
  putFile(f.folder + "/.xml", description("short", f.exe));
  putFile(f.folder + "/broken.xml", "<renderer name=\"b\"><executable>");
  putFile(f.folder + "/plain.xml", "<nothing/>");
  mkdir((f.folder + "/dir.xml").c_str(), 0755);
  return f;
}

const ExternalRenderer* row(ExternalRenderManager& m, const std::string& name) {
  for (const ExternalRenderer* r : m.getRenderers())
    if (r->rendererName == name) return r;
  return nullptr;
}

}  // namespace

TEST(RendererEditor, RowsComeFromTheDescriptionFilesOnly) {
  Fixture f = makeFolder();
  ExternalRenderManager m(f.folder);
  ASSERT_EQ(m.getRenderers().size(), 2u);
  const ExternalRenderer* found = row(m, "found");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->executablePath, f.exe);
  EXPECT_EQ(found->pathFound, 1);
  EXPECT_EQ(found->pathMode, 0);
  // Neither found nor overridden: Discover, an empty path, Missing.
  const ExternalRenderer* missing = row(m, "missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->executablePath, "");
  EXPECT_EQ(missing->pathFound, 0);
  EXPECT_EQ(missing->pathMode, 0);

  ExternalRenderManager none(f.folder + "/absent");
  EXPECT_TRUE(none.getRenderers().empty());
}

TEST(RendererEditor, TableValuesAndEdits) {
  Fixture f = makeFolder();
  FakeTable table;
  RenderViewController c(table, f.folder);
  int found = -1, missing = -1;
  for (int i = 0; i < c.numberOfRows(); ++i)
    (c.objectValue("application", i).text == "found" ? found : missing) = i;
  ASSERT_GE(found, 0);
  ASSERT_GE(missing, 0);

  struct Case {
    std::string column;
    int row;
    bool isNumber;
    int number;
    std::string text;
  } cases[] = {
      {"application", found, false, 0, "found"}, {"mode", found, true, 0, ""},
      {"path", found, false, 0, f.exe},          {"status", found, false, 0, "Installed"},
      {"status", missing, false, 0, "Missing"},  {"other", found, false, 0, "-"},
      {"path", 7, false, 0, "-"},
  };
  for (const Case& k : cases) {
    RenderCellValue v = c.objectValue(k.column, k.row);
    EXPECT_EQ(v.isNumber, k.isNumber) << k.column;
    if (k.isNumber) EXPECT_EQ(v.number, k.number) << k.column;
    else EXPECT_EQ(v.text, k.text) << k.column << " " << k.row;
  }
  EXPECT_EQ(c.statusImage(found), "valid.png");
  EXPECT_EQ(c.statusImage(missing), "invalid.png");

  // Specify keeps the path, checks it, and starts editing the selection.
  table.selected = found;
  RenderCellValue specify{true, 1, ""};
  c.setObjectValue(specify, "mode", found);
  EXPECT_EQ(c.objectValue("mode", found).number, 1);
  EXPECT_EQ(c.objectValue("status", found).text, "Installed");
  EXPECT_EQ(table.edited, std::vector<int>{found});

  // The same path in other letter case: Specify, found flag kept.
  RenderCellValue same{false, 0, f.exe};
  for (char& ch : same.text) ch = static_cast<char>(toupper(ch));
  c.setObjectValue(same, "path", found);
  EXPECT_EQ(c.objectValue("path", found).text, f.exe);
  EXPECT_EQ(c.objectValue("status", found).text, "Installed");

  // A new path: taken and checked.
  c.setObjectValue(RenderCellValue{false, 0, "/no/such/file"}, "path", missing);
  EXPECT_EQ(c.objectValue("mode", missing).number, 1);
  EXPECT_EQ(c.objectValue("status", missing).text, "Missing");
  c.setObjectValue(RenderCellValue{false, 0, f.other}, "path", missing);
  EXPECT_EQ(c.objectValue("status", missing).text, "Installed");

  // Discover again: path and flag from discovery.
  c.setObjectValue(RenderCellValue{true, 0, ""}, "mode", missing);
  EXPECT_EQ(c.objectValue("mode", missing).number, 0);
  EXPECT_EQ(c.objectValue("path", missing).text, "");
  EXPECT_EQ(c.objectValue("status", missing).text, "Missing");
}

TEST(RendererEditor, ApplyWritesOverridesThatReadBackUnchanged) {
  Fixture f = makeFolder();
  FakeTable table;
  RenderViewController c(table, f.folder);
  // No Specify row: the header, the comment and the closing element only.
  c.apply();
  EXPECT_EQ(table.endEdits, 1);
  EXPECT_EQ(testhome::readFile(f.folder + "/overrides.xml"),
            "<?xml version=\"1.0\" ?>\n<overrides version=\"1.0\">\n"
            "<!-- Overrides.xml generated by AmbrelSupportTool -->\n</overrides>\n");
  ASSERT_EQ(table.alerts.size(), 1u);
  EXPECT_EQ(table.alerts[0],
            "You have successfully updated your 3D renderer settings. / Please restart After Effects for the "
            "settings to take effect.");

  int found = c.objectValue("application", 0).text == "found" ? 0 : 1;
  c.setObjectValue(RenderCellValue{false, 0, f.exe}, "path", found);
  c.manager().getRenderers()[static_cast<size_t>(found)]->rendererName = "found \"<&>\"";
  c.apply();
  const std::string text = testhome::readFile(f.folder + "/overrides.xml");
  EXPECT_NE(text.find("<renderer name=\"found &quot;&lt;&amp;&gt;&quot;\">"), std::string::npos) << text;

  // The reader takes the path back unchanged ("&" included).
  ASSERT_TRUE(RendererOverrideMap::getInstance()->load((f.folder + "/overrides.xml").c_str()));
  const char* back = RendererOverrideMap::getInstance()->getPathForRenderer("found \"<&>\"");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back), f.exe);

  // A file that cannot be written: the failure alert, rows keep the edit.
  FakeTable t2;
  RenderViewController blocked(t2, f.folder + "/absent");
  blocked.apply();
  ASSERT_EQ(t2.alerts.size(), 1u);
  EXPECT_EQ(t2.alerts[0], "Could not update 3d render settings. / There was trouble modifying the overrides file.");
}

// A write that fails part way (the file-size limit standing in for a full
// disk) keeps the overrides in force: the old file stays whole, no private
// temporary file is left, and the failure alert is shown.
TEST(RendererEditor, AFailedWriteKeepsTheOldOverrides) {
  Fixture f = makeFolder();
  FakeTable table;
  RenderViewController c(table, f.folder);
  const int found = c.objectValue("application", 0).text == "found" ? 0 : 1;
  c.setObjectValue(RenderCellValue{false, 0, f.exe}, "path", found);
  c.apply();
  const std::string before = testhome::readFile(f.folder + "/overrides.xml");
  ASSERT_NE(before.find("<renderer name=\"found\">"), std::string::npos) << before;
  const std::vector<std::string> namesBefore = supporttest::listFolder(f.folder);

  // A new path far longer than the file may grow.
  const int result = testhome::runWithFileSizeLimit(before.size() + 64, [&] {
    FakeTable limited;
    RenderViewController writer(limited, f.folder);
    writer.manager().getRenderers()[static_cast<size_t>(found)]->executablePath = f.exe + std::string(4096, 'x');
    writer.manager().getRenderers()[static_cast<size_t>(found)]->pathMode = 1;
    writer.apply();
    return limited.alerts.size() == 1 && limited.alerts[0].rfind("Could not update 3d render settings.", 0) == 0
               ? 0
               : 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(testhome::readFile(f.folder + "/overrides.xml"), before);
  EXPECT_EQ(supporttest::listFolder(f.folder), namesBefore);
}
