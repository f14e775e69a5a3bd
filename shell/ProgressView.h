// The operations through which the worker drives the progress window.
// Each runs on the worker thread and, but for requestClose, returns once the
// window thread has carried it out.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

// Control ids of dialog template 1100.
enum ProgressControl : int {
    fileBar = 1200,
    filePercentLabel = 1201,
    statusLine = 1202,
    stepBar = 1203,
    stepPercentLabel = 1204,
};

void resetBars(platform::WindowHandle window);
void setStep(platform::WindowHandle window, int32_t step);
void showStepPercent(platform::WindowHandle window);
void setBarPosition(platform::WindowHandle window, ProgressControl bar, int32_t position);
void setLabel(platform::WindowHandle window, ProgressControl label, const char* text);
void showStatus(platform::WindowHandle window, int32_t messageId);
void setFilePercent(platform::WindowHandle window, int32_t percent);
void clearProgress(platform::WindowHandle window);
void requestClose(platform::WindowHandle window);
