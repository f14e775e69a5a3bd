/*
 * Turns the worker's progress into updates of the dialog's bars, labels and title. The setters
 * pair each change with a repaint of that control, so it shows while the worker goes on. Step
 * progress is kept in runState, and resetRunState must have filled in stepCount before the step
 * functions run.
 */
#include "ProgressView.h"

#include <cstdio>

#include "MessageCatalogue.h"
#include "RunState.h"
#include "TextFormat.h"

namespace {

platform::UserInterface& ui() { return platform::userInterface(); }

// Packs both limits as the range message expects them, the low limit in the low 16 bits: 1 and 100
// give 0x00640001.
uint32_t makeRangeParam(uint16_t low, uint16_t high) {
    return static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16);
}

}  // namespace

void resetBars(platform::WindowHandle window) {
    ui().setBarRange(window, fileBar, makeRangeParam(1, 100));
    ui().setBarRange(window, stepBar, makeRangeParam(1, static_cast<uint16_t>(runState.stepCount)));
    setBarPosition(window, fileBar, 0);
    setBarPosition(window, stepBar, 0);
    setLabel(window, filePercentLabel, "");
}

void setStep(platform::WindowHandle window, int32_t step) {
    runState.currentStep = step;
    setBarPosition(window, stepBar, step);
    setLabel(window, filePercentLabel, "");
    showStepPercent(window);
}

// Integer division drops the fraction: step 3 of 8 is 300 / 8, shown as 37%. A stepCount of 0
// would divide by zero. The title is rebuilt from runState.windowTitle, so percentages don't pile
// up in it.
void showStepPercent(platform::WindowHandle window) {
    char percentText[256] = {};
    char caption[256] = {};
    const int32_t percent = runState.currentStep * 100 / runState.stepCount;
    formatText(percentText, sizeof percentText, "%i%%", percent);
    ui().setItemText(window, stepPercentLabel, percentText);
    formatText(caption, sizeof caption, "%s (%s)", runState.windowTitle, percentText);
    ui().setWindowText(window, caption);
}

void setBarPosition(platform::WindowHandle window, ProgressControl bar, int32_t position) {
    ui().setBarPosition(window, bar, position);
    ui().repaintItem(window, bar);
}

void setLabel(platform::WindowHandle window, ProgressControl label, const char* text) {
    ui().setItemText(window, label, text);
    ui().repaintItem(window, label);
}

void showStatus(platform::WindowHandle window, int32_t messageId) {
    setLabel(window, statusLine, loadMessage(messageId));
}

void setFilePercent(platform::WindowHandle window, int32_t percent) {
    setBarPosition(window, fileBar, percent);
    char text[260] = {};
    formatText(text, sizeof text, "%ld%%", static_cast<long>(percent));
    setLabel(window, filePercentLabel, text);
}

// Calls the interface directly instead of the repainting setters, so one repaint of the window
// covers all three changes. The step bar and its percentage stay.
void clearProgress(platform::WindowHandle window) {
    ui().setBarPosition(window, fileBar, 0);
    ui().setItemText(window, filePercentLabel, "");
    ui().setItemText(window, statusLine, "");
    ui().repaintWindow(window);
}

void requestClose(platform::WindowHandle window) { ui().postDestroy(window); }
