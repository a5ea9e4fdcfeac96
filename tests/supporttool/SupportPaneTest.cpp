// The Support pane's logic: the package panel, attachments and their table
// cells, the e-mail check and the package request.
#include <gtest/gtest.h>

#include "AmbrelSupportPrefsController.h"

namespace {

// Stands in for the real view so the controller can be tested without windows. Calls are counted
// or stored in the public fields, and the answers (selection, panelOk, panelPaths) are set by a
// test before it calls the controller.
class FakePane : public SupportPaneView {
 public:
  bool visible = false;
  int shows = 0, hides = 0, reloads = 0, deselects = 0;
  std::vector<int> selection;
  bool panelOk = true;
  std::vector<std::string> panelPaths;
  SupportOpenPanelOptions lastOptions;
  std::vector<std::string> alerts;

  bool isPackagePanelVisible() override { return visible; }
  void showPackagePanel() override {
    ++shows;
    visible = true;
  }
  void hidePackagePanel() override {
    ++hides;
    // Visibility follows the calls just as a real panel's would, because createSupportPackage
    // behaves differently while the panel is open.
    visible = false;
  }
  void reloadAttachments() override { ++reloads; }
  std::vector<int> selectedAttachmentRows() override { return selection; }
  void deselectAllAttachments() override {
    ++deselects;
    // The preset selection is gone after this call, so a test has to fill it again before each
    // further removal.
    selection.clear();
  }
  void runAttachPanel(const SupportOpenPanelOptions& options,
                      std::function<void(bool, const std::vector<std::string>&)> done) override {
    lastOptions = options;
    // The callback runs before this method returns, so a test can check the list directly after
    // addAttachment. With panelOk false an empty list is passed even when panelPaths is filled, as
    // a cancelled panel chooses nothing.
    done(panelOk, panelOk ? panelPaths : std::vector<std::string>());
  }
  void showAlert(const std::string& title, const std::string& message, const std::string& button) override {
    alerts.push_back(title + "|" + message + "|" + button);
  }
};

}  // namespace

TEST(SupportPane, PackagePanelClearsCommentAndAttachmentsOnlyWhenNotOpen) {
  FakePane pane;
  AmbrelSupportPrefsController prefs(pane, "Ann Example");
  EXPECT_EQ(prefs.userName(), std::optional<std::string>("Ann Example"));
  prefs.setCompany(std::string("ACME"));
  prefs.setEmail(std::string("ann@example.com"));
  prefs.setComment(std::string("old"));
  prefs.addToAttachmentTable("/a/old.txt");

  prefs.createSupportPackage();
  // First opening: the comment and the attachment list start empty, while company, e-mail and user
  // name carry over from one package to the next.
  EXPECT_EQ(pane.shows, 1);
  EXPECT_FALSE(prefs.comment().has_value());
  EXPECT_TRUE(prefs.fileAttachments().empty());
  EXPECT_EQ(prefs.company(), std::optional<std::string>("ACME"));
  EXPECT_EQ(prefs.email(), std::optional<std::string>("ann@example.com"));
  EXPECT_EQ(prefs.userName(), std::optional<std::string>("Ann Example"));

  // While it is open nothing changes.
  prefs.setComment(std::string("typed"));
  prefs.addToAttachmentTable("/a/new.txt");
  // The fake still reports the panel as visible, so this second call must neither show it again
  // nor wipe what was typed. The count of shows therefore stays at 1.
  prefs.createSupportPackage();
  EXPECT_EQ(pane.shows, 1);
  EXPECT_EQ(prefs.comment(), std::optional<std::string>("typed"));
  EXPECT_EQ(prefs.fileAttachments().size(), 1u);

  // Cancelling hides the panel, which makes the next createSupportPackage a fresh opening that
  // clears the form again.
  prefs.cancelPackageCreation();
  EXPECT_FALSE(pane.visible);
  prefs.createSupportPackage();
  EXPECT_EQ(pane.shows, 2);
  EXPECT_FALSE(prefs.comment().has_value());
  EXPECT_TRUE(prefs.fileAttachments().empty());

  // An empty name is reported as no value, not as an empty string.
  AmbrelSupportPrefsController nameless(pane, "");
  EXPECT_FALSE(nameless.userName().has_value());
}

TEST(SupportPane, AttachAndRemoveFiles) {
  FakePane pane;
  AmbrelSupportPrefsController prefs(pane, "Ann");
  // One path is given twice on purpose: the list keeps duplicates and the panel's order, and the
  // removal below depends on that.
  pane.panelPaths = {"/x/a.txt", "/y/b.log", "/x/a.txt"};
  prefs.addAttachment();
  EXPECT_EQ(pane.lastOptions.title, "Select file(s) to attach:");
  EXPECT_EQ(pane.lastOptions.prompt, "Select");
  EXPECT_TRUE(pane.lastOptions.allowsMultipleSelection);
  EXPECT_FALSE(pane.lastOptions.canChooseDirectories);
  EXPECT_EQ(prefs.fileAttachments(), (std::vector<std::string>{"/x/a.txt", "/y/b.log", "/x/a.txt"}));

  // Cancel leaves the list alone.
  pane.panelOk = false;
  prefs.addAttachment();
  EXPECT_EQ(prefs.numberOfRows(), 3);

  // Table cells.
  EXPECT_EQ(prefs.objectValue("filepath", 1), "/y/b.log");
  EXPECT_EQ(prefs.objectValue("filename", 1), "b.log");
  // With three attachments the valid rows are 0 to 2. Row 3, one past the end, and row -1 give the
  // placeholder "-" instead of reading outside the list.
  EXPECT_EQ(prefs.objectValue("filename", 3), "-");
  EXPECT_EQ(prefs.objectValue("filepath", -1), "-");

  // Removing one row of a path attached twice removes both.
  pane.selection = {2};
  // Row 2 holds "/x/a.txt". Removal goes by path and not by row, so row 0 disappears with it and
  // just "/y/b.log" is left.
  prefs.removeAttachment();
  EXPECT_EQ(prefs.fileAttachments(), std::vector<std::string>{"/y/b.log"});
  EXPECT_EQ(pane.deselects, 1);
  // One row is left, so row 5 no longer exists and the removal must leave the list as it is.
  pane.selection = {5};
  prefs.removeAttachment();
  EXPECT_EQ(prefs.numberOfRows(), 1);
}

TEST(SupportPane, EmailAddresses) {
  struct Case {
    const char* address;
    bool valid;
  } cases[] = {
      {"ann@example.com", true},
      {"a.b-c_d@mail.example.co", true},
      {"A1@x.museum", true},
      {"ann@example.c", false},        // last part too short
      {"ann@example.abcdefg", false},  // too long
      {".ann@example.com", false},     // first character
      {"_ann@example.com", false},
      {"ann@example.c0m", false},
      {"annexample.com", false},
      {"ann@@example.com", false},
      {"", false},
      {"ann@example.com ", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AmbrelSupportPrefsController::isValidEmailAddress(c.address), c.valid) << c.address;
  EXPECT_FALSE(AmbrelSupportPrefsController::isValidEmailAddress(nullptr));
  // Here the length is what matters: 1100 letters plus "@b.com" make 1106 characters, in a form
  // that would otherwise pass.
  EXPECT_FALSE(AmbrelSupportPrefsController::isValidEmailAddress((std::string(1100, 'a') + "@b.com").c_str()));

  FakePane pane;
  AmbrelSupportPrefsController prefs(pane, "Ann");
  SupportValidationError error;
  // Leaving the address out is allowed; the form check applies to a value that is present.
  EXPECT_TRUE(prefs.validateEmail(std::nullopt, &error));
  EXPECT_TRUE(prefs.commitEmail(std::string("ann@example.com"), &error));
  // A refused commit fills in the error and does not touch the stored address.
  EXPECT_FALSE(prefs.commitEmail(std::string("not an address"), &error));
  EXPECT_EQ(error.domain, "SupportDomain");
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.description, "Invalid email address");
  EXPECT_EQ(prefs.email(), std::optional<std::string>("ann@example.com"));  // the old value stays
  // The explicit length 17 keeps the zero byte: 15 characters of a valid address, the zero byte
  // and "x". A check that stopped at the zero byte would accept it. The null error pointer shows
  // that callers may ignore the details.
  EXPECT_FALSE(prefs.validateEmail(std::string("ann@example.com\0x", 17), nullptr));
  EXPECT_TRUE(prefs.commitEmail(std::nullopt, nullptr));
  EXPECT_FALSE(prefs.email().has_value());
}

TEST(SupportPane, MakePackageHidesThePanelAndPostsTheRequest) {
  FakePane pane;
  AmbrelSupportPrefsController prefs(pane, "Ann");
  int requests = 0;
  AmbrelSupportPrefsController* sender = nullptr;
  prefs.setMakePackageHandler([&](AmbrelSupportPrefsController& p) {
    ++requests;
    sender = &p;
    // Checked inside the handler because the order matters: after makePackage returns, it could no
    // longer be told whether the panel was hidden before or after the request.
    EXPECT_FALSE(pane.visible);  // hidden before the request goes out
  });
  // The panel has to be opened first, otherwise the visibility check in the handler would pass
  // without proving anything.
  prefs.createSupportPackage();
  prefs.makePackage();
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(sender, &prefs);
  EXPECT_STREQ(kSupportMakePackageNotification, "MakePackage");
  EXPECT_STREQ(kSupportPrefWindowKey, "prefWindow");

  prefs.showPrivacyInfo();
  // An ASSERT, since the next check reads element 0 and must not run on an empty vector.
  ASSERT_EQ(pane.alerts.size(), 1u);
  EXPECT_EQ(pane.alerts[0],
            "Privacy information|Halcyra Software will only collect nonsensitive system and user information for "
            "troubleshooting purposes. We will never sell or disclose your information to third parties.|Ok");
}
