/*
 * Forwards the settings record's questions about the host to static functions of
 * TarkuAEGPUtilities and PlatformUtilities, and turns their raw results into strings and vectors
 * held by value. Heap-allocated lists pass through take(), which frees them, while text is copied
 * out of a local buffer or an allocated string. The functions with an out parameter write it only
 * on success, so a caller's old value survives a false result. install() must run before the
 * record needs any of these services.
 */
#include "TarkuProjectSettingsHostImpl.h"

#include <stdlib.h>

#include <memory>

#include "PlatformUtilities.h"
#include "TarkuAEGPUtilities.h"

namespace {

// Takes over a list returned by the utilities.
template <class T>
T take(T* list) {
  // The list must come from new, since the unique_ptr deletes it after the copy is made. A null
  // list becomes an empty one.
  std::unique_ptr<T> owned(list);
  return owned ? *owned : T();
}

}  // namespace

bool TarkuProjectSettingsHostImpl::hostPathToPosix(const std::string& hostPath, std::string* posixPath) {
  char posix[1024] = {0};
  // Zero means success for this conversion.
  if (PlatformUtilities::CFMToPosix(hostPath.c_str(), posix, sizeof posix) != 0) return false;
  *posixPath = posix;
  return true;
}

std::vector<std::string> TarkuProjectSettingsHostImpl::getRSTemplateList() {
  return take(TarkuAEGPUtilities::getRSTemplateList());
}

std::vector<std::string> TarkuProjectSettingsHostImpl::getOMTemplateList() {
  return take(TarkuAEGPUtilities::getOMTemplateList());
}

std::vector<std::string> TarkuProjectSettingsHostImpl::getOutputNameTemplateStrings() {
  return take(TarkuAEGPUtilities::getOutputNameTemplateStrings());
}

bool TarkuProjectSettingsHostImpl::getOutputNameTemplate(const std::string& presetName, std::string* templ) {
  char* text = TarkuAEGPUtilities::getOutputNameTemplate(presetName);
  if (!text) return false;
  *templ = text;
  // The text is released with free, so it must come from malloc, and it has been copied by now.
  free(text);
  return true;
}

int TarkuProjectSettingsHostImpl::getDefaultRSTemplateIndex() { return TarkuAEGPUtilities::getDefaultRSTemplateIndex(); }

int TarkuProjectSettingsHostImpl::getProxyMovieRSTemplateIndex() {
  return TarkuAEGPUtilities::getProxyMovieRSTemplateIndex();
}

int TarkuProjectSettingsHostImpl::getDefaultOMTemplateIndex() { return TarkuAEGPUtilities::getDefaultOMTemplateIndex(); }

int TarkuProjectSettingsHostImpl::getStillFrameOMTemplateIndex() {
  return TarkuAEGPUtilities::getStillFrameOMTemplateIndex();
}

bool TarkuProjectSettingsHostImpl::isOMTemplateSequenceOutput(int omIndex) {
  return TarkuAEGPUtilities::isOMTemplateSequenceOutput(omIndex);
}

bool TarkuProjectSettingsHostImpl::updateOutputNameWithSequence(const std::string& name, bool isSequence,
                                                                std::string* out) {
  // The record keeps file names of up to 1023 characters.
  char buffer[1024] = {0};
  if (!TarkuAEGPUtilities::updateOutputNameWithSequence(name.c_str(), isSequence, buffer, sizeof buffer))
    return false;
  *out = buffer;
  return true;
}

std::vector<TarkuProjectSettingsComp> TarkuProjectSettingsHostImpl::getProjectCompSpecTriplets() {
  std::vector<TarkuProjectSettingsComp> comps;
  for (const TarkuCompSpecTriplet& t : take(TarkuAEGPUtilities::getProjectCompSpecTriplets())) {
    TarkuProjectSettingsComp comp;
    comp.name = t.first;
    comp.itemId = t.second;
    comp.mode = static_cast<int>(t.third);
    comps.push_back(comp);
  }
  return comps;
}

void TarkuProjectSettingsHostImpl::install() {
  // The static object outlives this call, so the address given to the record stays valid.
  static TarkuProjectSettingsHostImpl instance;
  TarkuProjectSettings::setHost(&instance);
}
