// The plug-in's own modal alerts in the host: a message with one, two or
// three buttons, a message with a check box (with or without Cancel), and
// the system's note alert. Host main thread only; one alert at a time.
#pragma once

class QImage;

// Called by the entry point in the foreground role, on the host's main
// thread: the UI may be used from now on. pluginPath is the plug-in's own
// path as the host gave it (its folder holds "ap2_background.pct").
void vexoAttachUI(const char* pluginPath);
// Called at the end of the death hook: closes the plug-in's windows.
void vexoDetachUI();

// 0, 1 or 2 for the button pressed; 3 when the window could not be shown.
int showModalDialogWith3Buttons(const char* title, const char* message, const char* button1, const char* button2,
                                const char* button3);
int showModalDialogWith2Buttons(const char* title, const char* message, const char* button1, const char* button2);
int showModalDialogWith1Button(const char* title, const char* message, const char* button1);

// "OK" and a check box that starts unchecked: 1 when it was ticked when OK
// was pressed, 0 when not, 2 when the window could not be shown.
int showModalDialogWithCheckbox(char* title, char* message, char* checkBoxLabel, bool unused);
// "OK", "Cancel" and the check box: the box as above; cancelled says
// whether Cancel was pressed (left unchanged on failure).
int showModalDialogWithCheckboxAndCancel(char* title, char* message, char* checkBoxLabel, bool unused,
                                         bool* cancelled);

// The standard note alert: text and explanation, each at most 255 bytes.
void AlertBox(const char* text, const char* explanation);
void zAlertBox(const char* text, const char* explanation);

// Shared with the render progress window: the alerts' background picture.
enum class VexoPictureResult { Loaded, Plain, Failed };
VexoPictureResult vexoLoadBackgroundPicture(QImage* out);
