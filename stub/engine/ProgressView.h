// The operations through which the worker drives the progress window.
// Each runs on the worker thread and, but for requestClose, returns once the
// window thread has carried it out.
#pragma once

#include <cstdint>

#include "Platform.h"
#include "stub_ids.h"

// The controls of the progress dialog.
enum ProgressControl : int {
    fileBar = QUENDRA_FILE_BAR,
    filePercentLabel = QUENDRA_FILE_PERCENT_LABEL,
    statusLine = QUENDRA_STATUS_LINE,
    stepBar = QUENDRA_STEP_BAR,
    stepPercentLabel = QUENDRA_STEP_PERCENT_LABEL,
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
