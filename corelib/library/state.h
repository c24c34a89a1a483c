// The process state of the library and the platform layer as a whole.
#pragma once

// Puts every area's process-wide state back to what a new process starts with: the parameter
// image, message output, events, the model-family table, start-up, time stamps, the controller
// list, discovery, the registry, labels, names, LUN locks, device I/O, mode-select slots, the
// failover driver, the command layer and capabilities. Devices left open are forgotten, not
// closed. An area that keeps process state adds its reset here.
void ResetLibraryState();
