#include "engine/session/isdn_settings.h"

IsdnSettings g_IsdnSettings;
