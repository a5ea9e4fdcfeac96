// One sample message of every type, built with its constructor from values,
// and a field-by-field dump that reads the public fields directly.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VexoIPCEvent.h"

namespace samples {

// A sample of the given type (0 to 47) with distinct field values; the
// values of the travelling types are those of the golden files in data/.
std::unique_ptr<VexoIPCEvent> make(int type);

// "Name=value" for the instance number, the type and every field, read from
// the object's own members (doubles with six decimals).
std::vector<std::string> dump(VexoIPCEvent* event);

// The golden file of a travelling type ("" for the others).
std::string goldenPath(int type);

// The pairs of a meta message in list order, as "key=value".
std::vector<std::string> pairs(VexoMetaMessage* message);

// The framed text of a message object (empty when refused).
std::string frame(VexoIPCEvent* event);

}  // namespace samples
