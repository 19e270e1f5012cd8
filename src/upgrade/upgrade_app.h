// CUpgradeApp: swlift's application object. It is the wizard both programs share (start-up, step
// loop, result page, About) run on swlift's pages; swlift adds no behaviour of its own to it.
#pragma once

#include "frontend/wizard_app.h"

using CUpgradeApp = CWizardApp;
