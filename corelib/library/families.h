// The rows of the model-family table (corelib/modelswitch.h): each area's operation in its slot,
// the identify slots of the P family apart, and one firmware acceptance check per controller
// model.
#pragma once

// Fills both tables; the start-up calls it once before the first registry build.
void SetVirtualServices();
