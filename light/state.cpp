// The tables of one lighting run and their reset.
#include "light/state.h"

LightWork light_work;

void LightWork::Reset() { ResetLightEntities(); }
