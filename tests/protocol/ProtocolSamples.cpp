/*
 * Gives the protocol tests a ready-made event for each type number from 0 to 47, and ways to turn
 * events and messages into text that can be compared. An event comes from make, frame writes out
 * its text form, pairs lists the entries of a message, and dump lists the fields of an event.
 * Because dump yields plain name and value lines, an event and a copy rebuilt from text can be
 * checked with one vector comparison. The type number selects the constructor, the fields to list
 * and the stored file's name, so those three places have to agree on it.
 */
#include "ProtocolSamples.h"

#include <stdio.h>

#include "VexoLocalEvents.h"
#include "VexoProtocolEvents.h"
#include "VexoQuevaneEvents.h"

namespace samples {

namespace {

// Indexed by event type, so the position is what counts and the number at the front of a name only
// repeats it: entry 7 is "07-PreviewFrameDone". A null entry marks a type without a stored file,
// for which goldenPath gives an empty string. A new name has to go at its own index, with null for
// any type skipped before it.
const char* const kGoldenNames[kVexoIPCEventTypeCount] = {
    "00-PreviewWork", "01-RenderItem", "02-Abort", "03-Cleanup", "04-Suicide", "05-Ready",
    nullptr, "07-PreviewFrameDone", "08-RenderItemDone", "09-Aborted", "10-Error",
    "11-ProtocolViolation", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "18-FrameRenderTaskSetup", "19-FrameRenderWork", "20-FrameEncodeTaskSetup",
    "21-FrameEncodeWork", "22-FrameRendered", "23-FrameRenderTaskDone",
    "24-FrameEncodeAccepted", "25-FrameEncoding", "26-FrameEncodeTaskDone", "27-Pause",
    "28-Resume", nullptr, nullptr, "31-PreviewSetup", "32-RQReinitialize",
    "33-RQItemStateChange", "34-RQItemStatusUpdate", "35-PauseRQRequest", "36-ResumeRQRequest",
    "37-StartRQRequest", "38-StopRQRequest", nullptr, "40-SpecRenderSetup",
    "41-SpecRenderSetupDone", nullptr, nullptr, "44-CopyToAE", "45-CopyToAEComplete",
    "46-AddToQVQ", "47-AddToQVQComplete"};

// Serves as the second path in the samples of types 33 and 34, next to a different project path,
// so that two paths swapped on the way would show.
const char kQueueCopy[] = "/Users/ed/.local/share/Ambrel/Queue/APro2QVQProject_3.aep";

// Collects one "name=value" line per field, in the order of the calls. The adding methods return
// the object itself so that the calls can be chained.
class Dump {
 public:
  explicit Dump(VexoIPCEvent* e) {
    // Instance and type come first for every event, so even an event without fields of its own
    // yields two lines to compare.
    add("instance", e->backgroundInstanceNumber);
    add("type", e->eventType);
  }
  // Whole numbers and flags are widened to long long, so an unsigned 4294967295 prints as that
  // number and not as -1, and true prints as 1.
  Dump& add(const char* name, long long v) {
    out.push_back(std::string(name) + "=" + std::to_string(v));
    return *this;
  }
  Dump& add(const char* name, const char* v) {
    // Text is put in quotes and null isn't, so a null pointer, an empty string and the text
    // "(null)" give three different values: (null), '' and '(null)'.
    out.push_back(std::string(name) + "=" + (v ? "'" + std::string(v) + "'" : "(null)"));
    return *this;
  }
  // Has a name of its own because add would accept a double and silently drop its fraction. Six
  // decimals are kept: 29.97002997 becomes 29.970030, so values that differ only further down look
  // equal.
  Dump& dbl(const char* name, double v) {
    char text[64];
    snprintf(text, sizeof text, "%.6f", v);
    out.push_back(std::string(name) + "=" + text);
    return *this;
  }
  std::vector<std::string> out;
};

}  // namespace

// Returns a new event with fixed contents on each call, or null for a number without a case. Many
// fields get distinct values so that two mixed-up fields change the result, and several samples
// carry text or numbers that are hard to write and read back. The texts in LocalEventsTest spell
// out some of these values and have to change with them.
std::unique_ptr<VexoIPCEvent> make(int type) {
  VexoIPCEvent* e = nullptr;
  switch (type) {
    case 0:
      // The colon and blanks in "Comp: main 1" matter because a line of the text form also uses a
      // colon between key and value. Only the first colon of a line may be taken as the separator.
      e = new VexoProtocolPreviewEvent(2, "/Volumes/Work/shot01.aep", "Comp: main 1",
                                       "AmbrelPreviewSeg0", 1042, 33177600, 10, 250, 1, 7680);
      break;
    case 1: e = new VexoProtocolRenderItemEvent(1, 3, "/Volumes/Work/shot01.aep", 1); break;
    case 2: e = new VexoProtocolAbortEvent(1); break;
    case 3: e = new VexoProtocolCleanupEvent(2); break;
    case 4: e = new VexoProtocolSuicideEvent(0); break;
    case 5: e = new VexoProtocolReadyEvent(3); break;
    case 6: e = new VexoProcessDeathEvent(1); break;
    case 7:
      e = new VexoProtocolPreviewFrameDoneEvent(2, 17, "/Users/ed/Ambrel/cache/frame 17.raw",
                                                123456, 8294400, 7680);
      break;
    case 8: e = new VexoProtocolRenderItemDoneEvent(1, 4, "/Users/ed/Projects/Spot.aep"); break;
    case 9: e = new VexoProtocolAbortedEvent(2); break;
    case 10:
      // This message has two colons inside one value, so a split at the last colon would lose most
      // of it.
      e = new VexoProtocolErrorEvent(1, "/Users/ed/Projects/Spot.aep",
                                     "Render failed: disk full: /Volumes/Out", 173);
      break;
    case 11:
      e = new VexoProtocolViolationEvent(0, "Background Plugin", "Protocol Violation", 1);
      break;
    case 12: e = new VexoProcessStartingEvent(2); break;
    case 13: e = new VexoEnabledEvent(0); break;
    case 14: e = new VexoDisabledEvent(0); break;
    case 15: e = new VexoUpdateAvailableEvent(0); break;
    // Only the kind is given, so the text that dump shows for this sample comes from the preset of
    // kind 4.
    case 16: e = new VexoGenericPopupEvent(4); break;
    case 17: e = new VexoNewPreviewTypeEvent(0, 1); break;
    case 18:
      // The project path holds a blank, the output name holds brackets and number signs, and
      // 29.97002997 has more decimals than dump prints.
      e = new VexoProtocolFrameRenderTaskSetupEvent(
          1, "/Users/ed/Ambrel/shot01 copy.aep", 2, "/Volumes/Out/shot01_[####].png", "Lossless",
          "AmbrelSeg1", 8294400, 5, 299, 25, 1, 12, 77, 2, 3, 29.97002997, 25.0, 6);
      break;
    case 19: e = new VexoProtocolFrameRenderEvent(1, "AmbrelSeg1", 41, 30, 35, 25, 1); break;
    case 20:
      e = new VexoProtocolFrameEncodeTaskSetupEvent(0, "/Users/ed/Ambrel/enc.aep", 2,
                                                    "AmbrelFootage.amx", 8294400, 5, 299, 20, 0.5,
                                                    23.976, 29.97, 4, 2, 3, 1, 7);
      break;
    case 21:
      // 3000000000 is above 2147483647, the highest signed 32-bit number, so treating it as a
      // 32-bit int on the way would be noticed.
      e = new VexoProtocolFrameEncodeEvent(0, "AmbrelSeg2", 42, 20, 3000000000u, 1920, 1080, 7680,
                                           8, 29.97, 1, 2, 3, 3003, 30000, 4, 5, 6, 2997, 100);
      break;
    case 22:
      // 2147483648 is the first value past the signed 32-bit range, the exact edge where a signed
      // reading turns negative.
      e = new VexoProtocolFrameRenderedEvent(3, "AmbrelSeg3", 43, 2147483648u, 3840, 2160, 61440,
                                             32, 59.94, 7, 8, 9, 1001, 60000, 10, 11, 3, 5994, 12);
      break;
    case 23:
      e = new VexoProtocolFrameRenderTaskDoneEvent(2, 5, "/Users/ed/Ambrel/shot01 copy.aep");
      break;
    case 24: e = new VexoProtocolFrameEncodeAcceptedEvent(0, "AmbrelSeg3", 43, 3); break;
    // The -1 takes a negative number through the text form.
    case 25: e = new VexoProtocolFrameEncodingEvent(0, "_NO_SEGMENT", 120, -1); break;
    case 26: e = new VexoProtocolFrameEncodeTaskDoneEvent(0, 6, "/Users/ed/Ambrel/enc.aep"); break;
    case 27: e = new VexoProtocolPauseEvent(1); break;
    case 28: e = new VexoProtocolResumeEvent(1); break;
    // The figures agree with each other: 120 of 300 frames are 40 percent.
    case 29: e = new VexoProgressUpdateEvent(0, 2, "Comp: final", 3, 40, 300, 120, 8); break;
    case 30: e = new VexoProtocolFrameRenderCleanupEvent(1); break;
    case 31: e = new VexoProtocolPreviewSetupEvent(2); break;
    case 32: e = new VexoProtocolRQReinitializeEvent(0); break;
    case 33:
      e = new VexoProtocolRQItemStateEvent(0, "/Users/ed/Projects/Spot.aep", kQueueCopy, 2, 6);
      break;
    case 34:
      e = new VexoProtocolRQItemStatusEvent(0, "/Users/ed/Projects/Spot.aep", kQueueCopy, 2, 120,
                                            300, 40, 65, 97, true);
      break;
    case 35: e = new VexoProtocolPauseRQReqEvent(0); break;
    case 36: e = new VexoProtocolResumeRQReqEvent(0); break;
    case 37: e = new VexoProtocolStartRQReqEvent(0); break;
    case 38: e = new VexoProtocolStopRQReqEvent(0); break;
    // Takes no instance number, since a tooltip has instance 0. The text holds both a colon and a
    // percent sign.
    case 39: e = new VexoTooltipEvent("Rendering: 40%"); break;
    case 40:
      e = new VexoProtocolSpecRenderSetupEvent(0, 1, "/Users/ed/Spec/p.aep", "/Users/ed/Spec/out/",
                                               2, 88, 3, 4, 5, 96,
                                               "/Users/ed/Spec/out/frame_[#####].tif");
      break;
    case 41:
      // -0.25 brings in a negative fraction, and 4294967295 is the highest unsigned 32-bit number,
      // which a signed 32-bit reading would turn into -1.
      e = new VexoProtocolSpecRenderSetupDoneEvent(
          0, 2, 3, "/Users/ed/Spec/p2.aep", "/Users/ed/Spec/final.mov", 1, 4, 6, 150, 29.97,
          23.976, 7, 8, -0.25, 9, 10, 11, 4504, 30u, 13, 4294967295u);
      break;
    case 42: e = new PreviewCleanupBGEvent(); break;
    case 43: e = new VexoNewRenderTypeEvent(0, 2); break;
    case 44: e = new VexoProtocolRQCopyToAEEvent(0, 5); break;
    case 45: e = new VexoProtocolRQCopyToAECompleteEvent(0, 5, 9, 1, 0, "Copied: 3 items"); break;
    case 46:
      // The three parameters are a text that looks like a number, one with a colon, and an empty
      // one at the end of the list, where it is easily dropped.
      e = new TarkuProtocolAddToQVQEvent(0, "Scene render", "/Users/ed/LW/scene.lws",
                                         "/Users/ed/LW/out/", "LightWave 9",
                                         "-c /Users/ed/LW/config -d /Users/ed/LW", 1, 60,
                                         "/Users/ed/LW/icon.png", {"-3", "job: alpha", ""});
      break;
    case 47: e = new TarkuProtocolAddToQVQCompleteEvent(0, -3); break;
    // Leaves e null, so the caller gets an empty pointer for an unknown number.
    default: break;
  }
  // Ownership passes to the caller here; until this point the raw pointer is held only within this
  // function.
  return std::unique_ptr<VexoIPCEvent>(e);
}

// Lists an event's fields as text, chosen by eventType. The casts aren't checked at run time, so
// the number has to belong to the event's real class, and a case that names the wrong class would
// misread its memory. The event must not be null, because Dump reads from it at once. The lines
// are copies and stay valid after the event is gone.
std::vector<std::string> dump(VexoIPCEvent* e) {
  Dump d(e);
  switch (e->eventType) {
    case 0: {
      auto* m = static_cast<VexoProtocolPreviewEvent*>(e);
      d.add("ProjectFilePath", m->ProjectFilePath).add("CompName", m->CompName)
          .add("SharedMemoryName", m->SharedMemoryName).add("CompID", m->CompID)
          .add("SharedMemorySize", m->SharedMemorySize).add("StartFrame", m->StartFrame)
          .add("EndFrame", m->EndFrame).add("SkipFrames", m->SkipFrames)
          .add("DestRowBytes", m->DestRowBytes);
      break;
    }
    case 1: {
      auto* m = static_cast<VexoProtocolRenderItemEvent*>(e);
      d.add("ProjectFilePath", m->ProjectFilePath).add("RenderQueueIndex", m->RenderQueueIndex)
          .add("RenderType", m->RenderType);
      break;
    }
    case 7: {
      auto* m = static_cast<VexoProtocolPreviewFrameDoneEvent*>(e);
      d.add("FrameFilePath", m->FrameFilePath).add("Ticks", m->Ticks).add("DataSize", m->DataSize)
          .add("DataRowBytes", m->DataRowBytes).add("FrameNum", m->FrameNum);
      break;
    }
    case 8: {
      auto* m = static_cast<VexoProtocolRenderItemDoneEvent*>(e);
      d.add("ProjectFilePath", m->ProjectFilePath).add("RenderQueueIndex", m->RenderQueueIndex);
      break;
    }
    case 23: {
      // The field names are those of type 8, but the class is another one, so each type needs its
      // own cast.
      auto* m = static_cast<VexoProtocolFrameRenderTaskDoneEvent*>(e);
      d.add("ProjectFilePath", m->ProjectFilePath).add("RenderQueueIndex", m->RenderQueueIndex);
      break;
    }
    case 26: {
      auto* m = static_cast<VexoProtocolFrameEncodeTaskDoneEvent*>(e);
      d.add("ProjectFilePath", m->ProjectFilePath).add("RenderQueueIndex", m->RenderQueueIndex);
      break;
    }
    case 10: {
      auto* m = static_cast<VexoProtocolErrorEvent*>(e);
      d.add("ProjectFilePath", m->ProjectFilePath).add("ErrorString", m->ErrorString)
          .add("ErrorCode", m->ErrorCode);
      break;
    }
    case 11: {
      auto* m = static_cast<VexoProtocolViolationEvent*>(e);
      d.add("ProjectFilePath", m->ProjectFilePath).add("ErrorString", m->ErrorString)
          .add("ErrorCode", m->ErrorCode);
      break;
    }
    case 18: {
      auto* m = static_cast<VexoProtocolFrameRenderTaskSetupEvent*>(e);
      d.add("ProjectFilePath", m->ProjectFilePath).add("OutputPath", m->OutputPath)
          .add("OutputModule", m->OutputModule)
          .add("SharedMemorySegmentName", m->SharedMemorySegmentName)
          .dbl("OutputFrameRate", m->OutputFrameRate).dbl("CompFrameRate", m->CompFrameRate)
          .add("RenderQueueIndex", m->RenderQueueIndex).add("FrameSize", m->FrameSize)
          .add("StartFrame", m->StartFrame).add("EndFrame", m->EndFrame)
          .add("PurgeRate", m->PurgeRate).add("LayerStart", m->LayerStart)
          .add("TheEndLayer", m->TheEndLayer).add("ItemID", m->ItemID)
          .add("RenderType", m->RenderType).add("PulldownMode", m->PulldownMode)
          .add("ProjectFrameOffset", m->ProjectFrameOffset);
      break;
    }
    case 19: {
      auto* m = static_cast<VexoProtocolFrameRenderEvent*>(e);
      d.add("SharedMemorySegmentName", m->SharedMemorySegmentName)
          .add("FrameToRender", m->FrameToRender)
          .add("StartFrameNotToRender", m->StartFrameNotToRender)
          .add("EndFrameNotToRender", m->EndFrameNotToRender).add("PurgeRate", m->PurgeRate)
          .add("LastFlag", m->LastFlag);
      break;
    }
    case 20: {
      auto* m = static_cast<VexoProtocolFrameEncodeTaskSetupEvent*>(e);
      // The offset and both rates go through dbl; with add, a rate of 23.976 would come out as 23.
      d.dbl("LayerOffset", m->LayerOffset).dbl("CompFrameRate", m->CompFrameRate)
          .dbl("OutputFrameRate", m->OutputFrameRate).add("ProjectFilePath", m->ProjectFilePath)
          .add("FootageItemName", m->FootageItemName)
          .add("ImportPulldownPhase", m->ImportPulldownPhase)
          .add("RenderQueueIndex", m->RenderQueueIndex).add("FrameSize", m->FrameSize)
          .add("StartFrame", m->StartFrame).add("EndFrame", m->EndFrame)
          .add("PurgeRate", m->PurgeRate).add("XScale", m->XScale).add("YScale", m->YScale)
          .add("StartRQ", m->StartRQ).add("RenderType", m->RenderType);
      break;
    }
    case 21: {
      auto* m = static_cast<VexoProtocolFrameEncodeEvent*>(e);
      d.add("SharedMemorySegmentName", m->SharedMemorySegmentName).dbl("FrFPS", m->FrFPS)
          .add("ShMemSize", m->ShMemSize).add("FPSValue", m->FPSValue)
          .add("FPSScale", m->FPSScale).add("FrWid", m->FrWid).add("FrHgt", m->FrHgt)
          .add("FrRB", m->FrRB).add("FielType", m->FielType).add("FielOrder", m->FielOrder)
          .add("Pulldown", m->Pulldown).add("DurValue", m->DurValue)
          .add("DurScale", m->DurScale).add("HSFNum", m->HSFNum).add("HSFDen", m->HSFDen)
          .add("FrameToEncode", m->FrameToEncode).add("PurgeRate", m->PurgeRate)
          .add("FrDepth", m->FrDepth).add("Worker", m->Worker);
      break;
    }
    case 22: {
      // Close to type 21 but not the same: this list has FrameRendered where the other has
      // FrameToEncode and PurgeRate.
      auto* m = static_cast<VexoProtocolFrameRenderedEvent*>(e);
      d.add("SharedMemorySegmentName", m->SharedMemorySegmentName).dbl("FrFPS", m->FrFPS)
          .add("ShMemSize", m->ShMemSize).add("FrWid", m->FrWid).add("FrHgt", m->FrHgt)
          .add("FrRB", m->FrRB).add("FielType", m->FielType).add("FielOrder", m->FielOrder)
          .add("Pulldown", m->Pulldown).add("DurValue", m->DurValue)
          .add("DurScale", m->DurScale).add("HSFNum", m->HSFNum).add("HSFDen", m->HSFDen)
          .add("FPSValue", m->FPSValue).add("FPSScale", m->FPSScale)
          .add("FrDepth", m->FrDepth).add("FrameRendered", m->FrameRendered)
          .add("Worker", m->Worker);
      break;
    }
    case 24: {
      auto* m = static_cast<VexoProtocolFrameEncodeAcceptedEvent*>(e);
      d.add("SharedMemorySegmentName", m->SharedMemorySegmentName)
          .add("FrameNumber", m->FrameNumber).add("Worker", m->Worker);
      break;
    }
    case 25: {
      auto* m = static_cast<VexoProtocolFrameEncodingEvent*>(e);
      d.add("SharedMemorySegmentName", m->SharedMemorySegmentName)
          .add("FrameNumber", m->FrameNumber).add("TotalFrames", m->TotalFrames);
      break;
    }
    case 40: {
      auto* m = static_cast<VexoProtocolSpecRenderSetupEvent*>(e);
      d.add("ProjectPath", m->ProjectPath).add("OutputPath", m->OutputPath)
          .add("Stage", m->Stage).add("CompID", m->CompID).add("RSTemplate", m->RSTemplate)
          .add("OMTemplate", m->OMTemplate).add("StartFrame", m->StartFrame)
          .add("EndFrame", m->EndFrame).add("FootagePath", m->FootagePath)
          .add("SpecRenderType", m->SpecRenderType);
      break;
    }
    case 41: {
      auto* m = static_cast<VexoProtocolSpecRenderSetupDoneEvent*>(e);
      // LOffset needs dbl as much as the rates do, since add would cut an offset of -0.25 to 0.
      d.add("ProjectFilePath", m->ProjectFilePath).add("OutputPath", m->OutputPath)
          .dbl("CompFR", m->CompFR).dbl("OutputFR", m->OutputFR).dbl("LOffset", m->LOffset)
          .add("CompDurV", m->CompDurV).add("CompDurS", m->CompDurS)
          .add("ApproximateFrameSize", m->ApproximateFrameSize).add("Pulldown", m->Pulldown)
          .add("Stage", m->Stage).add("RQIndex", m->RQIndex).add("TCPlugins", m->TCPlugins)
          .add("SEF", m->SEF).add("StartFrame", m->StartFrame).add("EndFrame", m->EndFrame)
          .add("XScale", m->XScale).add("YScale", m->YScale).add("Field", m->Field)
          .add("SEQ", m->SEQ).add("ProjectFrameOffset", m->ProjectFrameOffset);
      break;
    }
    case 33: {
      auto* m = static_cast<VexoProtocolRQItemStateEvent*>(e);
      d.add("UserProjectFilePath", m->UserProjectFilePath)
          .add("AmbrelProjectFilePath", m->AmbrelProjectFilePath)
          .add("RQItemIndex", m->RQItemIndex).add("State", m->State);
      break;
    }
    case 34: {
      auto* m = static_cast<VexoProtocolRQItemStatusEvent*>(e);
      d.add("UserProjectFilePath", m->UserProjectFilePath)
          .add("AmbrelProjectFilePath", m->AmbrelProjectFilePath)
          .add("RQItemIndex", m->RQItemIndex).add("FramesDone", m->FramesDone)
          .add("TotalFrames", m->TotalFrames).add("PercentDone", m->PercentDone)
          .add("SecondsElapsed", m->SecondsElapsed)
          .add("EstimatedSecondsToCompletion", m->EstimatedSecondsToCompletion)
          .add("Indeterminate", m->Indeterminate);
      break;
    }
    case 44: {
      auto* m = static_cast<VexoProtocolRQCopyToAEEvent*>(e);
      d.add("QVQItemIndex", m->QVQItemIndex);
      break;
    }
    case 45: {
      auto* m = static_cast<VexoProtocolRQCopyToAECompleteEvent*>(e);
      d.add("ExtraInfo", m->ExtraInfo).add("QVQItemIndex", m->QVQItemIndex)
          .add("AEItemIndex", m->AEItemIndex).add("CopySuccess", m->CopySuccess)
          .add("ShowDialog", m->ShowDialog);
      break;
    }
    case 46: {
      auto* m = static_cast<TarkuProtocolAddToQVQEvent*>(e);
      d.add("PosixPathToProjectFile", m->PosixPathToProjectFile)
          .add("PosixPathToOutput", m->PosixPathToOutput).add("JobName", m->JobName)
          .add("CmdLine", m->CmdLine).add("RenderDefinition", m->RenderDefinition)
          .add("IconFile", m->IconFile).add("StartFrame", m->StartFrame)
          .add("EndFrame", m->EndFrame).add("ParamCount", m->ParamCount);
      // Writes one line per parameter in list order, so "-3", "job: alpha" and an empty string
      // give Param='-3', Param='job: alpha' and Param=''. ParamCount is listed separately above,
      // which lets a count that disagrees with the list show up.
      for (const std::string& p : m->Params) d.add("Param", p.c_str());
      break;
    }
    case 47: {
      auto* m = static_cast<TarkuProtocolAddToQVQCompleteEvent*>(e);
      d.add("ReturnValue", m->ReturnValue);
      break;
    }
    case 16: {
      auto* m = static_cast<VexoGenericPopupEvent*>(e);
      // Compares the finished record as well as the kind, so a wrong preset shows too. For kind 4
      // the text is 'Ambrel Pro is Ready' and the link is empty.
      ToasterPopupInfo info = m->getToasterInfo();
      d.add("kind", m->getKind()).add("own", m->hasOwnDescription()).add("text", info.text)
          .add("link", info.link).add("showClose", info.showClose);
      break;
    }
    case 17: d.add("PreviewType", static_cast<VexoNewPreviewTypeEvent*>(e)->PreviewType); break;
    case 43: d.add("RenderType", static_cast<VexoNewRenderTypeEvent*>(e)->RenderType); break;
    case 29: {
      auto* m = static_cast<VexoProgressUpdateEvent*>(e);
      d.add("JobType", m->JobType).add("CompName", m->CompName).add("RQItem", m->RQItem)
          .add("PercentDone", m->PercentDone).add("TotalFrames", m->TotalFrames)
          .add("CompletedFrames", m->CompletedFrames).add("PendingFrames", m->PendingFrames);
      break;
    }
    // A tooltip without a tip gives tip=(null), which add keeps apart from an empty tip.
    case 39: d.add("tip", static_cast<VexoTooltipEvent*>(e)->getTip()); break;
    // Such events yield just the instance and type lines. A type that gains fields needs a case
    // above, or a value lost on the way would go unnoticed.
    default: break;  // no fields
  }
  return d.out;
}

// Gives the path of the stored text for a type, ending in /data/07-PreviewFrameDone.txt for 7. An
// empty string means that the type has none.
std::string goldenPath(int type) {
  // The range is tested first because the last test uses type as an index, and || stops before it
  // for a number outside the table.
  if (type < 0 || type >= kVexoIPCEventTypeCount || !kGoldenNames[type]) return "";
  return std::string(AMBREL_TEST_DATA_DIR) + "/data/" + kGoldenNames[type] + ".txt";
}

// Lists a message's entries as "key=value" in the order in which the map links them, without
// sorting, so that order can be checked too. The strings are copies and stay valid after the
// message is gone. Values aren't quoted here, unlike the text in dump.
std::vector<std::string> pairs(VexoMetaMessage* message) {
  std::vector<std::string> out;
  VexoStringMap* map = message->getPairs();
  // The lock is held for the whole walk, so that the chain of entries can't be changed by another
  // user of the lock midway. A return added before unlockMap would have to unlock first.
  map->lockMap();
  // A null head gives an empty list. Keys and values must not be null, because building or
  // extending a std::string from a null pointer is undefined.
  for (VexoStringMapEntry* e = map->getHead(); e; e = e->getNext())
    out.push_back(std::string(e->getKey()) + "=" + e->getValue());
  map->unlockMap();
  return out;
}

// Gives the whole text form of an event, from its "Vexo-MSG:" line to its "Vexo-MSGEND:" line, or
// an empty string if there is none to give.
std::string frame(VexoIPCEvent* event) {
  std::unique_ptr<VexoMetaMessage> message(event->serialize());
  // A null message means that the event has no text form, as with a popup that has its own
  // description.
  if (!message) return "";
  char buffer[kVexoMessageBufferSize];
  // A failed write also ends as an empty string, so a test that expects real text fails instead of
  // reading a buffer that was never properly filled.
  if (!message->serialize(buffer, sizeof buffer)) return "";
  // The characters up to the first zero byte are copied into the returned std::string, so nothing
  // refers to the local buffer afterwards.
  return buffer;
}

}  // namespace samples
