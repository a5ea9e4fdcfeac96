#include "Vexo_RIFXQueueOutline.h"

#include "PlatformUtilities.h"
#include "RIFFChunk.h"
#include "TarkuRIFXModule.h"
#include "TarkuRIFXRecords.h"
#include "Vexo_CopyBackPaths.h"

namespace {

using namespace TarkuRIFXRecord;

class OutlineWalk : private TarkuRIFXSectionWalk::Listener {
 public:
  Vexo_RIFXQueueOutline read(const char* path, int hostVersion) {
    m_walk.begin(outputModuleSize(hostVersion));
    RIFF::File file(path ? path : "");
    m_walk.walkList(&file);
    // A project file always holds the section, with no items too.
    if (!m_walk.itemsRead())
      throw RIFF::Exception("\"" + std::string(path ? path : "") + "\" holds no render-queue section.");
    if (!m_walk.complete())
      throw RIFF::Exception("The render-queue section of \"" + std::string(path ? path : "") + "\" ends early.");
    return m_outline;
  }

 private:
  bool itemRecords(uint8_t* records, uint32_t count) override {
    m_outline.items.resize(count);
    for (uint32_t i = 0; i < count; ++i) m_outline.items[i].status = getI32(records + size_t(i) * kRenderItemSize, kStatus);
    return false;
  }
  bool outputModuleRecords(uint32_t item, uint8_t* records, uint32_t count, size_t recordSize) override {
    if (item >= m_outline.items.size()) return false;
    std::vector<std::string>& paths = m_outline.items[item].outputPaths;
    for (uint32_t j = 0; j < count; ++j) paths.push_back(getText(records + size_t(j) * recordSize, kOMPath, kOMPathSize));
    return false;
  }

  Vexo_RIFXQueueOutline m_outline;
  TarkuRIFXSectionWalk m_walk{this};
};

std::string itemText(size_t item) { return "render item " + std::to_string(item + 1); }

// Whether the host's path (its HFS form) names the record's path: the
// record's POSIX text is what the host turns into its own form, so the
// host's path turned back compares as text; anything else (a path a
// rewriter left in the host's form, names with ":") by the comparison the
// copy-back uses.
bool samePath(const std::string& host, const std::string& record) {
  if (!record.empty() && record[0] == '/') {
    std::vector<char> posix(4096, 0);
    if (PlatformUtilities::CFMToPosix(host.c_str(), posix.data(), posix.size()) == 0 && record == posix.data())
      return true;
  }
  return VexoSameOutputPath(host, record);
}

}  // namespace

Vexo_RIFXQueueOutline Vexo_ReadRIFXQueueOutline(const char* path, int hostVersion) {
  try {
    return OutlineWalk().read(path, hostVersion);
  } catch (const RIFF::LimitExceeded&) {
    // Past the reader's bounds whatever the record size: not read twice.
    throw;
  } catch (const RIFF::Exception&) {
    // A file another release of the host saved holds output-module records
    // of the other size; the host reads it all the same. When that reading
    // meets one of the reader's bounds, the bound is what refuses the file:
    // the first reading's record-size text would only tell that the
    // records are the other release's.
    try {
      return OutlineWalk().read(path, hostVersion > 7 ? 7 : 8);
    } catch (const RIFF::LimitExceeded&) {
      throw;
    } catch (const RIFF::Exception&) {
    }
    throw;
  }
}

bool Vexo_SameRIFXQueueOutline(const Vexo_RIFXQueueOutline& host, const Vexo_RIFXQueueOutline& file,
                               std::string* why) {
  if (host.items.size() != file.items.size()) {
    *why = "the host's render queue has " + std::to_string(host.items.size()) + " items, the file's " +
           std::to_string(file.items.size());
    return false;
  }
  for (size_t i = 0; i < host.items.size(); ++i) {
    const Vexo_RIFXQueueOutline::Item& h = host.items[i];
    const Vexo_RIFXQueueOutline::Item& f = file.items[i];
    if (h.status != f.status) {
      *why = itemText(i) + " has status " + std::to_string(h.status) + " in the host, " + std::to_string(f.status) +
             " in the file";
      return false;
    }
    if (h.outputPaths.size() != f.outputPaths.size()) {
      *why = itemText(i) + " has " + std::to_string(h.outputPaths.size()) + " output modules in the host, " +
             std::to_string(f.outputPaths.size()) + " in the file";
      return false;
    }
    for (size_t j = 0; j < h.outputPaths.size(); ++j) {
      if (!samePath(h.outputPaths[j], f.outputPaths[j])) {
        *why = "output module " + std::to_string(j + 1) + " of " + itemText(i) + " writes \"" + h.outputPaths[j] +
               "\" in the host, \"" + f.outputPaths[j] + "\" in the file";
        return false;
      }
    }
  }
  return true;
}
