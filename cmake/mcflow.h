#pragma once
// The whole interface of the installed library: the flow, its settings,
// statistics and errors, the message sinks and PLY files. Installed as
// include/mcflow/mcflow.h, beside the folders it includes from.

#include "flow/Flow.h"
#include "flow/FlowError.h"
#include "flow/FlowSettings.h"
#include "flow/SettingNames.h"
#include "flow/StepStatistics.h"
#include "base/MessageSink.h"
#include "solver/FlowMode.h"
