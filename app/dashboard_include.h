#pragma once
// The dashboard the program is built with.
#ifdef SCANORA_FULL_DASHBOARD
#include "app/dashboard/dashboard_frame.h"
#else
#include "app/dashboard_frame.h"
#endif
