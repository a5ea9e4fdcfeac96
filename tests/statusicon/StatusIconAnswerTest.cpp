// The proxy password panel's answer lines.
#include <gtest/gtest.h>

#include "StatusIconAnswer.h"

namespace {

TEST(StatusIconAnswer, Base64WithPadding) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {":", "Og=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"dave:hunter2", "ZGF2ZTpodW50ZXIy"},
               {"\xff\xfe", "//4="}};
  for (const Case& c : cases) EXPECT_EQ(c.out, statusIconBase64(c.in)) << c.in;
}

TEST(StatusIconAnswer, OkSendsNameCredentialsAndTheEndCancelOnlyTheEnd) {
  EXPECT_EQ((std::vector<std::string>{"USERNAME_RESULT=dave\n", "BASE64_RESULT=ZGF2ZTpodW50ZXIy\n",
                                      "PASSWORD_PROMPT_DONE\n"}),
            passwordAnswerLines(true, "dave", "hunter2"));
  // Empty name and password: the base64 of ":".
  EXPECT_EQ("BASE64_RESULT=Og==\n", passwordAnswerLines(true, "", "")[1]);
  EXPECT_EQ(std::vector<std::string>{"PASSWORD_PROMPT_DONE\n"}, passwordAnswerLines(false, "dave", "hunter2"));
  // "user:password" is cut to 1023 characters before it is encoded.
  const std::string longPassword(2000, 'p');
  EXPECT_EQ("BASE64_RESULT=" + statusIconBase64("u:" + std::string(1021, 'p')) + "\n",
            passwordAnswerLines(true, "u", longPassword)[1]);
}

TEST(StatusIconAnswer, WipedTextIsEmpty) {
  std::string secret = "hunter2";
  wipeText(&secret);
  EXPECT_TRUE(secret.empty());
}

}  // namespace
