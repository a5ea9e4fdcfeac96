// Render queue, template lists and host preferences of TarkuAEGPUtilities.
#include <stdio.h>
#include <string.h>

#include "TarkuAEGPUtilities.h"
#include "TarkuAEGPUtilitiesInternal.h"
#include "Vexo_Logging.h"

using namespace tarku_aegp;

namespace {

const char kRSSection[] = "Render Settings Preference Section v5";
const char kRSListKey[] = "Render Settings List";

// The output-module list markers: one for hosts with the release-8
// capability, one for the others.
const unsigned char kMarker8[] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08};
const unsigned char kMarker7[] = {0x02, 0x00, 0x03};

// Render-settings names: the first at byte 126, then one every 450 bytes.
const size_t kRSFirstName = 126;
const size_t kRSRecordSize = 450;

// The mark may stand anywhere in the name. The two parsers react differently: parseOMList skips
// such a name and goes on, while parseRSList ends its list there.
bool isHiddenName(const std::string& name) { return name.find("_HIDDEN") != std::string::npos; }

// Walks the raw bytes in two states: looking for a marker, or collecting a name up to the next
// zero byte. With the three-byte marker, the bytes 02 00 03 41 42 00 match at 0, the name starts
// at 3, and "AB" is added at the zero. A name still open when the data ends is not added.
std::vector<std::string> parseOMList(const std::vector<unsigned char>& data, bool release8) {
  std::vector<std::string> names;
  const unsigned char* marker = release8 ? kMarker8 : kMarker7;
  const size_t markerSize = release8 ? sizeof kMarker8 : sizeof kMarker7;
  const size_t size = data.size();
  bool inName = false;
  std::string name;
  size_t p = 0;
  while (p < size) {
    if (!inName) {
      // The marker counts only where a byte beyond it remains.
      if (p + markerSize < size && memcmp(&data[p], marker, markerSize) == 0) {
        inName = true;
        // Two bytes are stepped over, and the loop below passes the rest of the marker, because
        // every byte of both markers is less than 32. The name begins at the first byte of 32 or
        // more; the bytes are unsigned, so values from 128 up count as text.
        p += 2;
        while (p < size && data[p] < 32) ++p;
      } else {
        ++p;
      }
      continue;
    }
    if (data[p] != 0) {
      name += static_cast<char>(data[p]);
    } else {
      if (!name.empty()) {
        vexo_logDev("Found an OM template: %s", name.c_str());
        if (isHiddenName(name))
          vexo_logDev("Ignoring Morvex template");
        else
          names.push_back(name);
      }
      name.clear();
      // Back to the search: the bytes between this zero and the next marker are ignored.
      inName = false;
    }
    ++p;
  }
  return names;
}

// Unlike the output-module list this one has no markers; names are found by position alone. Data
// that ends before the first name position gives an empty list.
std::vector<std::string> parseRSList(const std::vector<unsigned char>& data) {
  std::vector<std::string> names;
  size_t next = kRSFirstName;
  bool inName = false;
  std::string name;
  for (size_t p = 0; p < data.size(); ++p) {
    if (!inName) {
      // The bytes between the end of one name and the start of the next record are passed over
      // here.
      if (p != next) continue;
      // A zero where a name should start marks the end of the list, not an empty entry.
      if (data[p] == 0) {
        vexo_log("There aren't anymore render setting templates.");
        break;
      }
      inName = true;
      name.assign(1, static_cast<char>(data[p]));
      continue;
    }
    if (data[p] != 0) {
      name += static_cast<char>(data[p]);
      continue;
    }
    // A name of a single byte is not listed, but its record still counts, so the search moves on
    // to the next one.
    if (name.size() >= 2) {
      vexo_logDev("Found a Render Setting Template: %s", name.c_str());
      if (isHiddenName(name)) {
        vexo_logDev("Ignoring Morvex template");
        break;
      }
      names.push_back(name);
    }
    name.clear();
    inName = false;
    // The step is taken from the record's start, not from the name's end: 126, 576, 1026 and so
    // on. A name must therefore end before the next record starts; otherwise p would already be
    // past next and no further name would be found.
    next += kRSRecordSize;
  }
  return names;
}

// Reads a list value; a missing key logs missingLine with the key.
bool readListValue(const char* section, const char* key, bool omList, std::vector<unsigned char>* value) {
  AEGP_PersistentBlobH blob = nullptr;
  if (!getApplicationBlob(&blob)) return false;
  int exists = doesPrefKeyExist(blob, section, key);
  if (exists < 0) return false;
  // A missing list is logged as a plain line. The failures of the other steps were already logged
  // as errors by the helpers.
  if (exists == 0) {
    if (omList)
      vexo_log("OM Template Section does not exist in Prefs file: %s", key);
    else
      vexo_log("RS Template Section does not exist in Prefs file: %s", key);
    return false;
  }
  return readPrefValue(blob, section, key, value);
}

int getIndex(const char* section, const char* key) {
  AEGP_PersistentBlobH blob = nullptr;
  if (!getApplicationBlob(&blob)) return -1;
  A_long value = 0;
  // The 0 is the default for an absent key, so a preference that was never stored reads as index 0
  // and not as -1.
  if (suites().PersistentDataSuite1()->AEGP_GetLong(blob, section, key, 0, &value) != A_Err_NONE) {
    vexo_logError("Failed AEGP_GetLong");
    return -1;
  }
  return value;
}

// The index is stored as given, without a check against the template lists; a caller has to pass a
// position from the matching list.
int setIndex(const char* section, const char* key, int index) {
  AEGP_PersistentBlobH blob = nullptr;
  if (!getApplicationBlob(&blob)) return 0;
  if (suites().PersistentDataSuite1()->AEGP_SetLong(blob, section, key, index) != A_Err_NONE) {
    vexo_logError("Failed AEGP_SetLong");
    return 0;
  }
  return 1;
}

// Sets the host's default template indexes for one queue addition and puts
// the remembered ones back when it goes out of scope, whatever happened in
// between. An index that could not be read is not written back.
class DefaultTemplateSwap {
 public:
  // The members are initialised before the body runs, so the old indexes are read before they are
  // overwritten. Both parameters are plain ints with the render settings first; arguments in the
  // wrong order would still compile.
  DefaultTemplateSwap(int rsIndex, int omIndex)
      : m_om(TarkuAEGPUtilities::getDefaultOMTemplateIndex()), m_rs(TarkuAEGPUtilities::getDefaultRSTemplateIndex()) {
    TarkuAEGPUtilities::setDefaultOMTemplateIndex(omIndex);
    TarkuAEGPUtilities::setDefaultRSTemplateIndex(rsIndex);
  }
  ~DefaultTemplateSwap() {
    // Index 0 is a valid template, so the test has to be >= 0 and not > 0.
    if (m_om >= 0) TarkuAEGPUtilities::setDefaultOMTemplateIndex(m_om);
    if (m_rs >= 0) TarkuAEGPUtilities::setDefaultRSTemplateIndex(m_rs);
  }
  // A copy would put the old indexes back at the end of its own life, possibly while the first
  // object's templates were still needed.
  DefaultTemplateSwap(const DefaultTemplateSwap&) = delete;
  DefaultTemplateSwap& operator=(const DefaultTemplateSwap&) = delete;

 private:
  int m_om;
  int m_rs;
};

}  // namespace

// ---------------------------------------------------------------------------
// Template lists and indexes

std::vector<std::string>* TarkuAEGPUtilities::getOMTemplateList() {
  std::vector<std::string>* list = new std::vector<std::string>();
  std::vector<unsigned char> value;
  // Section, key and the marker used by the parser all depend on the same capability and have to
  // change together; a list read under one version would be searched for the other's marker.
  if (!readListValue(omSection(), omListKey(), true, &value)) return list;
  vexo_logDev("Starting Parse of Data");
  *list = parseOMList(value, plugin->hasRelease8Capability());
  return list;
}

std::vector<std::string>* TarkuAEGPUtilities::getRSTemplateList() {
  std::vector<std::string>* list = new std::vector<std::string>();
  std::vector<unsigned char> value;
  // The render-settings names do not depend on the host's capability: one section and one key
  // serve every host.
  if (!readListValue(kRSSection, kRSListKey, false, &value)) return list;
  vexo_logDev("Starting Parse of Render Settings Data");
  *list = parseRSList(value);
  return list;
}

int TarkuAEGPUtilities::getIndexOfOMTemplate(std::string name) {
  // The list is read and parsed anew at each call, so a caller with many names to look up does
  // better to fetch it once. The comparison is exact, including case, and the first of two equal
  // names wins.
  std::vector<std::string>* list = getOMTemplateList();
  int found = -1;
  for (size_t i = 0; i < list->size(); ++i) {
    vexo_logDev("Comparing OM:[%d]=[%s] against:[%s]", static_cast<int>(i), (*list)[i].c_str(), name.c_str());
    if ((*list)[i] == name) {
      found = static_cast<int>(i);
      vexo_logDev("Found: %s at OM index: %d", name.c_str(), found);
      break;
    }
  }
  delete list;
  return found;
}

int TarkuAEGPUtilities::getOMTemplateIndex(const char* key) { return getIndex(omSection(), key); }
int TarkuAEGPUtilities::getRSTemplateIndex(const char* key) { return getIndex(kRSSection, key); }
int TarkuAEGPUtilities::getDefaultOMTemplateIndex() { return getOMTemplateIndex("Default OM Index"); }
int TarkuAEGPUtilities::getStillFrameOMTemplateIndex() { return getOMTemplateIndex("Still Frame OM Index"); }
int TarkuAEGPUtilities::getDefaultRSTemplateIndex() { return getRSTemplateIndex("Default RS Index"); }
int TarkuAEGPUtilities::getProxyMovieRSTemplateIndex() { return getRSTemplateIndex("Proxy Movie RS Index"); }
// Getter and setter must use the same section and key, because DefaultTemplateSwap reads with one
// and restores with the other.
int TarkuAEGPUtilities::setDefaultOMTemplateIndex(int index) { return setIndex(omSection(), "Default OM Index", index); }
int TarkuAEGPUtilities::setDefaultRSTemplateIndex(int index) { return setIndex(kRSSection, "Default RS Index", index); }

int TarkuAEGPUtilities::getFourCCCodeForOMTemplateIndex(int index, char* out, int size) {
  return readFourCC(index, out, size, false);
}

// ---------------------------------------------------------------------------
// Render queue

int TarkuAEGPUtilities::addCompToRenderQueue(AEGP_CompH comp, std::string path, int rsIndex, int omIndex,
                                             long* rqIndex) {
  int result = 1;
  long index = -1;
  {
    // The queue call takes only the composition and the path, so the templates can reach it only
    // through the host's defaults. The inner block ends the swap before the result is handed out.
    DefaultTemplateSwap swap(rsIndex, omIndex);
    if (suites().RenderQueueSuite1()->AEGP_AddCompToRenderQueue(comp, path.c_str()) != A_Err_NONE) {
      vexo_log("Unable to add comp to RenderQueue.");
      result = 0;
    }
    A_long count = 0;
    if (suites().RQItemSuite3()->AEGP_GetNumRQItems(&count) != A_Err_NONE) {
      vexo_log("Can't get size of RenderQueue.");
    } else {
      // The new item is taken to be the last one: with 5 items after the addition its index is 4.
      // The count is read after a failed addition too, so success shows in the return value and
      // not in the index.
      index = static_cast<long>(count) - 1;
    }
  }
  // A caller without interest in the index may pass null.
  if (rqIndex) *rqIndex = index;
  return result;
}

int TarkuAEGPUtilities::addActiveCompToRenderQueue(std::string path, int rsIndex, int omIndex, long* rqIndex) {
  AEGP_ItemH item = nullptr;
  AEGP_CompH comp = nullptr;
  // Without an active composition nothing is added and *rqIndex keeps the value the caller gave
  // it.
  if (!getActiveComp(&item, &comp)) return 0;
  return addCompToRenderQueue(comp, path, rsIndex, omIndex, rqIndex);
}

int TarkuAEGPUtilities::addOutputModuleToRQItem(int rqIndex, int rsIndex, int omIndex, std::string path) {
  // The swap lasts for the whole method, so each early return below also puts the default indexes
  // back.
  DefaultTemplateSwap swap(rsIndex, omIndex);
  AEGP_RQItemRefH rq = nullptr;
  if (suites().RQItemSuite3()->AEGP_GetRQItemByIndex(rqIndex, &rq) != A_Err_NONE) {
    vexo_log("Error calling AEGP_GetRQItemByIndex.");
    return 0;
  }
  AEGP_OutputModuleRefH om = nullptr;
  // The module is made from the host's default template, which is omIndex for as long as the swap
  // lives.
  if (suites().OutputModuleSuite1()->AEGP_AddDefaultOutputModule(rq, &om) != A_Err_NONE) {
    vexo_log("Error calling AEGP_AddDefaultOutputModule.");
    return 0;
  }
  // The path comes last because the host needs the module reference that the call before returned.
  if (suites().OutputModuleSuite1()->AEGP_SetOutputFilePath(rq, om, path.c_str()) != A_Err_NONE) {
    vexo_log("Error calling AEGP_SetOutputFilePath.");
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Host preferences

long TarkuAEGPUtilities::getLongPersistencyValue(const char* section, const char* key, long dephault) {
  AEGP_PersistentBlobH blob = nullptr;
  A_Err err = suites().PersistentDataSuite1()->AEGP_GetApplicationBlob(&blob);
  if (err != A_Err_NONE) {
    vexo_logError("Failed to query persistent information from After Effects. rc=%d file=%s line=%d", err, TARKU_SRC,
                  __LINE__);
    // The default is returned for a failed host call as well as for an absent key, so a caller
    // cannot tell the two apart.
    return dephault;
  }
  A_long value = 0;
  err = suites().PersistentDataSuite1()->AEGP_GetLong(blob, section, key, static_cast<A_long>(dephault), &value);
  if (err != A_Err_NONE) {
    vexo_logError("Failed to query [%s][%s]. rc=%d file=%s line=%d", section, key, err, TARKU_SRC, __LINE__);
    return dephault;
  }
  return value;
}

A_Err TarkuAEGPUtilities::disableLongPersistencyValue(const char* section, const char* key, long dephault,
                                                      long value) {
  const AEGP_PersistentDataSuite1* pd = suites().PersistentDataSuite1();
  AEGP_PersistentBlobH blob = nullptr;
  A_Err err = pd->AEGP_GetApplicationBlob(&blob);
  if (err != A_Err_NONE) {
    vexo_logError("Failed to query persistent information from After Effects. rc=%d file=%s line=%d", err, TARKU_SRC,
                  __LINE__);
    return err;
  }
  A_long current = 0;
  // The current value serves only the log line below, yet a failed read ends the method before
  // anything is written.
  err = pd->AEGP_GetLong(blob, section, key, static_cast<A_long>(dephault), &current);
  if (err != A_Err_NONE) {
    vexo_logError("Failed to query [%s][%s]. rc=%d file=%s line=%d", section, key, err, TARKU_SRC, __LINE__);
    return err;
  }
  vexo_log("Current value [%s][%s]: %d", section, key, current);
  err = pd->AEGP_SetLong(blob, section, key, static_cast<A_long>(value));
  if (err != A_Err_NONE)
    vexo_logError("Failed to set [%s][%s]. rc=%d file=%s line=%d", section, key, err, TARKU_SRC, __LINE__);
  return err;
}

// Only a stored value of exactly 1 counts as enabled. When the preference cannot be read the
// default 0 makes the answer false.
bool TarkuAEGPUtilities::isMultiProcessingEnabled() { return getLongPersistencyValue("MP", "Enable MP", 0) == 1; }

A_Err TarkuAEGPUtilities::disableMultiProcessing() { return disableLongPersistencyValue("MP", "Enable MP", 0, 0); }

A_Err TarkuAEGPUtilities::disableTipOfTheDay() {
  // The key is a negative switch, so turning the tips off means writing 1, where
  // disableMultiProcessing writes 0.
  return disableLongPersistencyValue("Main Pref Section", "Pref_NO_TIPS_AT_STARTUP", 0, 1);
}

int TarkuAEGPUtilities::setPreviewDevice(const char* device, char* oldDevice) {
  // The device is stored as a record of fixed size: a name of at most 19 characters, filled up
  // with zeros.
  const size_t kDeviceSize = 20;
  const AEGP_PersistentDataSuite1* pd = suites().PersistentDataSuite1();
  AEGP_PersistentBlobH blob = nullptr;
  if (pd->AEGP_GetApplicationBlob(&blob) != A_Err_NONE) {
    vexo_logError("PlatformUtilities::setPreviewDevice() - unable to call AEGP_GetApplicationBlob()");
    return -1;
  }
  char buffer[kDeviceSize];
  memset(buffer, 0, sizeof buffer);
  if (pd->AEGP_GetData(blob, "MacOS Video Preview Pref Section", "Device", kDeviceSize, nullptr, buffer) !=
      A_Err_NONE) {
    vexo_logError("PlatformUtilities::setPreviewDevice() - unable to call AEGP_GetData()");
    return -1;
  }
  // The old name is handed out before the new one is checked or written, so it is already valid if
  // a later step returns -1. It holds at most 19 characters and can be passed back as device
  // afterwards to restore the setting.
  if (oldDevice) {
    // The bound keeps the text ended within 20 bytes even when the stored record has no zero byte.
    size_t length = strnlen(buffer, kDeviceSize - 1);
    memcpy(oldDevice, buffer, length);
    oldDevice[length] = 0;
  }
  // Without this second clearing, the tail of a longer old name would be stored behind a shorter
  // new one. With a null device the record stays all zeros, which is how no device is written.
  memset(buffer, 0, sizeof buffer);
  if (device) {
    size_t length = strlen(device);
    if (length > kDeviceSize - 1) {
      // A cut name would name another device: keep the stored one.
      vexo_logError("PlatformUtilities::setPreviewDevice() - the device name %s does not fit %d bytes", device,
                    static_cast<int>(kDeviceSize));
      return -1;
    }
    // The terminating zero is not copied; it is already in the cleared buffer, since the check
    // above leaves at least one byte free.
    memcpy(buffer, device, length);
  }
  if (pd->AEGP_SetData(blob, "MacOS Video Preview Pref Section", "Device", kDeviceSize, buffer) != A_Err_NONE) {
    vexo_logError("PlatformUtilities::setPreviewDevice() - unable to call AEGP_SetData()");
    return -1;
  }
  return 0;
}

A_Err TarkuAEGPUtilities::disableRenderFinishedSound() {
  const AEGP_PersistentDataSuite1* pd = suites().PersistentDataSuite1();
  AEGP_PersistentBlobH blob = nullptr;
  A_Err err = pd->AEGP_GetApplicationBlob(&blob);
  if (err != A_Err_NONE) {
    vexo_logError("Failed to query persistent information from After Effects. rc=%d file=%s line=%d", err, TARKU_SRC,
                  __LINE__);
    return err;
  }
  A_long value = 0;
  err = pd->AEGP_GetLong(blob, "Misc Section", "Play sound when render finishes", 0, &value);
  if (err != A_Err_NONE) {
    vexo_logError("Failed to query [Play sound when render finishes]. rc=%d file=%s line=%d", err, TARKU_SRC,
                  __LINE__);
    return err;
  }
  // The preference is written only when the sound is on, unlike disableLongPersistencyValue, which
  // writes in any case. An absent key reads as the default 0 and is left absent.
  if (value == 0) return A_Err_NONE;
  return pd->AEGP_SetLong(blob, "Misc Section", "Play sound when render finishes", 0);
}

A_Err TarkuAEGPUtilities::disableRamPreviewLooping() {
  const size_t kLoopingSize = 8;
  const AEGP_PersistentDataSuite1* pd = suites().PersistentDataSuite1();
  AEGP_PersistentBlobH blob = nullptr;
  A_Err err = pd->AEGP_GetApplicationBlob(&blob);
  if (err != A_Err_NONE) {
    vexo_logError("Failed to query persistent information from After Effects. rc=%d file=%s line=%d", err, TARKU_SRC,
                  __LINE__);
    return err;
  }
  // One byte more than the value, so that it can be logged as text.
  char looping[kLoopingSize + 1];
  memset(looping, 0, sizeof looping);
  // The size given is that of the stored value, 8, and not sizeof looping, which is 9; the last
  // byte has to stay zero to end the logged text.
  err = pd->AEGP_GetData(blob, "Options Normal", "Looping", kLoopingSize, nullptr, looping);
  if (err != A_Err_NONE) {
    vexo_logError("Failed to query Looping. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
    return err;
  }
  vexo_log("Current looping value:%s ", looping);
  // The old value has been logged by now; clearing the buffer turns it into the eight zero bytes
  // that are stored next.
  memset(looping, 0, sizeof looping);
  err = pd->AEGP_SetData(blob, "Options Normal", "Looping", kLoopingSize, looping);
  if (err != A_Err_NONE) vexo_logError("Failed to set Looping. rc=%d file=%s line=%d", err, TARKU_SRC, __LINE__);
  return err;
}
