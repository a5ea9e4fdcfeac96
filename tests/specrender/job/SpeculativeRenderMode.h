// For the speculative render's in-host tests: composition "Main" of the
// project at projectPath set to speculative render (mode 2) in the
// project's store file, as the settings window stores it, with the render
// settings template when given.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "TarkuPISSConfigHelper.h"
#include "TarkuPISSProjectKeys.h"

namespace specrendertest {

inline void setSpeculativeRender(const std::string& projectPath, const char* renderSettings = nullptr) {
  TarkuPISSProjectKeys project(projectPath.c_str());
  TarkuPISSCompKeys comp;
  comp.key = project.key + TARKU_PISS_KEY_SEPARATOR + "Main";
  comp.name = "Main";
  comp.project = &project;
  ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompIntegerSetting(&comp, "AmbrelProSpeculativeMode", 2));
  if (renderSettings) {
    ASSERT_EQ(1, TarkuPISSConfigHelper::addOrUpdateCompStringSetting(&comp, "SpecRenderRenderSettingsTemplate",
                                                                     renderSettings));
  }
}

}  // namespace specrendertest
