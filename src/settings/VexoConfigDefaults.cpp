// The built-in settings and their defaults. The set of keys is the set of
// settings: loading reads exactly these keys, the file's comment header
// lists them, and a value "default" stands for the default given here.
#include "VexoConfig.h"

namespace {

struct DefaultSetting {
  const char* key;
  const char* value;
};

// Ascending key order, the order of the file's header and setting lines.
const DefaultSetting kDefaults[] = {
    {"ambrel.ae.background.args.mac", "-noui"},
    {"ambrel.ae.background.args.win", "-noui -m"},
    {"ambrel.cache.max.memory.setting", "0"},
    {"ambrel.checkforupdates", "1"},
    {"ambrel.dev.logging", "0"},
    {"ambrel.effect.layer.top", "1"},
    {"ambrel.enabled", "1"},
    {"ambrel.http.proxy.enabled", "0"},
    {"ambrel.http.proxy.host", ""},
    {"ambrel.http.proxy.port", "0"},
    {"ambrel.logging", "0"},
    {"ambrel.logging.threadInfo", "1"},
    {"ambrel.memory.free.amountInMegabytes", "512"},
    {"ambrel.nonambrel.process.cpu.threshold", "15"},
    {"ambrel.override.morvex.commands", "1"},
    {"ambrel.performance.level", "1"},
    {"ambrel.preview.memory.free.amountInMegabytes", "25"},
    {"ambrel.preview.min.purge.counter", "3"},
    {"ambrel.preview.moveplayhead", "0"},
    {"ambrel.preview.number.temp.buffers", "-1"},
    {"ambrel.preview.populate.cache.immediately", "0"},
    {"ambrel.preview.shared.memory", "1"},
    {"ambrel.preview.type", "1"},
    {"ambrel.preview.use.foreground", "1"},
    {"ambrel.pro.spec.evaluation.delayInSeconds", "5"},
    {"ambrel.processes", "automatic"},
    {"ambrel.render.background.purge.rate", "5"},
    {"ambrel.render.backup.count", "10"},
    {"ambrel.render.backupwarning", "1"},
    {"ambrel.render.sequences.separately", "1"},
    {"ambrel.render.shared.memory.sizeInKilobytes.mac", "512"},
    {"ambrel.render.shared.memory.sizeInKilobytes.windows", "12288"},
    {"ambrel.render.type", "2"},
    {"ambrel.run.install.benchmark", "0"},
    {"ambrel.show.ctd.transfer_modes.warning", "1"},
    {"ambrel.show.disabled.dialog", "1"},
    {"ambrel.show.eps.warning", "0"},
    {"ambrel.show.performance.warning", "0"},
    {"ambrel.show.preemption.warning", "1"},
    {"ambrel.show.templates_changed.warning", "1"},
    {"ambrel.support.bg.mem", "unknown"},
};

}  // namespace

void VexoConfig::populateConfigDefaults() {
  for (const DefaultSetting& d : kDefaults) m_defaults[d.key] = d.value;
}
