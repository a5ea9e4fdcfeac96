// The package folder: its making and removal, copies and their listing,
// secrets masked, package.xml, the comment's encoding and the folder
// remover that never follows a link.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "SupportPackage.h"
#include "SupportTestSupport.h"
#include "TestHome.h"

using supporttest::exists;
using supporttest::listFolder;
using supporttest::putFile;

namespace {

std::unique_ptr<SupportPackage> newPackage(std::string* parent = nullptr) {
  std::string p = testhome::makeTempDir("tmp");
  if (parent) *parent = p;
  return std::unique_ptr<SupportPackage>(SupportPackage::createSupportPackage(p.c_str()));
}

}  // namespace

TEST(SupportPackage, PrivateFolderWithThreeSectionsRemovedAfterwards) {
  std::string parent;
  auto package = newPackage(&parent);
  ASSERT_TRUE(package);
  const std::string base = package->getPackageFolder();
  EXPECT_EQ(base.substr(0, parent.size() + 5), parent + "/qvx_");
  EXPECT_EQ(base.size(), parent.size() + 5 + 7);
  struct stat st;
  ASSERT_EQ(lstat(base.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(listFolder(base), (std::vector<std::string>{"application", "system", "user"}));
  EXPECT_EQ(std::string(package->getPathToSys()), base + "/system");

  putFile(base + "/user/.hidden/x", "x");
  EXPECT_TRUE(package->removePackageFolder());
  EXPECT_FALSE(exists(base));

  // The default parent is the user's private temporary folder.
  std::unique_ptr<SupportPackage> inTemp(SupportPackage::createSupportPackage());
  ASSERT_TRUE(inTemp);
  EXPECT_EQ(std::string(inTemp->getPackageFolder()).find(getenv("TMPDIR")), 0u);
  EXPECT_TRUE(inTemp->removePackageFolder());

  EXPECT_THROW(SupportPackage::createSupportPackage((parent + "/missing").c_str()), SupportPackageException);
}

TEST(SupportPackage, CopiesAreListedBySectionAndSubFolder) {
  auto package = newPackage();
  ASSERT_TRUE(package);
  const std::string src = testhome::makeTempDir("src");
  putFile(src + "/Config.txt", "c");
  putFile(src + "/console.log", "l");
  putFile(src + "/one/notes.txt", "first");
  putFile(src + "/two/notes.txt", "second");
  putFile(src + "/notes", "third");
  mkdir((src + "/folder").c_str(), 0700);

  EXPECT_TRUE(package->addFileToApp((src + "/Config.txt").c_str(), "V2"));
  EXPECT_TRUE(package->addFileToSys((src + "/console.log").c_str(), "sys"));
  EXPECT_TRUE(package->addFileToSys((src + "/console.log").c_str(), nullptr));
  EXPECT_TRUE(package->addFileToUsr((src + "/one/notes.txt").c_str(), nullptr));
  EXPECT_TRUE(package->addFileToUsr((src + "/two/notes.txt").c_str(), nullptr));
  EXPECT_TRUE(package->addFileToUsr((src + "/one/notes.txt").c_str(), nullptr));
  EXPECT_TRUE(package->addFileToUsr((src + "/notes").c_str(), nullptr));
  EXPECT_TRUE(package->addFileToUsr((src + "/notes").c_str(), nullptr));
  EXPECT_TRUE(package->addFileToDir((src + "/Config.txt").c_str(), package->getPathToApp(), SP_SUPPORT_INFO_NONE,
                                    nullptr));
  // Nothing copied, nothing listed.
  EXPECT_FALSE(package->addFileToUsr((src + "/missing.txt").c_str(), nullptr));
  EXPECT_FALSE(package->addFileToUsr((src + "/folder").c_str(), nullptr));
  EXPECT_FALSE(package->addFileToUsr(nullptr, nullptr));

  EXPECT_EQ(package->applicationList(), std::vector<std::string>{"application/V2/Config.txt"});
  EXPECT_EQ(package->systemList(), (std::vector<std::string>{"system/sys/console.log", "system/console.log"}));
  EXPECT_EQ(package->userList(), (std::vector<std::string>{"user/notes.txt", "user/notes (2).txt",
                                                          "user/notes (3).txt", "user/notes", "user/notes (2)"}));
  const std::string user = package->getPathToUsr();
  EXPECT_EQ(testhome::readFile(user + "/notes.txt"), "first");
  EXPECT_EQ(testhome::readFile(user + "/notes (2).txt"), "second");
  EXPECT_EQ(testhome::readFile(user + "/notes (3).txt"), "first");
  EXPECT_EQ(listFolder(user).size(), 5u);
  EXPECT_TRUE(exists(std::string(package->getPathToApp()) + "/Config.txt"));

  // A sub-folder that cannot be made ends the build.
  putFile(std::string(package->getPathToApp()) + "/blocked", "file in the way");
  EXPECT_THROW(package->addFileToApp((src + "/Config.txt").c_str(), "blocked"), SupportPackageException);
  EXPECT_TRUE(package->removePackageFolder());
}

TEST(SupportPackage, GlobPatternsWithQuotedBlanks) {
  auto package = newPackage();
  ASSERT_TRUE(package);
  const std::string prefs = testhome::makeTempDir("prefs [x]*");
  putFile(prefs + "/After Effects 6.5 Prefs", "p");
  putFile(prefs + "/After Effects 6.5 Shortcuts", "s");
  putFile(prefs + "/After Effects 7.0 Prefs", "no");
  mkdir((prefs + "/After Effects 6.5 folder").c_str(), 0700);
  const std::string base = SupportGlobEscape(prefs);
  package->addFilesToApp((base + "/After\\ Effects\\ 6.5*").c_str(), true, "AE_65");
  package->addFilesToApp((base + "/Nothing*").c_str(), true, "AE8");
  EXPECT_EQ(package->applicationList(), (std::vector<std::string>{"application/AE_65/After Effects 6.5 Prefs",
                                                                 "application/AE_65/After Effects 6.5 Shortcuts"}));
  EXPECT_EQ(SupportGlobEscape("/a b/[c]*?\\"), "/a b/\\[c\\]\\*\\?\\\\");
  package->removePackageFolder();
}

TEST(SupportPackage, SecretsAreMaskedInApplicationFiles) {
  struct Case {
    const char* line;
    const char* masked;
  } cases[] = {
      {"ambrel.http.proxy.password=s3cret\n", "ambrel.http.proxy.password=********\n"},
      {"proxy_passwd = s3cret\r\n", "proxy_passwd = ********\r\n"},
      {"\t\"Api Token\" = \"abc\"\n", "\t\"Api Token\" = ********\n"},
      {"ambrel.http.proxy.host=joe:s3cret@proxy.local\n", "ambrel.http.proxy.host=joe:********@proxy.local\n"},
      {"fetch http://joe:s3cret@host/path ok\n", "fetch http://joe:********@host/path ok\n"},
      {"IPC Recvd: BASE64_RESULT=am9lOnMzY3JldA==\n", "IPC Recvd: BASE64_RESULT=********\n"},
      {"IPC Send: USERNAME_RESULT=joe\n", "IPC Send: USERNAME_RESULT=********\n"},
      {"Proxy-Authorization: Basic am9lOnMzY3JldA==\r\n", "Proxy-Authorization: Basic ********\r\n"},
      // A line with two kinds of secret loses both.
      {"ambrel.proxy.password=s3cret Authorization: Basic am9l\n", "ambrel.proxy.password=********\n"},
      {"proxy.token=abc http://joe:s3cret@host/\n", "proxy.token=********\n"},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    EXPECT_TRUE(SupportRedactSecrets(&line)) << c.line;
    EXPECT_EQ(line, c.masked);
  }
  const char* kept[] = {"ambrel.processes=automatic\n", "ambrel.http.proxy.host=proxy.local\n",
                        "mail me at joe@example.com\n", "ambrel.http.proxy.port=3128\n"};
  for (const char* k : kept) {
    std::string line = k;
    EXPECT_FALSE(SupportRedactSecrets(&line)) << k;
    EXPECT_EQ(line, k);
  }

  // Application files are masked when copied; the user's own attachments
  // are taken as they are.
  auto package = newPackage();
  ASSERT_TRUE(package);
  const std::string src = testhome::makeTempDir("cfg");
  const std::string settings = "ambrel.enabled=1\nambrel.http.proxy.password=s3cret\nlast line without newline";
  putFile(src + "/AmbrelPro2.cfg", settings);
  ASSERT_TRUE(package->addFileToApp((src + "/AmbrelPro2.cfg").c_str(), nullptr));
  ASSERT_TRUE(package->addFileToUsr((src + "/AmbrelPro2.cfg").c_str(), nullptr));
  EXPECT_EQ(testhome::readFile(std::string(package->getPathToApp()) + "/AmbrelPro2.cfg"),
            "ambrel.enabled=1\nambrel.http.proxy.password=********\nlast line without newline");
  EXPECT_EQ(testhome::readFile(std::string(package->getPathToUsr()) + "/AmbrelPro2.cfg"), settings);
  // The host's preference files end their lines with carriage returns:
  // each line is masked on its own.
  const std::string prefs = "[\"Main Pref Section\"]\r\t\"Pref_NO_TIPS\" = \"0\"\r\t\"proxy password\" = \"s3cret\"\r"
                            "token=abc\r\nlast=1";
  putFile(src + "/Prefs", prefs);
  ASSERT_TRUE(package->addFileToApp((src + "/Prefs").c_str(), nullptr));
  EXPECT_EQ(testhome::readFile(std::string(package->getPathToApp()) + "/Prefs"),
            "[\"Main Pref Section\"]\r\t\"Pref_NO_TIPS\" = \"0\"\r\t\"proxy password\" = ********\rtoken=********\r\nlast=1");
  package->removePackageFolder();
}

TEST(SupportPackage, CommentEncoding) {
  struct Case {
    const char* text;
    size_t capacity;
    const char* out;
  } cases[] = {
      {"", 5000, ""},
      {"a b", 5000, "a b"},
      {"a<b", 5000, "a&lt;b"},
      {"line1\nline2", 5000, "line1<br />line2"},
      {"tab\there\r", 5000, "tabhere"},
      {"\"&>", 5000, "&quot;&amp;&gt;"},
      {"!#$%*+,-/:;=?@{|}~", 5000,
       "&#33;&#35;&#36;&#37;&#42;&#43;&#44;&#45;&#47;&#58;&#59;&#61;&#63;&#64;&#123;&#124;&#125;&#126;"},
      {"'()._[\\]^`", 5000, "'()._[\\]^`"},
      {"caf\xc3\xa9", 5000, "caf\xc3\xa9"},
      {"bell\x07", 5000, "bell"},
      {"&&&", 10, "&amp;&amp;"},
      {"&&&", 9, "&amp;"},
      {"abcdef", 3, "abc"},
  };
  for (const Case& c : cases) {
    std::vector<char> out(c.capacity + 1, 'Z');
    SupportPackage::urlEncodeString(c.text, out.data(), c.capacity);
    EXPECT_STREQ(out.data(), c.out) << c.text;
  }
  char out[8] = "junk";
  SupportPackage::urlEncodeString(nullptr, out, 7);
  EXPECT_STREQ(out, "");
}

TEST(SupportPackage, PackageXmlListsEverySectionEscaped) {
  auto package = newPackage();
  ASSERT_TRUE(package);
  const std::string src = testhome::makeTempDir("xml");
  putFile(src + "/Config.txt", "c");
  putFile(src + "/a&b<c>.txt", "odd name");
  package->addFileToSysManifest("system.xml");
  ASSERT_TRUE(package->addFileToApp((src + "/Config.txt").c_str(), "V2"));
  ASSERT_TRUE(package->addFileToUsr((src + "/a&b<c>.txt").c_str(), nullptr));

  _sp_package_info_struct info;
  info.version = 0;
  info.application = "Ambrel";
  info.applicationVersion = "-";
  info.user = "Ann & <Bob>";
  info.company = "";
  info.email = "ann@example.com";
  info.comment = "It broke.\nTwice!";
  info.timestamp = 1700000000;
  const std::string path = std::string(package->getPackageFolder()) + "/package.xml";
  ASSERT_TRUE(package->writePackageInfo(&info, path.c_str()));
  EXPECT_EQ(info.version, 1);
  const std::string text = testhome::readFile(path);
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" ?>\n"
            "<?xml-stylesheet type=\"text/xsl\" href=\"package.xsl\"?>\n"
            "<SupportInfo version=\"1.0\">\n"
            "\t<!-- Information for Halcyra Support System -->\n"
            "\t<application>Ambrel</application>\n"
            "\t<appversion>-</appversion>\n"
            "\t<build>0</build>\n"
            "\t<user>Ann &amp; &lt;Bob&gt;</user>\n"
            "\t<company></company>\n"
            "\t<email>ann@example.com</email>\n"
            "\t<timestamp>1700000000</timestamp>\n"
            "\t<comment>It broke.<br />Twice&#33;</comment>\n"
            "\t<!-- System information files -->\n"
            "\t<system_info>\n"
            "\t\t<infofile>\n"
            "\t\t\t<name>system.xml</name>\n"
            "\t\t\t<path>system/system.xml</path>\n"
            "\t\t</infofile>\n"
            "\t</system_info>\n"
            "\t<!-- Application related -->\n"
            "\t<app_info>\n"
            "\t\t<infofile feature=\"V2\">\n"
            "\t\t\t<name>Config.txt</name>\n"
            "\t\t\t<path>application/V2/Config.txt</path>\n"
            "\t\t</infofile>\n"
            "\t</app_info>\n"
            "\t<!-- User related -->\n"
            "\t<user_info>\n"
            "\t\t<infofile>\n"
            "\t\t\t<name>a&amp;b&lt;c&gt;.txt</name>\n"
            "\t\t\t<path>user/a&amp;b&lt;c&gt;.txt</path>\n"
            "\t\t</infofile>\n"
            "\t</user_info>\n"
            "</SupportInfo>\n");
  std::string error;
  EXPECT_TRUE(supporttest::parsesAsXml(text, &error)) << error;

  EXPECT_FALSE(package->writePackageInfo(nullptr, path.c_str()));
  EXPECT_FALSE(package->writePackageInfo(&info, (src + "/missing/package.xml").c_str()));
  package->removePackageFolder();
}

TEST(SupportPackage, EmptyListsLeaveTheirSectionsOut) {
  auto package = newPackage();
  ASSERT_TRUE(package);
  _sp_package_info_struct info;
  info.version = 3;
  const std::string path = std::string(package->getPackageFolder()) + "/package.xml";
  ASSERT_TRUE(package->writePackageInfo(&info, path.c_str()));
  const std::string text = testhome::readFile(path);
  EXPECT_NE(text.find("<SupportInfo version=\"3.0\">"), std::string::npos);
  EXPECT_EQ(text.find("_info>"), std::string::npos);
  EXPECT_NE(text.find("\t<comment></comment>\n</SupportInfo>\n"), std::string::npos);
  package->removePackageFolder();
}

TEST(SupportPackage, SaveFailuresAreReported) {
  auto package = newPackage();
  ASSERT_TRUE(package);
  std::string why;
  EXPECT_FALSE(package->savePackage("x.zip", &why));  // no header record
  _sp_package_info_struct info;
  package->setPackageInfo(&info);
  EXPECT_FALSE(package->savePackage(nullptr, &why));
  const std::string out = testhome::makeTempDir("out");
  EXPECT_FALSE(package->savePackage((out + "/missing/x.zip").c_str(), &why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(package->savePackage(out.c_str(), &why));  // a folder
  EXPECT_TRUE(exists(out));
  EXPECT_TRUE(package->savePackage((out + "/ok.zip").c_str(), &why)) << why;
  std::vector<supporttest::ZipEntry> entries;
  ASSERT_TRUE(supporttest::readZip(out + "/ok.zip", &entries));
  EXPECT_EQ(supporttest::zipNames(entries), std::vector<std::string>{"package.xml"});
  package->removePackageFolder();
}

TEST(SupportPackage, FolderRemoverNeverFollowsLinks) {
  const std::string root = testhome::makeTempDir("kill");
  const std::string outside = root + "/outside";
  putFile(outside + "/keep.txt", "keep");
  const std::string tree = root + "/tree";
  putFile(tree + "/a.txt", "a");
  putFile(tree + "/.hiddenfile", "h");
  putFile(tree + "/sub/b.txt", "b");
  putFile(tree + "/sub/deeper/c.txt", "c");
  putFile(tree + "/.hiddenfolder/d.txt", "d");
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/linkdir").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (tree + "/sub/linkfile").c_str()), 0);

  // Files: a.txt, .hiddenfile, linkdir, b.txt, linkfile, c.txt.
  EXPECT_EQ(SupportPackage::killDirectory((tree + "/").c_str()), 6);
  EXPECT_EQ(listFolder(tree), std::vector<std::string>{".hiddenfolder"});  // hidden folders stay
  EXPECT_EQ(testhome::readFile(outside + "/keep.txt"), "keep");

  // A link given as the folder is removed itself; its target is untouched.
  ASSERT_EQ(symlink(outside.c_str(), (root + "/toplink").c_str()), 0);
  EXPECT_EQ(SupportPackage::killDirectory((root + "/toplink").c_str()), 0);
  EXPECT_FALSE(exists(root + "/toplink"));
  EXPECT_EQ(testhome::readFile(outside + "/keep.txt"), "keep");

  // A file is removed as a file; absent paths do nothing.
  putFile(root + "/plain.txt", "p");
  EXPECT_EQ(SupportPackage::killDirectory((root + "/plain.txt").c_str()), 0);
  EXPECT_FALSE(exists(root + "/plain.txt"));
  EXPECT_EQ(SupportPackage::killDirectory(nullptr), 0);
  EXPECT_EQ(SupportPackage::killDirectory(""), 0);

  EXPECT_TRUE(PathFileExists(outside.c_str()));
  EXPECT_FALSE(PathFileExists((outside + "/keep.txt").c_str()));
  EXPECT_FALSE(PathFileExists((root + "/none").c_str()));
}

TEST(SupportPackage, PackageFolderRemovalLeavesLinkTargets) {
  auto package = newPackage();
  ASSERT_TRUE(package);
  const std::string outside = testhome::makeTempDir("target");
  putFile(outside + "/precious.txt", "p");
  const std::string base = package->getPackageFolder();
  ASSERT_EQ(symlink(outside.c_str(), (base + "/user/link").c_str()), 0);
  putFile(base + "/application/.hidden/x", "x");
  EXPECT_TRUE(package->removePackageFolder());
  EXPECT_FALSE(exists(base));
  EXPECT_EQ(testhome::readFile(outside + "/precious.txt"), "p");
}
