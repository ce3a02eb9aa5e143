/*
 * Defines the shared viewer state, which starts from its members' defaults.
 */
#include "GUI/ViewerState.h"

ViewerState viewerState;
