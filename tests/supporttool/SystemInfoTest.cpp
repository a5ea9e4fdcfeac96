// system.xml: the machine's values, how they are read, and a file that
// stays valid XML whatever the values hold.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "SupportTestSupport.h"
#include "SystemInfo.h"
#include "TestHome.h"

// Checks the value helpers and the XML writer with fixed inputs, then the shared instance on the
// machine that runs the tests. The static helpers take os-release text, locale names and byte
// counts. writeXML gets hand-filled values, so its file can be compared byte for byte, while
// outputToXML writes the instance's own values, so there only the platform and the XML form are
// checked. The language case changes the process environment and puts it back at its end.
TEST(SystemInfo, OSReleaseValues) {
  struct Case {
    const char* text;
    const char* version;
    const char* build;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12", ""},
      {"VERSION_ID=22.04\nBUILD_ID=rolling\n", "22.04", "rolling"},
      {"# comment VERSION_ID=1\nVERSION_ID='3.18'\nBUILD_ID=\"2024 \\\"b\\\"\"\n", "3.18", "2024 \"b\""},
      {"", "", ""},
      {"VERSION_ID\nBUILD_ID=x\r\n", "", "x"},
  };
  for (const Case& c : cases) {
    std::string version, build;
    // A key counts only at the start of a line and with "=" behind it, so the one inside the
    // comment line is passed over. Quotes, escapes and a trailing carriage return are taken off; a
    // key that is absent or has no "=" gives an empty string.
    SystemInfo::parseOSRelease(c.text, &version, &build);
    EXPECT_EQ(version, c.version) << c.text;
    EXPECT_EQ(build, c.build) << c.text;
  }
}

TEST(SystemInfo, LocaleIdentifiers) {
  struct Case {
    const char* name;
    const char* id;
  } cases[] = {
      {"en_US.UTF-8", "en_US"}, {"de_DE@euro", "de_DE"}, {"fr_FR.UTF-8@x", "fr_FR"}, {"ja", "ja"},
      {"C", ""},                {"C.UTF-8", ""},         {"POSIX", ""},             {"", ""},
  };
  // The encoding behind "." and the modifier behind "@" are cut off. C and POSIX name no language
  // and give an empty string, as a null name does.
  for (const Case& c : cases) EXPECT_EQ(SystemInfo::localeIdentifier(c.name), c.id) << c.name;
  EXPECT_EQ(SystemInfo::localeIdentifier(nullptr), "");
}

TEST(SystemInfo, UserLanguageFromTheEnvironment) {
  const char* saved[3];
  const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // Later setenv and unsetenv calls may invalidate the pointers from getenv, so the text is
  // copied; saved then only tells set from unset.
  std::string keep[3];
  for (int i = 0; i < 3; ++i) {
    saved[i] = getenv(names[i]);
    if (saved[i]) keep[i] = saved[i];
    unsetenv(names[i]);
  }
  char buf[256];
  EXPECT_FALSE(SystemInfo::instance()->getUserLanguage(buf, sizeof buf));
  // A failed call still has to end the buffer, which was never initialised here.
  EXPECT_STREQ(buf, "");
  setenv("LANG", "it_IT.UTF-8", 1);
  EXPECT_TRUE(SystemInfo::instance()->getUserLanguage(buf, sizeof buf));
  EXPECT_STREQ(buf, "it_IT");
  // LANG still holds it_IT, so es_ES shows that LC_MESSAGES goes first.
  setenv("LC_MESSAGES", "es_ES", 1);
  EXPECT_TRUE(SystemInfo::instance()->getUserLanguage(buf, sizeof buf));
  EXPECT_STREQ(buf, "es_ES");
  // es_ES needs six bytes with its terminator, so three are refused.
  char small[3];
  EXPECT_FALSE(SystemInfo::instance()->getUserLanguage(small, sizeof small));
  for (int i = 0; i < 3; ++i) {
    if (saved[i])
      setenv(names[i], keep[i].c_str(), 1);
    else
      unsetenv(names[i]);
  }
}

TEST(SystemInfo, MemoryInWholeMegabytes) {
  EXPECT_EQ(SystemInfo::bytesToMB(1610612736ull), 1536);  // 1.5 GB
  EXPECT_EQ(SystemInfo::bytesToMB(4294967296ull), 4096);  // 4 GB, past 32 bits
  // One byte short of a megabyte: the result is rounded down.
  EXPECT_EQ(SystemInfo::bytesToMB(1048575ull), 0);
  EXPECT_EQ(SystemInfo::bytesToMB(68719476736ull), 65536);
}

TEST(SystemInfo, FileLinesAndEscapedValues) {
  const std::string dir = testhome::makeTempDir("sys");
  SystemInfoValues v;
  v.platform = "Linux";
  v.version = "12 & <beta>";
  v.build = "6.1\"x\"";
  v.language = "";
  v.cpuCount = 8;
  v.totalRamMB = 1536;
  ASSERT_TRUE(SystemInfo::writeXML((dir + "/system.xml").c_str(), v));
  const std::string text = testhome::readFile(dir + "/system.xml");
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" ?>\n"
            "<system_info version=\"1.0\">\n"
            "\t<operating_system>\n"
            "\t\t<platform>Linux</platform>\n"
            "\t\t<version>12 &amp; &lt;beta&gt;</version>\n"
            "\t\t<build>6.1&quot;x&quot;</build>\n"
            "\t\t<language></language>\n"
            "\t</operating_system>\n"
            "\t<hardware>\n"
            "\t\t<cpu_count>8</cpu_count>\n"
            "\t\t<total_ram unit=\"mb\">1536</total_ram>\n"
            "\t</hardware>\n"
            "</system_info>\n");
  std::string error;
  EXPECT_TRUE(supporttest::parsesAsXml(text, &error)) << error;
}

TEST(SystemInfo, ThisMachine) {
  SystemInfo* info = SystemInfo::instance();
  EXPECT_EQ(info, SystemInfo::instance());
  EXPECT_STREQ(info->getPlatform(), "Linux");
  EXPECT_GE(info->getNumberOfProcessors(), 1);
  EXPECT_GT(info->getTotalMemoryInMB(), 0);
  // Version and build are read once and kept.
  const char* version = info->getOSVersionString();
  // Compares pointers, not text: the second call must hand back the same stored string.
  EXPECT_EQ(version, info->getOSVersionString());
  EXPECT_FALSE(std::string(info->getOSBuildNumberString()).empty());  // at least the kernel release

  const std::string dir = testhome::makeTempDir("sys");
  ASSERT_TRUE(info->outputToXML((dir + "/system.xml").c_str()));
  const std::string text = testhome::readFile(dir + "/system.xml");
  EXPECT_NE(text.find("<platform>Linux</platform>"), std::string::npos);
  std::string error;
  EXPECT_TRUE(supporttest::parsesAsXml(text, &error)) << error;

  EXPECT_FALSE(info->outputToXML(nullptr));
  EXPECT_FALSE(info->outputToXML((dir + "/missing/system.xml").c_str()));
}
