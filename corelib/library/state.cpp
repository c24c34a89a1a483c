/*
 * Runs the resets one after another in a fixed order, with no result and no check between them.
 * Each reset belongs to the unit that owns the state, and this code holds none itself.
 */
#include "corelib/library/state.h"

#include "corelib/capabilities.h"
#include "corelib/changes.h"
#include "corelib/cmdcache.h"
#include "corelib/download/firmware.h"
#include "corelib/events.h"
#include "corelib/identify/identify.h"
#include "corelib/info/groups.h"
#include "corelib/info/ses.h"
#include "corelib/label.h"
#include "corelib/library/startup.h"
#include "corelib/lunlock.h"
#include "corelib/modelswitch.h"
#include "corelib/names.h"
#include "corelib/pair/quiesce.h"
#include "corelib/params.h"
#include "corelib/planning/planning.h"
#include "corelib/registry.h"
#include "corelib/scsiname.h"
#include "corelib/virtunits.h"
#include "solLib/controllerlist.h"
#include "solLib/devio.h"
#include "solLib/discovery.h"
#include "solLib/output.h"
#include "solLib/pexa.h"

void ResetLibraryState() {
    ResetParamsState();
    ResetOutputState();
    ResetEventsState();
    ResetModelSwitchState();
    ResetStartupState();
    ResetChangesState();
    ResetControllerListState();
    ResetDiscoveryState();
    ResetRegistryState();
    ResetLabelState();
    ResetNamesState();
    // Replaces the record list, the remembered merge and the read buffer with empty ones, so
    // pointers to lock records dangle afterwards. The table on disk is not rewritten: a lock held
    // before stays listed there, yet UnlockLun no longer finds it as held.
    ResetLunLockState();
    ResetDeviceIoState();
    ResetModeSelectState();
    ResetPexaState();
    ResetCommandCacheState();
    ResetCapabilitiesState();
    ResetGroupsState();
    ResetVirtualUnitsState();
    ResetMaintenanceState();
    ResetSesState();
    ResetPlanningState();
    ResetIdentifyState();
    ResetFirmwareDownloadState();
}
