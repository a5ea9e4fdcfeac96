// Framed messages ("Vexo-KEY:VALUE" lines up to "Vexo-MSGEND:") as they come
// from a pipe: the stream is cut into frames the way the pipe readers cut
// it, each frame is parsed, turned into the typed event of its command and
// of every other type, copied and written back.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "VexoIPCEvent.h"
#include "VexoMetaMessage.h"

namespace {

void exercise(VexoIPCEvent* event) {
  if (!event) return;
  std::unique_ptr<VexoIPCEvent> twin(event->copy());
  std::unique_ptr<VexoMetaMessage> again(event->serialize());
  if (again) {
    char buffer[kVexoMessageBufferSize];
    if (again->serialize(buffer, sizeof buffer)) {
      // What was written parses again.
      std::unique_ptr<VexoMetaMessage> reread(VexoMetaMessageFactory::parse(event->backgroundInstanceNumber, buffer));
    }
  }
}

void parseFrame(const uint8_t* data, size_t size, bool everyType) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  std::unique_ptr<VexoMetaMessage> message(VexoMetaMessageFactory::parse(1, text.data()));
  if (!message) abort();  // the parser always yields a message
  VexoMetaMessageFactory::typeForCommand(message->getMessageCommand());
  std::unique_ptr<VexoIPCEvent> event(VexoMetaMessageFactory::createEventForCommand(message.get()));
  exercise(event.get());
  if (!everyType) return;
  for (int type = -1; type <= kVexoIPCEventTypeCount; ++type) {
    std::unique_ptr<VexoIPCEvent> typed(VexoMetaMessageFactory::createEvent(type, message.get()));
    exercise(typed.get());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The whole input as one message.
  parseFrame(data, size, true);
  // The input as a stream of frames.
  size_t at = 0;
  for (int frames = 0; at < size && frames < 64; ++frames) {
    size_t length = 0;
    const bool atEnd = frames % 2 == 1;
    VexoMetaMessageFactory::FrameStatus status =
        VexoMetaMessageFactory::findFrame(reinterpret_cast<const char*>(data + at), size - at, &length, atEnd);
    if (length > size - at) abort();  // never past the data
    if (status == VexoMetaMessageFactory::kFrameComplete) parseFrame(data + at, length, false);
    if (length == 0) break;
    at += length;
  }
  return 0;
}
