/*
 * Reads binary values from the host's application preferences and supplies the text and path
 * helpers that the name and template code builds on. A look-up takes three steps: fetch the
 * application blob, ask whether the key exists, then copy the value out; readFourCC runs through
 * all three. Each step logs its own failure, so its caller only has to stop. The output-module
 * section and key names follow the release-8 capability, which is asked of the plug-in singleton
 * at each call.
 */
#include "TarkuAEGPUtilitiesInternal.h"

#include <stdio.h>

#include "PlatformUtilities.h"
#include "Vexo_Logging.h"

namespace tarku_aegp {

bool getApplicationBlob(AEGP_PersistentBlobH* blob) {
  *blob = nullptr;
  if (suites().PersistentDataSuite1()->AEGP_GetApplicationBlob(blob) != A_Err_NONE) {
    vexo_logError("Failed AEGP_GetApplicationBlob");
    return false;
  }
  return true;
}

// Callers must compare the answer with 0 instead of using it as a condition, because the -1 of a
// failed query would count as yes.
int doesPrefKeyExist(AEGP_PersistentBlobH blob, const char* section, const char* key) {
  A_Boolean exists = 0;
  if (suites().PersistentDataSuite1()->AEGP_DoesKeyExist(blob, section, key, &exists) != A_Err_NONE) {
    vexo_logError("Failed AEGP_DoesKeyExist");
    return -1;
  }
  return exists ? 1 : 0;
}

// The value is emptied first and again when the unlock fails, so it is empty whenever the result
// is false.
bool readPrefValue(AEGP_PersistentBlobH blob, const char* section, const char* key, std::vector<unsigned char>* value) {
  value->clear();
  AEGP_MemHandle handle = nullptr;
  if (suites().PersistentDataSuite1()->AEGP_GetDataHandle(plugin->getPluginId(), blob, section, key, nullptr,
                                                          &handle) != A_Err_NONE ||
      !handle) {
    vexo_logError("Failed AEGP_GetDataHandle");
    return false;
  }
  const AEGP_MemorySuite1* ms = suites().MemorySuite1();
  A_u_long size = 0;
  if (ms->AEGP_GetMemHandleSize(handle, &size) != A_Err_NONE) {
    vexo_logError("Failed AEGP_GetMemHandleSize()");
    ms->AEGP_FreeMemHandle(handle);
    return false;
  }
  void* data = nullptr;
  if (ms->AEGP_LockMemHandle(handle, &data) != A_Err_NONE || (!data && size > 0)) {
    vexo_logError("Failed AEGP_LockMemHandle()");
    ms->AEGP_FreeMemHandle(handle);
    return false;
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  // The copy has to be made between lock and unlock, since the host's pointer is only good while
  // the handle is locked.
  value->assign(bytes, bytes + size);
  if (ms->AEGP_UnlockMemHandle(handle) != A_Err_NONE) {
    vexo_logError("Failed AEGP_UnlockMemHandle()");
    ms->AEGP_FreeMemHandle(handle);
    value->clear();
    return false;
  }
  ms->AEGP_FreeMemHandle(handle);
  return true;
}

// Section and list key test the same capability, so the two version suffixes agree.
const char* omSection() {
  return plugin->hasRelease8Capability() ? "Output Module Preference Section v9" : "Output Module Preference Section v8";
}

const char* omListKey() { return plugin->hasRelease8Capability() ? "Output Module List v9" : "Output Module List v8"; }

const char* fileOptionsSection() {
  return plugin->hasRelease8Capability() ? "Output File Options Preference Section v9"
                                         : "Output File Options Preference Section v8";
}

int readFourCC(int index, char* out, int size, bool forSequenceTest) {
  if (!out || size < 1) {
    vexo_logError("TarkuAEGPUtilities: no room for the FourCC of output module template %d", index);
    return 0;
  }
  out[0] = 0;
  const char* section = fileOptionsSection();
  char key[64];
  snprintf(key, sizeof key, "Output File Options ID # %d", index);
  if (forSequenceTest)
    vexo_log("Looking for Section (isOM) in Persistent Data: [%s][%s]", section, key);
  else
    vexo_logDev("(get4) Looking for Section in Persistent Data: [%s][%s]", section, key);
  AEGP_PersistentBlobH blob = nullptr;
  if (!getApplicationBlob(&blob)) return 0;
  int exists = doesPrefKeyExist(blob, section, key);
  if (exists < 0) return 0;
  if (exists == 0) {
    vexo_logError("The section name was not found in the Prefs file. Assuming this is not a sequence.");
    return 0;
  }
  std::vector<unsigned char> value;
  if (!readPrefValue(blob, section, key, &value)) return 0;
  // The first four bytes, never past the value's end; a zero byte ends the text.
  std::string fourCC;
  for (size_t i = 0; i < 4 && i < value.size() && value[i] != 0; ++i) fourCC += static_cast<char>(value[i]);
  // A full code of four characters needs a size of at least 5: with size 4 the test is 4 > 3 and
  // the code is refused, leaving out empty.
  if (fourCC.size() > static_cast<size_t>(size - 1)) {
    vexo_logError("TarkuAEGPUtilities: the FourCC %s does not fit %d bytes", fourCC.c_str(), size);
    return 0;
  }
  memcpy(out, fourCC.c_str(), fourCC.size() + 1);
  return 1;
}

// The folder keeps its slash so that the name can follow directly: "/A/B/plug" gives "/A/B/" plus
// the file name. A converted path without a slash gives the bare file name.
std::string besidePlugin(const char* pluginPath, const char* fileName) {
  char posix[1024] = {0};
  if (!pluginPath || PlatformUtilities::CFMToPosix(pluginPath, posix, sizeof posix) != 0) return std::string();
  std::string folder = posix;
  size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  return folder + fileName;
}

void replaceAll(std::string* text, const std::string& what, const std::string& with) {
  // An empty pattern is found at every position, so the loop below would never end.
  if (what.empty()) return;
  // The search resumes behind the inserted text. Replacing "a" by "aa" in "aba" goes to "aaba",
  // resumes at 2, finds 3, and ends with "aabaa".
  for (size_t at = text->find(what); at != std::string::npos; at = text->find(what, at + with.size()))
    text->replace(at, what.size(), with);
}

int copyOut(const std::string& text, char* out, int size, const char* what) {
  if (!out || size < 1) {
    vexo_logError("TarkuAEGPUtilities: no buffer for the %s", what);
    return 0;
  }
  // This also supplies the terminating zero, because the memcpy below copies the characters alone.
  memset(out, 0, static_cast<size_t>(size));
  if (text.size() > static_cast<size_t>(size - 1)) {
    vexo_logError("TarkuAEGPUtilities: the %s does not fit %d bytes; refused rather than cut: %s", what, size,
                  text.c_str());
    return 0;
  }
  memcpy(out, text.c_str(), text.size());
  return 1;
}

}  // namespace tarku_aegp
