// The process state of the library and the platform layer as a whole.
#pragma once

// Puts every area's process-wide state back to what a new process starts with: the parameter
// image, message output, events, the model-family table, start-up, time stamps, the controller
// list, discovery, the registry, labels, names, LUN locks, device I/O, mode-select slots, the
// failover driver, the command layer, capabilities, drive groups, virtual units, the maintenance
// operations, the enclosure list, planning, identify and the firmware download. Devices the
// command layer left open are forgotten, not closed. Each unit that keeps process state keeps it
// behind one accessor and adds its reset here.
void ResetLibraryState();
